#include "pm/cloud_interpolation.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "pm/pm_commons.hpp"

namespace orvane {

namespace {

// Left cell, right cell and their weights along one axis of a cloud of width 1 centred at x.
struct Axis {
  int left, right;
  double wl, wr;
};
Axis cic_axis(double x) {
  const double d = x + 0.5;
  const int id = static_cast<int>(d);
  const double dd = d - id;
  return {id - 1, id, 1.0 - dd, dd};
}

// The 8 cells of the level under a cloud with axes a (ind = 1..8 as bits x, y, z of the right
// side): block cell k of each (1..27, valid when every right cell is at most 5), position of the
// cell in its grid, and weight, the product of the axis weights in axis order. The axis parts
// are found once per axis rather than once per cell.
struct LevelCloud {
  int k[cic_targets], child[cic_targets];
  double w[cic_targets];
};
LevelCloud level_cloud(const Axis a[3]) {
  int kpart[3][2], cpart[3][2];
  double wpart[3][2];
  for (int d = 0, stride = 1; d < 3; ++d, stride *= 3) {
    const int side[2] = {a[d].left, a[d].right};
    for (int r = 0; r < 2; ++r) {
      kpart[d][r] = stride * (side[r] / 2);
      cpart[d][r] = (side[r] & 1) << d;
    }
    wpart[d][0] = a[d].wl;
    wpart[d][1] = a[d].wr;
  }
  LevelCloud c;
  for (int i = 0; i < cic_targets; ++i) {
    const int bx = i & 1, by = (i >> 1) & 1, bz = i >> 2;
    c.k[i] = 1 + kpart[0][bx] + kpart[1][by] + kpart[2][bz];
    c.child[i] = 1 + cpart[0][bx] + cpart[1][by] + cpart[2][bz];
    c.w[i] = ((1.0 * wpart[0][bx]) * wpart[1][by]) * wpart[2][bz];
  }
  return c;
}

}  // namespace

void cic_read_targets(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                      const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
                      const char* message, CloudTargets<cic_targets>& t) {
  BatchClouds clouds;
  gather_clouds(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, clouds);
  const BatchPositions& x = clouds.x;
  const Cube27& block = clouds.block;
  cloud_range_test(x, np, 0.5, 5.5, message);

  // Block coordinates of the particles read at the father level, for the range test of their
  // father-level clouds.
  BatchPositions xf;
  int nf = 0;
  for (int j = 1; j <= np; ++j) {
    const int slot = ind_grid_part(j);
    Axis a[3];
    for (int d = 0; d < 3; ++d) a[d] = cic_axis(x(j, d + 1));
    // The child grids of the block cells under the 8 cells of the level (none where a cell lies
    // past the block or its block cell is not refined).
    bool ok = a[0].right <= 5 && a[1].right <= 5 && a[2].right <= 5;
    if (ok) {
      const LevelCloud level = level_cloud(a);
      std::int32_t grid[cic_targets];
      for (int i = 0; i < cic_targets; ++i) {
        grid[i] = clouds.sons.grid(slot, level.k[i]);
        ok = ok && grid[i] > 0;
      }
      if (ok) {
        for (int ind = 1; ind <= cic_targets; ++ind) {
          t.cell(j, ind) = ncoarse + (level.child[ind - 1] - 1) * ngridmax + grid[ind - 1];
          t.weight(j, ind) = level.w[ind - 1];
        }
        continue;
      }
    }
    // The father level: block cells of width 1 in coordinates halved. A cloud that would reach
    // past the block (a coordinate outside [1, 5) of the level) cannot be read.
    bool inside = true;
    for (int d = 0; d < 3; ++d) {
      a[d] = cic_axis(0.5 * x(j, d + 1));
      inside = inside && a[d].left >= 0 && a[d].right <= 2;
    }
    for (int ind = 1; ind <= cic_targets && inside; ++ind) {
      int k = 1;
      double w = 1.0;
      for (int d = 0, stride = 1; d < 3; ++d, stride *= 3) {
        const bool right = ((ind - 1) >> d) & 1;
        k += stride * (right ? a[d].right : a[d].left);
        w *= right ? a[d].wr : a[d].wl;
      }
      t.cell(j, ind) = block(slot, k);
      t.weight(j, ind) = w;
      inside = t.cell(j, ind) > 0;
    }
    if (!inside) {
      ++nf;
      for (int d = 1; d <= 3; ++d) xf(nf, d) = x(j, d);
    }
  }
  if (nf == 0) return;
  cloud_range_test(xf, nf, 1.0, std::nextafter(5.0, 0.0), message);
  // Inside the band, yet a block cell is missing (the block leaves the mesh): stop all the same.
  cloud_range_test(xf, nf, INFINITY, -INFINITY, message);
}

// The three components of a target cell are read together: the loads are scattered over the
// field, and three independent ones per cell keep more of them in flight than one. Each sum
// still runs over the targets in order.
void cic_read_force(const FArray<double, 2>& field, const CloudTargets<cic_targets>& t, int np,
                    BatchPositions& ff) {
  for (int j = 1; j <= np; ++j) {
    double sum[3] = {0.0, 0.0, 0.0};
    for (int ind = 1; ind <= cic_targets; ++ind) {
      const std::int32_t c = t.cell(j, ind);
      const double w = t.weight(j, ind);
      for (int d = 0; d < 3; ++d) sum[d] += field(c, d + 1) * w;
    }
    for (int d = 1; d <= 3; ++d) ff(j, d) = sum[d - 1];
  }
}

}  // namespace orvane
