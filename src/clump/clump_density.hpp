// The particle density that the clump finder searches when ivar_clump is 0 (dark matter) or -1
// (stars): the gas mass of every level laid in once at levelmin, then on each level the
// selected particles held in its own and ghost grids by cloud-in-cell, into the gravity source
// density rho (which the gravity step rebuilds before its next solve). One thread per process.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "support/batch_array.hpp"

namespace orvane {

// Collective. Nothing without poisson or on a level that is empty everywhere. At levelmin it
// first resets rho on every level from levelmin to nlevelmax to the gas mass (with hydro) and
// clears the base-level moments before summing them again. Afterwards the own cells of the
// level hold its density, their ghost copies agree, boundary grids hold 0.
void rho_only(int ilevel);

// The particles that pass the age cut in the level's own and ghost grids, in batches of at
// most nvector, deposited by cic_only. No communication.
void rho_only_level(int ilevel);

// The particles of the level's own and ghost grids that `keep` accepts, in batches of at most
// nvector, deposited by cic_only (which gives them the mass ivar_clump selects). No
// communication.
void cic_only_level(int ilevel, bool (*keep)(std::int32_t));

// The level's part of rho after its own cells were set: the ghost cells cleared, the particles
// `keep` accepts laid in (with pic), the ghost shares added to their owners and the owners'
// values copied back, the boundary grids cleared. Collective.
void rho_level_deposit(int ilevel, bool (*keep)(std::int32_t));

// rho = 0 on the 8 cells of every grid of a list.
void clear_rho(const Communicator& list);

// Cloud-in-cell deposit into rho of the batch particles ind_part(1..np), ind_grid_part(j) the
// position in ind_grid(1..ng) of particle j's grid: the mass of the family that ivar_clump
// selects (dark matter for 0, stars for -1), nothing for the others. A particle more than one
// and a half cells outside its grid (or at a position that is not a number) stops the run with
// "problem in cic_only" and the rescaled coordinates.
void cic_only(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
              const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel);

// Triangular-shaped-cloud deposit of the same batch: every particle of a positive family with
// its full mass; a particle with a block coordinate outside [1, 5] is left out.
void tsc_only(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
              const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel);

}  // namespace orvane
