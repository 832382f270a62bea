// Trilinear interpolation from the centres of father-level cells to a child cell: for child ind
// (1..8), the 8 cells of the 3x3x3 father-level block around its father (block numbering 1 + a
// + 3b + 9c, x fastest, 14 the father) that surround its centre, with their weights.
#pragma once

#include "amr/amr_constants.hpp"

namespace orvane {

// 1, 3, 3, 9, 3, 9, 9, 27 sixty-fourths: weight j is 3^(bits set in j-1)/64.
inline constexpr double interp_weights[8] = {0.015625, 0.046875, 0.046875, 0.140625,
                                             0.046875, 0.140625, 0.140625, 0.421875};

struct InterpCubeCells {
  int cell[8][8];  // [ind-1][j-1]
};
// Cell j keeps the father's offset along each axis whose bit of j-1 is set and moves one step
// towards the child's side along the others.
constexpr InterpCubeCells make_interp_cube_cells() {
  InterpCubeCells t{};
  for (int ind = 1; ind <= 8; ++ind)
    for (int j = 1; j <= 8; ++j) {
      int m = 1, stride = 1;
      for (int axis = 1; axis <= 3; ++axis) {
        const bool keep = ((j - 1) >> (axis - 1)) & 1;
        m += (keep ? 1 : 2 * cell_bit(axis, ind)) * stride;
        stride *= 3;
      }
      t.cell[ind - 1][j - 1] = m;
    }
  return t;
}
inline constexpr InterpCubeCells interp_cube_cells = make_interp_cube_cells();
static_assert(interp_cube_cells.cell[0][0] == 1 && interp_cube_cells.cell[1][0] == 3 &&
                  interp_cube_cells.cell[7][0] == 27 && interp_cube_cells.cell[7][6] == 15 &&
                  interp_cube_cells.cell[4][1] == 20,
              "the 3x3x3 block cells of the interpolation");

}  // namespace orvane
