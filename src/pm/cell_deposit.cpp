/*
 * Spreads the mass held by the cells of a level into rho on that same level, treating each cell as
 * a particle at its centre of mass. One template serves both cloud shapes, which differ in target
 * count, accepted coordinate band and how additions to rho are shared between threads. For each
 * cell position it gathers a batch from unew, converts it to block coordinates, tests their range,
 * finds the targets and adds the densities. The range test must precede the target search, which
 * truncates coordinates to cell indices unchecked.
 */
#include "pm/cell_deposit.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/thread_blocks.hpp"
#include "hydro/hydro_commons.hpp"
#include "pm/cloud_geometry.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane {

namespace {

template <int N, typename TargetsFn>
void deposit_cells(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel,
                   FixedArray<double, 4>& sums, const DepositSharing& sharing, double lo, double hi,
                   const char* message, TargetsFn targets) {
  const LevelGeometry geo(ilevel);
  BatchVector<int> slot;
  for (int i = 1; i <= ngrid; ++i) slot(i) = i;
  // With sharing by grid the block table is the caller's, already tagged.
  BlockSons sons;
  const bool tagging = sharing.by_grid();
  if (tagging) {
    tagged_block_sons(sharing.sons(), grids, ngrid, sons);
  } else {
    Cube27 block;
    father_block_sons(grids, ngrid, ilevel, block, sons);
  }
  // A target past the last cell index lies in a shared grid (see shared_son_tag): its place is
  // in the thread's sums, at c - last_cell - 1.
  const std::int32_t last_cell = ncoarse + twotondim * ngridmax;
  double* const into = tagging ? sharing.into().rho : nullptr;
  auto tagged_place = [&](std::int32_t c) -> double& {
    // The first index past last_cell maps to into[0].
    return c > last_cell ? into[c - last_cell - 1] : rho(c);
  };
  auto cell_place = [](std::int32_t c) -> double& { return rho(c); };
  BatchPositions pos, x;
  BatchVector<double> mass;
  CloudTargets<N> t;
  // The targets in order, each into place(c), by compare-and-swap when `shared` (a constant).
  auto add_all = [&](auto place, auto shared) {
    // Dividing by the cell volume turns mass into density; a target of 0 is skipped and its share
    // is dropped here.
    for (int k = 1; k <= N; ++k)
      for (int i = 1; i <= ngrid; ++i)
        if (t.cell(i, k) > 0)
          add_deposit(place(t.cell(i, k)), mass(i) * t.weight(i, k) / geo.vol_loc, shared);
  };
  for (int ind = 1; ind <= twotondim; ++ind) {
    for (int i = 1; i <= ngrid; ++i) {
      const std::int32_t cell = cell_index(ind, grids(i));
      // The mass must be nonzero: dividing by zero gives a NaN or infinity, which the range test
      // stops on.
      mass(i) = unew(cell, 1);
      for (int d = 1; d <= 3; ++d) pos(i, d) = unew(cell, 1 + d) / mass(i);
    }
    // The moments accumulate without a reset, so the caller must clear sums beforehand.
    if (ilevel == levelmin)
      for (int i = 1; i <= ngrid; ++i)
        for (int k = 1; k <= 4; ++k) sums(k) += unew(cell_index(ind, grids(i)), k);
    block_coordinates(pos, grids, geo, ngrid, x);
    cloud_range_test(x, ngrid, lo, hi, message);
    // Slot is the identity because pseudo-particle i comes from grid i, hence block row i.
    targets(x, slot, sons, ngrid, t);
    add_under_sharing(sharing, tagged_place, cell_place, add_all);
  }
}

}  // namespace

void cic_cell(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel, FixedArray<double, 4>& sums,
              const DepositSharing& sharing) {
  // At coordinate 2.25, cell 1 takes 0.25 of the mass along that axis and cell 2 takes 0.75.
  deposit_cells<cic_targets>(grids, ngrid, ilevel, sums, sharing, 0.5, 5.5, "problem in cic",
                             cic_cloud_targets);
}

void tsc_cell(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel, FixedArray<double, 4>& sums) {
  // At coordinate 5 the shares of cells 4, 5 and 6 are 0.5, 0.5 and 0, so nothing is lost past the
  // block.
  deposit_cells<tsc_targets>(grids, ngrid, ilevel, sums,
                             thread_count() > 1 ? DepositSharing::every() : DepositSharing::none(), 1.0, 5.0,
                             "problem in tsc_cell",
                             tsc_cloud_targets);
}

}  // namespace orvane
