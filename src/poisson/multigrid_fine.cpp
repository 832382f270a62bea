#include "poisson/multigrid_fine.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/grid_batches.hpp"
#include "amr/refine_region.hpp"
#include "amr/thread_blocks.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "poisson/boundary_gravity.hpp"
#include "poisson/multigrid_hierarchy.hpp"
#include "poisson/multigrid_kernels.hpp"
#include "poisson/phi_guess.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

double sum_over_processes(double v) {
  double s = 0.0;
  MPI_Allreduce(&v, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// The summed children's masks of coarse level l brought to owners and ghosts and mapped to
// their mean, 2x - 1; returns whether no own cell of l has a positive mask on any process.
bool finish_coarse_mask(int l) {
  make_reverse_mg_dp(4, l);
  make_virtual_mg_dp(4, l);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    CommunicatorMg& list = mg_grids(icpu, l);
    double* m = list.ngrid > 0 ? list.u.at(1, 4) : nullptr;
    for (std::int64_t k = 0; k < 8 * static_cast<std::int64_t>(list.ngrid); ++k) m[k] = 2.0 * m[k] - 1.0;
  }
  const CommunicatorMg& own = mg_grids(myid, l);
  bool empty = true;
  for (std::int64_t k = 1; k <= 8 * static_cast<std::int64_t>(own.ngrid); ++k)
    if (own.u(k, 4) > 0.0) empty = false;
  int mine = empty ? 1 : 0, all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  return all != 0;
}

// The restricted masks of the hierarchy and the coarsest level worth visiting.
void restrict_masks(int ilevel) {
  coarsest_mg_level = 1;
  if (ilevel >= 2) {
    restrict_mask_fine_reverse(ilevel);
    if (finish_coarse_mask(ilevel - 1)) {
      coarsest_mg_level = ilevel;
    } else {
      for (int l = ilevel - 1; l >= 2; --l) {
        restrict_mask_coarse_reverse(l);
        if (finish_coarse_mask(l - 1)) {
          coarsest_mg_level = l;
          break;
        }
      }
    }
  }
  // Boundary regions keep the cycles off level 1, whose few cells the box edges cut.
  if (nboundary > 0) coarsest_mg_level = std::max(coarsest_mg_level, 2);
}

void smoothing_pair(int ilevel) {
  gauss_seidel_mg_fine(ilevel, true);
  make_virtual_fine_dp(phi, ilevel);
  gauss_seidel_mg_fine(ilevel, false);
  make_virtual_fine_dp(phi, ilevel);
}

void root_line(const std::string& text) {
  if (myid == 1) std::printf("%s\n", text.c_str());
}

}  // namespace

void make_fine_mask(int ilevel) {
  auto set = [](const Communicator& list, double value) {
    for_each_batch(list, [value](const BatchVector<std::int32_t>& ind_grid, int n) {
      for (int ind = 1; ind <= 8; ++ind)
        for (int i = 1; i <= n; ++i) force(cell_index(ind, ind_grid(i)), 3) = value;
    });
  };
  set(active(ilevel), 1.0);
  for (int icpu = 1; icpu <= ncpu; ++icpu) set(reception(icpu, ilevel), 1.0);
  for (int ib = 1; ib <= nboundary; ++ib) set(bnd_grids(ib, ilevel), -1.0);
}

void make_fine_bc_rhs(int ilevel, int icount) {
  const double scale = box_scale();
  // 4 pi to seven decimals, as the source factor has always been formed.
  const double fourpi = cosmo ? (scale * 1.5) * (aexp * omega_m) : 12.5663706 * scale;
  const double dx = std::ldexp(1.0, -ilevel);
  const double oneoverdx2 = 1.0 / (dx * dx);
  const Communicator& own = active(ilevel);
  const std::int64_t n = own.ngrid;
  constexpr int faces[6][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}};
#pragma omp parallel if (threads_pay(own))
  {
    std::int64_t first, last;
    thread_block(n, first, last);
    for (int ind = 1; ind <= 8; ++ind)
      for (std::int64_t i = first; i <= last; ++i) {
        const std::int32_t igrid = own.igrid(i);
        const std::int32_t c = cell_index(ind, igrid);
        force(c, 2) = fourpi * (rho(c) - mean_density);
        // A cell of scan flag 0 has mask 1 and six neighbours of positive mask: no edge term.
        if (!scan_flagged_fine(c)) continue;
        const double m_c = force(c, 3);
        if (!(m_c > 0.0)) continue;
        for (const auto& f : faces) {
          const int code = nbor_grid_tab(f[0], f[1], ind);
          const int j = nbor_cell_tab(f[0], f[1], ind);
          const std::int32_t g = code == 0 ? igrid : son(nbor(igrid, code));
          double phi_nb, m_nb;
          if (g == 0) {
            BatchVector<std::int32_t> cell;
            cell(1) = nbor(igrid, code);
            ChildValues phi_int;
            interpol_phi(cell, phi_int, 1, ilevel, icount);
            phi_nb = phi_int(1, j);
            m_nb = -1.0;
          } else {
            const std::int32_t nb = cell_index(j, g);
            m_nb = force(nb, 3);
            if (m_nb > 0.0) continue;
            phi_nb = phi(nb);
          }
          const double w = m_nb / (m_nb - m_c);
          const double b = w * phi(c) + (1.0 - w) * phi_nb;
          force(c, 2) += -2.0 * (b * oneoverdx2);
        }
      }
  }
}

void multigrid_fine(int ilevel, int icount) {
  if (!self_gravity && gravity_rho_ana_type == 0) return;
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("Entering fine multigrid at level %s\n", fmt_i(ilevel, 2).c_str());

  // First guess, its ghost and boundary values, the mask and the right-hand side.
  if (ilevel > levelmin)
    make_initial_phi(ilevel, icount);
  else
    make_multipole_phi(ilevel);
  make_virtual_fine_dp(phi, ilevel);
  make_boundary_phi(ilevel);
  make_fine_mask(ilevel);
  make_virtual_fine_columns(force, 3, 3, ilevel);
  make_boundary_mask(ilevel);
  set_scan_flag_fine(ilevel);
  make_fine_bc_rhs(ilevel, icount);

  // The coarse hierarchy, its masks and scan flags.
  if (ilevel >= 2) {
    build_parent_comms_mg(active(ilevel), ilevel);
    for (int l = ilevel - 1; l >= 2; --l) build_parent_comms_mg(mg_grids(myid, l), l);
  }
  restrict_masks(ilevel);
  for (int l = coarsest_mg_level; l <= ilevel - 1; ++l) set_scan_flag_coarse(l);

  if (safe_mode(ilevel) != 0 && mg_safe_mode_reset > 0) {
    solves_left(ilevel) -= 1;
    if (solves_left(ilevel) <= 0) {
      safe_mode(ilevel) = 0;
      solves_left(ilevel) = 0;
      root_line(" CAUTION: Switching OFF safe MG mode for level " + std::to_string(ilevel));
    }
  }

  // V-cycles until the residual norm, relative to that after the first pre-smoothing, falls
  // below epsilon or mg_maxiter cycles have run.
  double err = 1.0, r0 = 0.0;
  int iter = 0;
  while (true) {
    ++iter;
    smoothing_pair(ilevel);
    smoothing_pair(ilevel);
    cmp_residual_mg_fine(ilevel);
    if (iter == 1) r0 = sum_over_processes(cmp_residual_norm2_fine(ilevel));
    if (ilevel >= 2) {
      fill_mg_column(ilevel - 1, 2, 0.0);
      restrict_residual_fine_reverse(ilevel);
      make_reverse_mg_dp(2, ilevel - 1);
      fill_mg_column(ilevel - 1, 1, 0.0);
      recursive_multigrid_coarse(ilevel - 1, safe_mode(ilevel) != 0);
      interpolate_and_correct_fine(ilevel);
      make_virtual_fine_dp(phi, ilevel);
    }
    smoothing_pair(ilevel);
    smoothing_pair(ilevel);
    cmp_residual_mg_fine(ilevel);
    const double r = sum_over_processes(cmp_residual_norm2_fine(ilevel));
    const double err_prev = err;
    // A source that is zero everywhere leaves nothing to solve: the error is 0, not 0/0.
    const double reference = r0 + 1e-20 * mean_density * mean_density;
    err = reference > 0.0 ? std::sqrt(r / reference) : 0.0;
    if (verbose)
      std::printf("   ==> Step=%s Error=%s\n", fmt_i(iter, 5).c_str(), fmt_es(err, 10, 3).c_str());
    if (err < epsilon || iter >= mg_maxiter) break;
    if (err > 0.5 * err_prev && safe_mode(ilevel) == 0) {
      root_line(" CAUTION: Switching ON safe MG mode for level " + std::to_string(ilevel));
      safe_mode(ilevel) = 1;
      solves_left(ilevel) = mg_safe_mode_reset;
    }
  }

  root_line("   ==> Level=" + fmt_i(ilevel, 5) + " Step=" + fmt_i(iter, 5) + " Error=" +
            fmt_es(err, 10, 3));
  if (!(err < epsilon)) root_line(" WARN: Fine multigrid Poisson failed to converge...");

  for (int l = 1; l <= ilevel - 1; ++l) cleanup_mg_level(l);
  release_multigrid_tables();
}

}  // namespace orvane
