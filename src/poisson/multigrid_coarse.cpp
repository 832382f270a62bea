// The coarse half of the V-cycle: smoothing, the residual restricted one level down, the
// correction found there interpolated back, smoothing again; only smoothing at the coarsest
// level.
#include "amr/amr_commons.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/multigrid_hierarchy.hpp"
#include "poisson/multigrid_kernels.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane {

namespace {

void smoothing_pair(int l, bool safe) {
  gauss_seidel_mg_coarse(l, safe, true);
  make_virtual_mg_dp(1, l);
  gauss_seidel_mg_coarse(l, safe, false);
  make_virtual_mg_dp(1, l);
}

}  // namespace

void recursive_multigrid_coarse(int l, bool safe) {
  // A level below the coarsest worth visiting has no scan flags: it gives no correction.
  if (l < coarsest_mg_level) return;
  if (l == coarsest_mg_level) {
    for (int k = 0; k < 4; ++k) smoothing_pair(l, safe);
    return;
  }
  smoothing_pair(l, safe);
  smoothing_pair(l, safe);
  cmp_residual_mg_coarse(l);
  fill_mg_column(l - 1, 2, 0.0);
  restrict_residual_coarse_reverse(l);
  make_reverse_mg_dp(2, l - 1);
  fill_mg_column(l - 1, 1, 0.0);
  recursive_multigrid_coarse(l - 1, safe);
  interpolate_and_correct_coarse(l);
  make_virtual_mg_dp(1, l);
  smoothing_pair(l, safe);
  smoothing_pair(l, safe);
}

}  // namespace orvane
