#include "clump/cell_lookup.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/refine_region.hpp"

namespace orvane {

namespace {

// The base-mesh index of position u (base-cell units) along an axis of n base cells whose box
// spans first..last: folded once into [0, n] where the box spans the whole base mesh, so that
// the mesh wraps round there, and clamped to the box elsewhere. u is folded in place.
int base_index(double& u, int n, int first, int last) {
  if (first == 0 && last == n - 1) {
    if (u < 0.0) u += n;
    if (u > n) u -= n;
    // u = n lies on the box's upper face: its high-half descent stays in the last base cell.
  }
  const double lo = first, hi = last;
  return static_cast<int>(std::clamp(std::floor(u), lo, hi));
}

// get_cell_index_near's lookup around the level-ilevel grid `grid`: false, with the cells
// partly written, where a position is not in the middle half of a cell of the block around the
// grid, lies outside the box along an axis where the box does not span the base mesh, or falls
// in an absent father-level cell.
bool near_cells(BatchVector<std::int32_t>& cell, BatchVector<std::int32_t>& level,
                const BatchArray<double, 3, 1>& positions, int ilevel, int np, std::int32_t grid) {
  BatchVector<std::int32_t> fathers;
  fathers(1) = father(grid);
  Cube27 cube;
  get3cubefather(fathers, cube, 1, ilevel);
  // Per axis: the block's low face and whether positions outside the box are refused there.
  const double per_cell = std::ldexp(1.0, ilevel);  // cells per base cell: a power of two
  const double scale = box_scale();
  const int first[3] = {coarse_imin, coarse_jmin, coarse_kmin};
  const int last[3] = {coarse_imax, coarse_jmax, coarse_kmax};
  const int n[3] = {nx, ny, nz};
  double low[3];
  bool bounded[3];
  for (int d = 0; d < 3; ++d) {
    low[d] = xg(grid, d + 1) - 3.0 / per_cell;
    bounded[d] = !(first[d] == 0 && last[d] == n[d] - 1);
  }
  constexpr int stride[3] = {1, 3, 9};
  for (int j = 1; j <= np; ++j) {
    int f = 0, child = 1;
    for (int d = 0; d < 3; ++d) {
      const double u = positions(j, d + 1) / scale + first[d];
      if (bounded[d] && !(u >= first[d] && u < last[d] + 1)) return false;
      const double t = (u - low[d]) * per_cell;
      if (!(t >= 0.0 && t < 6.0)) return false;
      const unsigned m = static_cast<unsigned>(t);
      const double inside = t - m;
      if (inside < 0.25 || inside > 0.75) return false;
      f += static_cast<int>(m >> 1) * stride[d];
      child += static_cast<int>(m & 1) << d;
    }
    const std::int32_t F = cube(1, f + 1);
    if (F == 0) return false;
    const bool refined = son(F) != 0;
    cell(j) = refined ? child_cell(F, child) : F;
    level(j) = refined ? ilevel : ilevel - 1;
  }
  return true;
}

}  // namespace

void get_cell_index(BatchVector<std::int32_t>& cell, BatchVector<std::int32_t>& level,
                    const BatchArray<double, 3, 1>& positions, int ilevel, int np) {
  if (np <= 0) return;
  if (ilevel < 1) {
    for (int j = 1; j <= np; ++j) {
      cell(j) = 0;
      level(j) = 1;
    }
    return;
  }
  const double scale = box_scale();
  const double first[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  for (int j = 1; j <= np; ++j) {
    double u[3];
    for (int d = 0; d < 3; ++d) u[d] = positions(j, d + 1) / scale + first[d];
    const int i = base_index(u[0], nx, coarse_imin, coarse_imax);
    const int k = base_index(u[1], ny, coarse_jmin, coarse_jmax);
    const int m = base_index(u[2], nz, coarse_kmin, coarse_kmax);
    std::int32_t c = 1 + i + nx * (k + ny * m);
    int l = 0;
    // Down from the base cell: the high half along an axis when u is not below the grid centre.
    while (son(c) != 0 && l < ilevel) {
      const std::int32_t g = son(c);
      int ind = 0;
      for (int d = 0; d < 3; ++d)
        if (u[d] >= xg(g, d + 1)) ind += 1 << d;
      c = ncoarse + ind * ngridmax + g;
      ++l;
    }
    cell(j) = c;
    level(j) = l;
  }
}

void get_cell_index_near(BatchVector<std::int32_t>& cell, BatchVector<std::int32_t>& level,
                         const BatchArray<double, 3, 1>& positions, int ilevel, int np, int anchor) {
  if (np <= 0) return;
  if (ilevel >= 1) {
    BatchArray<double, 3, 1> one;
    for (int d = 1; d <= 3; ++d) one(1, d) = positions(anchor, d);
    get_cell_index(cell, level, one, ilevel, 1);
    if (level(1) == ilevel && near_cells(cell, level, positions, ilevel, np, cell_grid(cell(1))))
      return;
  }
  get_cell_index(cell, level, positions, ilevel, np);
}

void get_cell_index_fast(LookupCells& cell, LookupCells& level, const LookupPositions& positions,
                         std::int32_t grid, const std::int32_t neighbours[27], int np, int ilevel) {
  if (np <= 0) return;
  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = box_scale();
  const double first[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  double x0[3];
  for (int d = 0; d < 3; ++d) x0[d] = xg(grid, d + 1) - 3.0 * dx;
  LookupArray<std::int32_t, 3> child_offsets, grandchild_offsets;
  LookupCells child, grandchild;
  std::int32_t father_entry[lookup_rows];
  for (int j = 1; j <= np; ++j) {
    int f = 0;
    for (int d = 0; d < 3; ++d) {
      const double u = (positions(j, d + 1) / scale + first[d] - x0[d]) / dx;
      const int n = static_cast<int>(u);
      const int fd = n / 2;
      child_offsets(j, d + 1) = n - 2 * fd;
      grandchild_offsets(j, d + 1) = static_cast<int>(2.0 * (u - n));
      f += fd * (d == 0 ? 1 : d == 1 ? 3 : 9);
    }
    father_entry[j - 1] = neighbours[f];
  }
  geticell99(child, child_offsets, np);
  geticell99(grandchild, grandchild_offsets, np);
  for (int j = 1; j <= np; ++j) {
    int dlevel;
    descend_from_father(father_entry[j - 1], child(j), grandchild(j), cell(j), dlevel);
    level(j) = ilevel + dlevel;
  }
}

int point_octant(double x, double y, double z, std::int32_t igrid) {
  const double scale = box_scale();
  const double u[3] = {x / scale + coarse_imin, y / scale + coarse_jmin, z / scale + coarse_kmin};
  int octant = 1;
  for (int d = 0; d < 3; ++d)
    if (u[d] >= xg(igrid, d + 1)) octant += 1 << d;
  return octant;
}

void geticell99(LookupCells& octant, const LookupArray<std::int32_t, 3>& offsets, int np) {
  for (int j = 1; j <= np; ++j) octant(j) = 1 + offsets(j, 1) + 2 * offsets(j, 2) + 4 * offsets(j, 3);
}

}  // namespace orvane
