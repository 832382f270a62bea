// Neighbour geometry of the oct tree, the conventions every caller relies on:
// directions 1 = -x, 2 = +x, 3 = -y, 4 = +y, 5 = -z, 6 = +z (direction = 2*(axis-1) + side);
// cell position ind = 1 + bx + 2*by + 4*bz inside a grid (b = 0 lower half, 1 upper half);
// the 27 cells of a 3x3x3 block m = 1 + (dx+1) + 3*(dy+1) + 9*(dz+1), 14 the centre.
#pragma once

namespace orvane {

// Half of the grid (0 lower, 1 upper) that cell `ind` occupies along `axis`.
constexpr int cell_bit(int axis, int ind) { return ((ind - 1) >> (axis - 1)) & 1; }

// Where the face neighbour of cell `ind` in direction 2*(axis-1)+side lies: 0 in the same grid,
// otherwise the direction of the face-neighbour grid that holds it.
constexpr int nbor_grid_tab(int axis, int side, int ind) {
  return cell_bit(axis, ind) == side - 1 ? 2 * (axis - 1) + side : 0;
}
constexpr int nbor_code_tab_a(int ind, int direction) {
  return nbor_grid_tab((direction + 1) / 2, 2 - direction % 2, ind);
}

// Position of that face neighbour inside the grid that holds it (the bit of the axis flipped).
constexpr int nbor_cell_tab(int axis, int /*side*/, int ind) {
  return ((ind - 1) ^ (1 << (axis - 1))) + 1;
}

// The face of `axis` on the side of the grid where cell `ind` lies.
constexpr int side_face_tab(int axis, int ind) { return 2 * axis - 1 + cell_bit(axis, ind); }

// Offsets of cell m of the 3x3x3 block along each axis (-1, 0, +1).
constexpr int cube27_offset(int axis, int m) {
  return axis == 1 ? (m - 1) % 3 - 1 : axis == 2 ? ((m - 1) / 3) % 3 - 1 : (m - 1) / 9 - 1;
}

// Grid k (1..8) of the 2x2x2 grid block around cell `ind` that holds cell m of its 3x3x3 block:
// along each axis 0 for the cell's own grid column, 1 for the neighbouring one.
constexpr int cube27_grid_tab(int m, int ind) {
  int k = 1;
  for (int axis = 1; axis <= 3; ++axis) {
    const int p = cell_bit(axis, ind) + cube27_offset(axis, m);
    if (p == -1 || p == 2) k += 1 << (axis - 1);
  }
  return k;
}

// Position of cell m of the block inside that grid.
constexpr int cube27_cell_tab(int m, int ind) {
  int c = 1;
  for (int axis = 1; axis <= 3; ++axis) {
    const int p = cell_bit(axis, ind) + cube27_offset(axis, m);
    c += (((p % 2) + 2) % 2) << (axis - 1);
  }
  return c;
}

// The two 3x3x3 block tables for every (ind, m), computed once at compile time for the loops
// that look them up per cell.
struct Cube27Tables {
  int grid[8][27];
  int cell[8][27];
};
constexpr Cube27Tables make_cube27_tables() {
  Cube27Tables t{};
  for (int ind = 1; ind <= 8; ++ind)
    for (int m = 1; m <= 27; ++m) {
      t.grid[ind - 1][m - 1] = cube27_grid_tab(m, ind);
      t.cell[ind - 1][m - 1] = cube27_cell_tab(m, ind);
    }
  return t;
}
inline constexpr Cube27Tables cube27_tables = make_cube27_tables();

}  // namespace orvane
