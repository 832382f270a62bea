// Position-to-cell lookups of the clump finder: the descent from the base mesh for points
// anywhere in the box, and the local lookup near one grid from the 27 father-level cells
// around it, which looks at most one level below the grid's level.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "support/batch_array.hpp"

namespace orvane {

constexpr int lookup_rows = 99;  // positions of one local lookup: the largest neighbour stencil

// A table of 99 rows (1..99) and Cols columns (1..Cols), first index fastest.
template <typename T, int Cols>
struct LookupArray {
  T v[Cols][lookup_rows];
  T& operator()(int j, int c = 1) { return v[c - 1][j - 1]; }
  const T& operator()(int j, int c = 1) const { return v[c - 1][j - 1]; }
};
using LookupPositions = LookupArray<double, 3>;  // code length units
using LookupCells = LookupArray<std::int32_t, 1>;

// For positions 1..np (np <= 32): the cell that holds each, descending from the base mesh to the
// first cell without a child grid or to level ilevel, and its level. The base cell is the box's
// cell that holds the point (x/scale + first base index per axis), the point folded once along
// axes where the box spans the whole base mesh (periodic) and clamped to the box along the
// others; a point on a grid's mid-plane goes to the high half. ilevel < 1: cell 0, level 1.
void get_cell_index(BatchVector<std::int32_t>& cell, BatchVector<std::int32_t>& level,
                    const BatchArray<double, 3, 1>& positions, int ilevel, int np);

// The same cells and levels as get_cell_index, for positions 1..np near position `anchor`: when
// the anchor's cell is of level ilevel and every position lies in the middle half, per axis, of a
// level-ilevel cell of the 6x6x6 block around that cell's grid (and inside the box along axes
// where the box does not span the base mesh), each is read from the 27 father-level cells around
// the grid, one level down at most; otherwise every position descends from the base mesh. The
// middle half keeps each position a quarter cell from every face at or above level ilevel, far
// beyond the rounding of the descent's comparisons, so both find the same cell.
void get_cell_index_near(BatchVector<std::int32_t>& cell, BatchVector<std::int32_t>& level,
                         const BatchArray<double, 3, 1>& positions, int ilevel, int np, int anchor);

// For positions 1..np (np <= 99) inside the 6x6x6 block of level-ilevel cells around `grid`
// (a grid of level ilevel; `neighbours` the 27 father-level cells around its father cell, as
// get3cubefather gives them): the father-level leaf (level ilevel-1), the level-ilevel leaf,
// or the level-(ilevel+1) cell that holds the position. An absent father-level cell gives
// cell 0 at level ilevel-1.
void get_cell_index_fast(LookupCells& cell, LookupCells& level, const LookupPositions& positions,
                         std::int32_t grid, const std::int32_t neighbours[27], int np, int ilevel);

// The octant (1..8) of grid `igrid` that holds the point x (code length units), x/scale + first
// base index compared with the grid centre along each axis; a point on a mid-plane of the grid
// is on its upper side.
int point_octant(double x, double y, double z, std::int32_t igrid);

// octant(j) = 1 + offsets(j,1) + 2 offsets(j,2) + 4 offsets(j,3) for j = 1..np.
void geticell99(LookupCells& octant, const LookupArray<std::int32_t, 3>& offsets, int np);

// The octant (1..8) of a cell of a grid in its grid, and that grid.
inline int cell_octant(std::int32_t cell) { return (cell - ncoarse - 1) / ngridmax + 1; }
inline std::int32_t cell_grid(std::int32_t cell) {
  return cell - ncoarse - (cell_octant(cell) - 1) * ngridmax;
}

// The cell at octant `child` (1..8) of the child grid of a cell that has one.
inline std::int32_t child_cell(std::int32_t parent, int child) { return cell_index(child, son(parent)); }

// The cell found under a father-level cell F (0: absent): F itself when it has no child grid,
// else the cell at octant `child` (1..8) of that grid, else the cell at octant `grandchild` of
// that cell's child grid. Sets the cell and its level relative to the grid's level (-1, 0, +1).
inline void descend_from_father(std::int32_t F, int child, int grandchild, std::int32_t& cell,
                                int& dlevel) {
  cell = F;
  dlevel = -1;
  if (F == 0 || son(F) == 0) return;
  cell = child_cell(F, child);
  dlevel = 0;
  if (son(cell) == 0) return;
  cell = child_cell(cell, grandchild);
  dlevel = 1;
}

}  // namespace orvane
