/*
 * Fills flag2 with 1 where this process may create child grids and 0 elsewhere. Base cells are all
 * authorised; on finer levels own cells are accepted outright and ghost cells are tested against
 * the domains of the current decomposition, plus the future one during load balancing. The
 * accepted region then grows into the ghost layer in three passes that use flag1 as scratch, after
 * which flag1 is exchanged again. The grid lists and the domain tables must be up to date before
 * the call.
 */
#include "amr/authorize.hpp"

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/boundary_regions.hpp"
#include "amr/flag_utils.hpp"
#include "amr/refine_utils.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/ordering.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

void authorize_coarse() {
  if (verbose) std::printf("  Entering authorize_coarse\n");
  flag2(0) = 0;
  for (std::int32_t c = 1; c <= ncoarse; ++c) flag2(c) = 1;
}

// Whether a cube of side dx centred at x meets the domains of this process under the given
// decomposition: key ranges overlapping one of its domains, or its bisection box.
static bool in_my_domain(const OrderingKey& kmin, const OrderingKey& kmax, const double* x, double dx,
                         const FArray<double, 1>& keys, const FArray<double, 2>& box_min,
                         const FArray<double, 2>& box_max) {
  // The comparisons are strict, so mere contact counts as an overlap: a cube centred at 0.5 with
  // side 0.25 spans 0.375..0.625 and still meets a box that ends at 0.375.
  if (ordering == "bisection") {
    for (int k = 1; k <= 3; ++k)
      if (box_max(myid, k) < x[k - 1] - 0.5 * dx || box_min(myid, k) > x[k - 1] + 0.5 * dx)
        return false;
    return true;
  }
  // With overload > 1 a process owns several key ranges, spaced ncpu apart: process 2 of 4 with
  // overload 2 owns domains 2 and 6. Domain d lies between keys(d-1) and keys(d).
  for (int k = 0; k < overload; ++k) {
    const int d = myid + k * ncpu;
    if (key_above(kmax, keys(d - 1)) && key_below(kmin, keys(d))) return true;
  }
  return false;
}

void authorize_fine(int ilevel) {
  // Cells of the finest level cannot have children, so their flags are left as they are.
  if (ilevel == nlevelmax) return;
  if (verbose) std::printf("   Entering authorize_fine for level %s\n", fmt_i(ilevel, 2).c_str());

  for_each_batch(active(ilevel), [](const BatchVector<std::int32_t>& ind_grid, int n) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= n; ++i) flag2(cell_index(ind, ind_grid(i))) = 1;
  });

  // Cell size in the units of boxlen: with boxlen 1, one base cell along x and level 3 it is 1/8 =
  // 0.125.
  const double dx_loc = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1) /
                        static_cast<double>(1 << ilevel);
  const bool keyed = ordering != "bisection";
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    for_each_batch(reception(icpu, ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
      FArray<double, 2>& x = batch_positions();
      OrderingKey kmin[nvector], kmax[nvector];
      for (int ind = 1; ind <= twotondim; ++ind) {
        cell_centres(ind_grid, ind, ilevel, n, x);
        // Under bisection kmin and kmax stay unset; in_my_domain then decides by the boxes and
        // returns before it looks at a key.
        if (keyed) cmp_minmaxorder_key(x, kmin, kmax, dx_loc, n);
        for (int i = 1; i <= n; ++i) {
          const std::int32_t c = cell_index(ind, ind_grid(i));
          const double centre[3] = {x(i, 1), x(i, 2), x(i, 3)};
          const OrderingKey& lo = kmin[i - 1];
          const OrderingKey& hi = kmax[i - 1];
          bool ok = in_my_domain(lo, hi, centre, dx_loc, bound_key, bisec_box_min, bisec_box_max);
          // While balancing, a ghost cell also qualifies through the future domain, or because the
          // parent cell of its grid is assigned to this process; the latter admits all eight cells
          // of the grid.
          if (balance_phase && !ok)
            ok = in_my_domain(lo, hi, centre, dx_loc, bound_key_new, bisec_box2_min,
                              bisec_box2_max) ||
                 new_cpu_map(father(ind_grid(i))) == myid;
          flag2(c) = ok ? 1 : 0;
        }
      }
    });

  // The null cell and the boundary cells are cleared before the growth passes, so that they do not
  // count as authorised neighbours there.
  flag2(0) = 0;
  for (int ib = 1; ib <= nboundary; ++ib) {
    const Communicator& list = bnd_grids(ib, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i)
      for (int ind = 1; ind <= twotondim; ++ind) flag2(cell_index(ind, list.igrid(i))) = 0;
  }

  // Grow the authorised region by the ghost cells touching it: those with at least one, then
  // two, then three authorised face neighbours.
  for (int threshold = 1; threshold <= 3; ++threshold) {
    // Each pass collects its result in flag1 and copies it to flag2 only after all ghost grids are
    // counted. Writing flag2 directly would let cells added in a pass attract others in the same
    // pass, and the outcome would depend on grid order. Around a cube-shaped region, pass 1 adds
    // the cells on its faces, pass 2 those along its edges and pass 3 those at its corners.
    for (int icpu = 1; icpu <= ncpu; ++icpu)
      for_each_batch(reception(icpu, ilevel), [](const BatchVector<std::int32_t>& ind_grid, int n) {
        for (int ind = 1; ind <= twotondim; ++ind)
          for (int i = 1; i <= n; ++i) flag1(cell_index(ind, ind_grid(i))) = 0;
      });
    for (int icpu = 1; icpu <= ncpu; ++icpu)
      for_each_batch(reception(icpu, ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
        GridNbors igridn;
        getnborgrids(ind_grid, igridn, n);
        for (int ind = 1; ind <= twotondim; ++ind) count_nbors2(igridn, ind, threshold, n);
      });
    for (int icpu = 1; icpu <= ncpu; ++icpu)
      for_each_batch(reception(icpu, ilevel), [](const BatchVector<std::int32_t>& ind_grid, int n) {
        for (int ind = 1; ind <= twotondim; ++ind)
          for (int i = 1; i <= n; ++i) {
            const std::int32_t c = cell_index(ind, ind_grid(i));
            if (flag1(c) == 1) flag2(c) = 1;
          }
      });
  }
  if (has_boundaries) init_boundary_fine(ilevel);
  // The passes above overwrote flag1 in the ghost cells, so their values have to be fetched again
  // from the owners.
  make_virtual_fine_int(flag1, ilevel);
  if (has_boundaries) make_boundary_flag(ilevel);
}

}  // namespace orvane
