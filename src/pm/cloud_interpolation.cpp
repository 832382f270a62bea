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
    // The child grids of the block cells under the 8 cells of the level (0 where a block cell
    // is not refined or the cell lies past the block).
    bool ok = true;
    std::int32_t grid[cic_targets];
    for (int ind = 1; ind <= cic_targets; ++ind) {
      int k = 1;
      for (int d = 0, stride = 1; d < 3; ++d, stride *= 3) {
        const int c = ((ind - 1) >> d) & 1 ? a[d].right : a[d].left;
        if (c > 5) ok = false;
        k += stride * (c / 2);
      }
      grid[ind - 1] = ok ? clouds.sons.grid(slot, k) : 0;
      ok = ok && grid[ind - 1] > 0;
    }
    if (ok) {
      for (int ind = 1; ind <= cic_targets; ++ind) {
        int child = 1;
        double w = 1.0;
        for (int d = 0; d < 3; ++d) {
          const bool right = ((ind - 1) >> d) & 1;
          const int c = right ? a[d].right : a[d].left;
          child += (c & 1) << d;
          w *= right ? a[d].wr : a[d].wl;
        }
        t.cell(j, ind) = ncoarse + (child - 1) * ngridmax + grid[ind - 1];
        t.weight(j, ind) = w;
      }
      continue;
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

void cic_read_force(const FArray<double, 2>& field, const CloudTargets<cic_targets>& t, int np,
                    BatchPositions& ff) {
  for (int d = 1; d <= 3; ++d) {
    for (int j = 1; j <= np; ++j) ff(j, d) = 0.0;
    for (int ind = 1; ind <= cic_targets; ++ind)
      for (int j = 1; j <= np; ++j) ff(j, d) += field(t.cell(j, ind), d) * t.weight(j, ind);
  }
}

}  // namespace orvane
