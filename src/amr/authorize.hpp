// Which cells of a level this process may give child grids: its own cells and the ghost cells in
// or next to its domain (and, while load balancing, those of its future domain).
#pragma once

namespace orvane {

void authorize_coarse();
void authorize_fine(int ilevel);

}  // namespace orvane
