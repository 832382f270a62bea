// The walk over the leaf cells of this process's own grids, level by level from levelmin to
// nlevelmax and grid by grid in list order, that the supernova deposits use to measure and fill
// spheres around a point. A grid test lets the walk skip whole grids far from every sphere.
#pragma once

#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"

namespace orvane {

// Calls near(centre, h) for each own grid (centre of the grid and size h of its cells, both in
// code length) and, when it returns true, visit(cell, centre, h, ilevel) for each of the
// grid's cells without a child grid, cells in the order 1..8. Centres are
// (xg + offset - coarse_min)*scale with the offset -dx/2 or +dx/2 along each axis.
template <typename Near, typename Visit>
void for_own_leaf_cells(Near near, Visit visit) {
  const double scale = boxlen / (coarse_imax - coarse_imin + 1);
  const double skip[3] = {static_cast<double>(coarse_imin), static_cast<double>(coarse_jmin),
                          static_cast<double>(coarse_kmin)};
  for (int ilevel = levelmin; ilevel <= nlevelmax; ++ilevel) {
    const double dx = std::ldexp(1.0, -ilevel);
    const double h = dx * scale;
    const Communicator& own = active(ilevel);
    for (std::int32_t i = 1; i <= own.ngrid; ++i) {
      const std::int32_t g = own.igrid(i);
      const double grid_centre[3] = {(xg(g, 1) - skip[0]) * scale, (xg(g, 2) - skip[1]) * scale,
                                     (xg(g, 3) - skip[2]) * scale};
      if (!near(grid_centre, h)) continue;
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        if (son(c) != 0) continue;
        const int place[3] = {(ind - 1) & 1, ((ind - 1) >> 1) & 1, (ind - 1) >> 2};
        double centre[3];
        for (int d = 0; d < 3; ++d) centre[d] = (xg(g, d + 1) + (place[d] - 0.5) * dx - skip[d]) * scale;
        visit(c, centre, h, ilevel);
      }
    }
  }
}

// Whether a sphere of radius r around x may hold a cell centre of the grid centred at
// grid_centre with cells of size h, or the point x itself: the cell centres lie within
// sqrt(3)/2 h of the grid centre, and the grid spans sqrt(3) h from it at most.
inline bool grid_may_reach(const double grid_centre[3], double h, const double x[3], double r) {
  const double reach = (r + std::sqrt(3.0) * h) * (1.0 + 1e-12);
  double d2 = 0.0;
  for (int d = 0; d < 3; ++d) d2 += (grid_centre[d] - x[d]) * (grid_centre[d] - x[d]);
  return d2 <= reach * reach;
}

}  // namespace orvane
