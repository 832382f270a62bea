// Accretion of gas onto the sinks, level by level: each cloud particle's eight cells give up a
// share of their gas (at its own velocity and specific energy) into the sink, with the gas's
// momentum and angular momentum; with nuclear feedback the same pass heats or pushes the gas.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// The accretion of level ilevel: the rates refreshed, every cloud particle of the level held
// here handed to accrete_sink in batches, the gains summed over all processes and the sink
// table updated (mass, black-hole mass, centre of mass and momentum, spin, del_mass). With
// `on_creation`, only the sinks born in this coarse step take their seed masses. Collective.
void grow_sink(int ilevel, bool on_creation);

// Whether the creation pass takes any gas: a live sink born in this coarse step and a seed mass
// to give it. The same answer on every process once the sink table is synchronized. Local.
bool creation_takes_gas();

// One batch of cloud particles of level ilevel: removes each corner's share from unew (ghost
// corners included, summed onto their owners later) and books the gains of its sink in the
// per-process gain arrays. No corner takes its cell below smallr; sinks whose mass is not
// positive take and inject nothing. Local.
void accrete_sink(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                  const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel, bool on_creation);

// The changes written into the level's ghost cells of unew added onto their owners, then uold =
// unew on the own cells (the five fluid variables). Collective.
void set_uold_sink(int ilevel);

}  // namespace orvane
