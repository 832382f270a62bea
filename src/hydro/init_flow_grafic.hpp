// Gas of a level from grafic initial-condition files (one density, three velocity and one
// pressure or temperature file per level), read plane by plane.
#pragma once

#include <string>

namespace orvane {

// Name of the file of fluid variable v (1 density, 2..4 velocity x, y, z, 5 pressure or
// temperature) of `ilevel` for the current settings (cosmo, multiple) and this process; `velb`
// selects the baryon velocity files of a cosmological single-file run.
std::string grafic_fluid_file(int ilevel, int v, bool velb);

// Fills uold of the own cells of `ilevel` from the level's grafic files (directory
// initfile(ilevel)), converting cosmological contrasts and velocities to code units, and stores
// conservative variables. Collective: in shared-file mode process 1 reads every plane and
// broadcasts it. A grid outside the initial-condition grid, a missing file (outside cosmological
// runs), a header that does not match the level's grid or a short file stops the run.
void init_flow_grafic(int ilevel);

}  // namespace orvane
