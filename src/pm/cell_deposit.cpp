#include "pm/cell_deposit.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/thread_blocks.hpp"
#include "pm/cloud_geometry.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane {

namespace {

template <int N, typename TargetsFn>
void deposit_cells(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel,
                   FixedArray<double, 4>& sums, double lo, double hi, const char* message,
                   TargetsFn targets) {
  const LevelGeometry geo(ilevel);
  BatchVector<std::int32_t> father_cells;
  BatchVector<int> slot;
  for (int i = 1; i <= ngrid; ++i) {
    father_cells(i) = father(grids(i));
    slot(i) = i;
  }
  Cube27 block;
  BlockSons sons;
  get3cubefather(father_cells, block, ngrid, ilevel);
  block_son_grids(block, ngrid, sons);
  const bool shared = thread_count() > 1;
  BatchPositions pos, x;
  BatchVector<double> mass;
  CloudTargets<N> t;
  for (int ind = 1; ind <= twotondim; ++ind) {
    for (int i = 1; i <= ngrid; ++i) {
      const std::int32_t cell = cell_index(ind, grids(i));
      mass(i) = unew(cell, 1);
      for (int d = 1; d <= 3; ++d) pos(i, d) = unew(cell, 1 + d) / mass(i);
    }
    if (ilevel == levelmin)
      for (int i = 1; i <= ngrid; ++i)
        for (int k = 1; k <= 4; ++k) sums(k) += unew(cell_index(ind, grids(i)), k);
    block_coordinates(pos, grids, geo, ngrid, x);
    cloud_range_test(x, ngrid, lo, hi, message);
    targets(x, slot, sons, ngrid, t);
    for (int k = 1; k <= N; ++k)
      for (int i = 1; i <= ngrid; ++i)
        if (t.cell(i, k) > 0) add_deposit(rho(t.cell(i, k)), mass(i) * t.weight(i, k) / geo.vol_loc, shared);
  }
}

}  // namespace

void cic_cell(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel, FixedArray<double, 4>& sums) {
  deposit_cells<cic_targets>(grids, ngrid, ilevel, sums, 0.5, 5.5, "problem in cic",
                             cic_cloud_targets);
}

void tsc_cell(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel, FixedArray<double, 4>& sums) {
  deposit_cells<tsc_targets>(grids, ngrid, ilevel, sums, 1.0, 5.0, "problem in tsc_cell",
                             tsc_cloud_targets);
}

}  // namespace orvane
