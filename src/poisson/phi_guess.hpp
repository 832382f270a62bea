// First guesses of the potential of a level and the potential just outside a level's grids:
// the parent level's potential interpolated to its children (extrapolated in time on the second
// sub-step), the point-mass potential of the base level, and the copy of the potential that
// the extrapolation takes as the older time level.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

using ChildValues = BatchArray<double, 8, 1>;  // (1:nvector, 1:8): row cell, column child

// phi_int(i, ind) = the potential of child ind of the level-(ilevel-1) cell ind_cell(i),
// i = 1..ncell, interpolated trilinearly from the cell's 3x3x3 block (missing cells count as
// the cell itself); on sub-step icount = 2 each value is first extrapolated by
// tau = level_dt(ilevel)/level_dt_prev(ilevel-1) (none when that is 0). icount other than 1 or
// 2 stops the run. Safe on any number of threads at once.
void interpol_phi(const BatchVector<std::int32_t>& ind_cell, ChildValues& phi_int, int ncell,
                  int ilevel, int icount);

// phi of every own cell of the level (ilevel >= 2) from the parent level; force cleared.
void make_initial_phi(int ilevel, int icount);
// phi of every own cell of the level: 0 in a periodic box, else the potential of the total mass
// at its centre of mass, softened by one cell (0 when there is no mass).
void make_multipole_phi(int ilevel);
// phi_old = phi on the level's own, ghost and boundary grids.
void save_phi_old(int ilevel);

}  // namespace orvane
