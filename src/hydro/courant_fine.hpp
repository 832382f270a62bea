// Courant time step of a level and the gas sums of its leaf cells for the conservation
// diagnostics.
#pragma once

namespace orvane {

// Lowers level_dt(ilevel) to the Courant step of the level's leaf cells over all processes and
// adds their gas mass, total energy and internal energy to mass_sum, ekin_total and eint_total.
// Collective (no MPI call when the level is empty everywhere).
void courant_fine(int ilevel);

}  // namespace orvane
