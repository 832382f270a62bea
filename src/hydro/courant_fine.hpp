// Courant time step of a level and the gas sums of its leaf cells for the conservation
// diagnostics.
#pragma once

#include <cstdint>

namespace orvane {

// Lowers level_dt(ilevel) to the Courant step of the level's leaf cells over all processes and
// adds their gas mass, total energy and internal energy to mass_sum, ekin_total and eint_total.
// Collective (no MPI call when the level is empty everywhere).
void courant_fine(int ilevel);

// The first leaf cell of this process, from level 1 up, whose gas holds a value that is not a
// finite number or gives no positive finite Courant step: its level, grid and position in the
// grid (1..8). False when every leaf cell is usable. It names the cell when a run stops on a
// state that is no longer finite; it is not used in the steps themselves.
bool find_unusable_cell(int& ilevel, std::int32_t& igrid, int& ind);

}  // namespace orvane
