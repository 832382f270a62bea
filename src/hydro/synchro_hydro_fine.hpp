// The gravity kick of the gas: the momenta of a level advanced by dt_kick times the
// acceleration, the total energy following the kinetic energy so that the internal energy
// stays as it was. The level step kicks by -dt/2 before a solve and by +dt/2 after the forces
// and after the fluid update.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// Kicks the own cells of the level; nothing without poisson or on a level without grids.
// No MPI call: the caller refreshes the ghost cells where it needs them.
void synchro_hydro_fine(int ilevel, double dt_kick);

// The kick of the cells ind_cell(1..n).
void synchydrofine1(const BatchVector<std::int32_t>& ind_cell, int n, double dt_kick);

}  // namespace orvane
