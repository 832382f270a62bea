// Gas carried as particles of the store (disc-generator initial conditions): the fluid of a
// level built from them by nearest-grid-point or cloud-in-cell deposit, the intergalactic gas
// in the cells they leave empty, and their removal once the fluid exists. A gas particle is a
// particle of identity 1; every other particle carries its identity raised by one until
// kill_gas_part lowers it back.
#pragma once

#include <cstdint>

#include "support/farray.hpp"

namespace orvane {

inline bool gas_part_mode = false;            // gas is carried as particles
inline FArray<double, 1> gas_part_marker;     // per slot: specific internal energy (code units)
inline FArray<double, 1> gas_part_extra;      // per slot: mask value (masks are refused)

// All five variables of uold cleared in the own and ghost cells of the level.
void quist_reset_uold(int ilevel);
// The gas particles of every grid of the level (own and ghost lists) deposited into uold:
// density, momentum and internal energy, nearest grid point with amr_struct, else cloud in cell.
// A particle outside the 6x6x6-cell block of its grid's father cell stops the run.
void condinit_quist(int ilevel);
// After the accumulating exchange of the deposit: cells below the intergalactic density get
// the intergalactic state, every own cell the kinetic energy added, ghost cells cleared.
void quist_init_uold(int ilevel);
// The fluid of the level from the gas particles: uold cleared, the deposit, its shares in ghost
// cells added to their owners', the intergalactic state, the ghost cells refreshed. Collective.
void gas_particle_flow(int ilevel);
// The Poisson source of the level while the gas is still carried by particles: the cell
// multipoles unew(., 1..4) (mass, then mass times x, y, z in code length) of the gas particles,
// each in its nearest cell (or the father-level cell where the level has none); cells without
// gas weigh smallr times their volume, at their centres. Collective.
void multipole_from_current_level(int ilevel);
// Removes the gas particles of the grids of the level, reports the counts and lowers every
// positive identity left by one. Collective.
void kill_gas_part(int ilevel);

}  // namespace orvane
