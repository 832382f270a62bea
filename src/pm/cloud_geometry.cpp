#include "pm/cloud_geometry.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

LevelGeometry::LevelGeometry(int ilevel)
    : dx(std::ldexp(1.0, -ilevel)),
      scale(box_scale()),
      vol_loc(0.0),
      skip{double(coarse_imin), double(coarse_jmin), double(coarse_kmin)} {
  const double dx_loc = dx * scale;
  vol_loc = dx_loc * dx_loc * dx_loc;
}

void block_coordinates(const BatchPositions& pos, const BatchVector<std::int32_t>& batch_grid,
                       const LevelGeometry& geo, int np, BatchPositions& x) {
  for (int d = 1; d <= 3; ++d)
    for (int j = 1; j <= np; ++j) {
      const double x0 = xg(batch_grid(j), d) - 3.0 * geo.dx;
      x(j, d) = (pos(j, d) / geo.scale + geo.skip[d - 1] - x0) / geo.dx;
    }
}

void father_block_sons(const BatchVector<std::int32_t>& ind_grid, int ng, int ilevel, Cube27& block,
                       BlockSons& sons) {
  BatchVector<std::int32_t> father_cells{};
  for (int i = 1; i <= ng; ++i) father_cells(i) = father(ind_grid(i));
  get3cubefather(father_cells, block, ng, ilevel);
  block_son_grids(block, ng, sons);
}

void gather_clouds(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                   const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
                   BatchClouds& c) {
  father_block_sons(ind_grid, ng, ilevel, c.block, c.sons);
  gather_positions(ind_grid, ind_part, ind_grid_part, np, ilevel, c);
}

void gather_positions(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                      const BatchVector<std::int32_t>& ind_grid_part, int np, int ilevel, BatchClouds& c) {
  BatchVector<std::int32_t> batch_grid{};
  for (int j = 1; j <= np; ++j) {
    batch_grid(j) = ind_grid(ind_grid_part(j));
    for (int d = 1; d <= 3; ++d) c.pos(j, d) = xp(ind_part(j), d);
  }
  block_coordinates(c.pos, batch_grid, LevelGeometry(ilevel), np, c.x);
}

void cloud_range_test(const BatchPositions& x, int np, double lo, double hi, const char* message) {
  bool ok = true;
  for (int d = 1; d <= 3; ++d)
    for (int j = 1; j <= np; ++j) ok = ok && lo <= x(j, d) && x(j, d) <= hi;
  if (ok) return;
  std::string text = std::string(" ") + message + "\n";
  for (int d = 1; d <= 3; ++d)
    for (int j = 1; j <= np; ++j)
      if (!(lo <= x(j, d) && x(j, d) <= hi))
        text += " " + free_real(x(j, 1)) + " " + free_real(x(j, 2)) + " " + free_real(x(j, 3)) + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  clean_stop();
}

namespace {

// A cloud on the block's upper edge (coordinate 5.5 for the cubic cloud, 5 for the triangular
// one) names a cell past the block, with weight 0: that target is left out.

// Cell of level ilevel at block cell c (0..5 per axis) of the block of batch entry k: index, or 0
// when the block cell holding it is missing or not refined.
std::int32_t block_target(const BlockSons& sons, int k, const int c[3]) {
  const std::int32_t igrid = sons.grid(k, 1 + c[0] / 2 + 3 * (c[1] / 2) + 9 * (c[2] / 2));
  if (igrid == 0) return 0;
  const int icell = 1 + (c[0] & 1) + 2 * (c[1] & 1) + 4 * (c[2] & 1);
  return ncoarse + (icell - 1) * ngridmax + igrid;
}

}  // namespace

void block_son_grids(const Cube27& block, int n, BlockSons& sons) {
  for (int kg = 1; kg <= 27; ++kg)
    for (int k = 1; k <= n; ++k) sons.grid(k, kg) = block(k, kg) > 0 ? son(block(k, kg)) : 0;
}

void cic_cloud_targets(const BatchPositions& x, const BatchVector<int>& slot, const BlockSons& sons,
                       int np, CloudTargets<cic_targets>& t) {
  // Per axis d and side b (0: the lower cell ig, which takes dg of the cloud; 1: the upper cell
  // id, which takes dd), column 2(d-1) + b + 1: the share, the offsets of the cell's block cell
  // in kg and of the cell in its grid, and whether the cell lies past the block.
  BatchArray<double, 6, 1> share;
  BatchArray<int, 6, 1> block_offset, cell_offset, past;
  for (int d = 1; d <= 3; ++d) {
    const int block_stride = d == 1 ? 1 : d == 2 ? 3 : 9, cell_stride = 1 << (d - 1);
    for (int j = 1; j <= np; ++j) {
      const double xs = x(j, d) + 0.5;
      const int id = static_cast<int>(xs), ig = id - 1;
      const double dd = xs - id;
      share(j, 2 * d - 1) = 1.0 - dd;
      share(j, 2 * d) = dd;
      block_offset(j, 2 * d - 1) = (ig / 2) * block_stride;
      block_offset(j, 2 * d) = (id / 2) * block_stride;
      cell_offset(j, 2 * d - 1) = (ig & 1) * cell_stride;
      cell_offset(j, 2 * d) = (id & 1) * cell_stride;
      past(j, 2 * d - 1) = 0;
      past(j, 2 * d) = id > 5;
    }
  }
  for (int ind = 1; ind <= cic_targets; ++ind) {
    const int cx = 1 + ((ind - 1) & 1), cy = 3 + (((ind - 1) >> 1) & 1), cz = 5 + ((ind - 1) >> 2);
    for (int j = 1; j <= np; ++j) {
      t.weight(j, ind) = share(j, cx) * share(j, cy) * share(j, cz);
      const bool inside = (past(j, cx) | past(j, cy) | past(j, cz)) == 0;
      const std::int32_t igrid =
          inside ? sons.grid(slot(j), 1 + block_offset(j, cx) + block_offset(j, cy) + block_offset(j, cz)) : 0;
      t.cell(j, ind) = igrid == 0 ? 0
                                  : ncoarse + (cell_offset(j, cx) + cell_offset(j, cy) + cell_offset(j, cz)) *
                                                  ngridmax + igrid;
    }
  }
}

void tsc_cloud_targets(const BatchPositions& x, const BatchVector<int>& slot, const BlockSons& sons,
                       int np, CloudTargets<tsc_targets>& t) {
  // Per axis: the cells c0-1, c0, c0+1 around the cloud and their quadratic shares.
  BatchArray<int, 3, 1> c0;
  BatchArray<double, 9, 1> w;  // column 3(d-1) + a + 1 for a = 0 (left), 1, 2 (right)
  for (int d = 1; d <= 3; ++d)
    for (int j = 1; j <= np; ++j) {
      const double xj = x(j, d);
      const int c = static_cast<int>(xj);
      c0(j, d) = c;
      const double left = 1.5 - std::fabs(xj - (c - 0.5));
      const double centre = xj - (c + 0.5);
      const double right = 1.5 - std::fabs(xj - (c + 1.5));
      w(j, 3 * (d - 1) + 1) = 0.5 * left * left;
      w(j, 3 * (d - 1) + 2) = 0.75 - centre * centre;
      w(j, 3 * (d - 1) + 3) = 0.5 * right * right;
    }
  for (int ind = 1; ind <= tsc_targets; ++ind)
    for (int j = 1; j <= np; ++j) {
      const int a[3] = {(ind - 1) % 3, ((ind - 1) / 3) % 3, (ind - 1) / 9};
      int c[3];
      double weight = 1.0;
      bool inside = true;
      for (int d = 1; d <= 3; ++d) {
        c[d - 1] = c0(j, d) + a[d - 1] - 1;
        weight *= w(j, 3 * (d - 1) + a[d - 1] + 1);
        inside = inside && c[d - 1] <= 5;
      }
      t.weight(j, ind) = weight;
      t.cell(j, ind) = inside ? block_target(sons, slot(j), c) : 0;
    }
}

}  // namespace orvane
