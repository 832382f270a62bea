/*
 * Solves the Poisson equation of one level by conjugate gradients, with phi as the unknown and the
 * three columns of force as work space: residual, search direction, and operator applied to the
 * direction. phi_fine_cg fills phi with a first guess, its ghosts and its boundary values, and
 * cmp_residual_cg then sets the first two columns. Each step exchanges the direction's ghosts,
 * calls cmp_ap_cg and updates phi and the residual on own cells. Sums go through level_sum, whose
 * reductions make the solve collective over all processes.
 */
#include "poisson/phi_fine_cg.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_region.hpp"
#include "amr/thread_blocks.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "poisson/boundary_gravity.hpp"
#include "poisson/level_neighbours.hpp"
#include "poisson/phi_guess.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

constexpr int max_iterations = 10000;

// fact = fourpi dx^2 / 6 of the discrete problem (1/6) sum phi_n - phi_c = fact (rho - mean).
double source_factor(int ilevel) {
  // Without cosmo and with a box scale of 1, level 3 has dx = 0.125, so fact = 12.5663706 *
  // 0.015625 / 6, about 0.0327.
  const double dx = std::ldexp(1.0, -ilevel), scale = box_scale();
  const double fourpi = cosmo ? 1.5 * omega_m * aexp * scale : 12.5663706 * scale;
  return fourpi * dx * dx / 6.0;
}

// The sum over the own grids of the level of batch_sum(ind_grid, ngrid), each thread summing its
// block of batches, the threads combined in thread order, then over all processes.
template <typename BatchSum>
double level_sum(const Communicator& own, BatchSum batch_sum) {
  // One slot per thread number, starting at 0, so a slot no thread fills adds nothing. Adding the
  // slots in index order keeps the rounding independent of which thread finishes first.
  std::vector<double> partial(static_cast<std::size_t>(threads_available()), 0.0);
#pragma omp parallel if (threads_pay(own))
  {
    double& mine = partial[static_cast<std::size_t>(thread_number())];
    for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      mine += batch_sum(ind_grid, ngrid);
    });
  }
  double local = 0.0, all = 0.0;
  for (double p : partial) local += p;
  // Every process has to reach this call, also one without own grids, which contributes 0.
  MPI_Allreduce(&local, &all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// a/b, or a itself when b is 0 (a zero source or first error), so that the lines stay finite.
double ratio(double a, double b) { return b > 0.0 ? a / b : a; }

std::string error_text(double e, double s, double e1) {
  return fmt_es(ratio(e, s), 10, 3) + " " + fmt_es(ratio(e, e1), 10, 3) + " ";
}

}  // namespace

// Computes b - A phi, with b = fact (rho - mean) and A phi = (1/6) sum phi_n - phi_c. Where phi is
// the same in a cell and its six neighbours, just b remains.
void cmp_residual_cg(int ilevel, int icount) {
  const double fact = source_factor(ilevel);
  const Communicator& own = active(ilevel);
#pragma omp parallel if (threads_pay(own))
  for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
    LevelNeighbours around;
    around.gather(ind_grid, ngrid, ilevel, icount, true);
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= ngrid; ++i) {
        const std::int32_t c = cell_index(ind, ind_grid(i));
        double r = phi(c);
        for (int d = 1; d <= 3; ++d) {
          // Both neighbours along an axis sit at the same child position, the one on the other
          // half of a grid, so one lookup serves both sides. Only the grid differs: one side is
          // the cell's own grid, the other a neighbour grid.
          const int flipped = nbor_cell_tab(d, 1, ind);
          const double below = around.phi_at(i, nbor_grid_tab(d, 1, ind), flipped);
          const double above = around.phi_at(i, nbor_grid_tab(d, 2, ind), flipped);
          r -= (below + above) / 6.0;
        }
        r += fact * (rho(c) - mean_density);
        force(c, 1) = r;
        // The first step multiplies this column by beta = 0, but 0 times a leftover NaN or
        // infinity is NaN, so it must hold a finite value by then.
        force(c, 2) = r;
      }
  });
}

// Reads column 2 in neighbour grids, so its ghost copies must be current. Values of phi outside
// the level stay fixed during the solve and enter through the first residual alone, which is why
// the direction counts as 0 there.
void cmp_ap_cg(int ilevel) {
  const Communicator& own = active(ilevel);
#pragma omp parallel if (threads_pay(own))
  for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
    GridNbors igridn;
    getnborgrids(ind_grid, igridn, ngrid);
    // Column 2 of a neighbour, 0 outside the level; the solve never writes boundary grids, whose
    // cells belong to no process, so they count as 0 too.
    const auto p_at = [&](int i, int g, int child) {
      const std::int32_t grid = igridn(i, g);
      if (grid == 0 || cpu_map(father(grid)) == 0) return 0.0;
      return force(cell_index(child, grid), 2);
    };
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= ngrid; ++i) {
        const std::int32_t c = cell_index(ind, ind_grid(i));
        double q = -force(c, 2);
        for (int d = 1; d <= 3; ++d) {
          const int flipped = nbor_cell_tab(d, 1, ind);
          q += (p_at(i, nbor_grid_tab(d, 1, ind), flipped) + p_at(i, nbor_grid_tab(d, 2, ind), flipped)) / 6.0;
        }
        force(c, 3) = q;
      }
  });
}

void phi_fine_cg(int ilevel, int icount) {
  if (!self_gravity && gravity_rho_ana_type == 0) return;
  // The count covers all processes, so one without own grids here still goes on and joins the
  // collective calls.
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering phi_fine_cg for level %s\n", fmt_i(ilevel, 2).c_str());
  const double fact = source_factor(ilevel);
  const Communicator& own = active(ilevel);
  // Cells of the level over all processes, counted in 64 bits.
  const double ncell = 8.0 * static_cast<double>(std::int64_t{level_stats(1, ilevel)});

  make_initial_phi(ilevel, icount);
  make_virtual_fine_dp(phi, ilevel);
  make_boundary_phi(ilevel);

  const double s2 = level_sum(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
    double sum = 0.0;
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= ngrid; ++i) {
        const double b = fact * (rho(cell_index(ind, ind_grid(i))) - mean_density);
        sum += b * b;
      }
    return sum;
  });
  // Root mean square of the source, used to scale the printed error; the stopping test compares
  // with the first residual instead.
  const double source_norm = std::sqrt(s2 / ncell);
  cmp_residual_cg(ilevel, icount);

  // Sum over the own cells of f(cell).
  const auto cell_sum = [&](auto f) {
    return level_sum(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      double sum = 0.0;
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= ngrid; ++i) sum += f(cell_index(ind, ind_grid(i)));
      return sum;
    });
  };
  // f(cell) on every own cell.
  const auto for_cells = [&](auto f) {
#pragma omp parallel if (threads_pay(own))
    for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= ngrid; ++i) f(cell_index(ind, ind_grid(i)));
    });
  };

  double err = 1.0, err1 = 1.0, r2_old = 0.0;
  int iter = 0;
  if (epsilon < 1.0) {
    do {
      ++iter;
      // The reduced sum is the same on all processes, so they leave the loop at the same step and
      // no collective call is left waiting.
      const double r2 = cell_sum([](std::int32_t c) { return force(c, 1) * force(c, 1); });
      // A zero residual is the solution: no direction is left to search.
      if (r2 == 0.0) {
        err = 0.0;
        if (iter == 1) err1 = 0.0;
        break;
      }
      const double beta = iter == 1 ? 0.0 : r2 / r2_old;
      r2_old = r2;
      for_cells([beta](std::int32_t c) { force(c, 2) = force(c, 1) + beta * force(c, 2); });
      // Columns 1 and 3 are read on own cells only and need no exchange.
      make_virtual_fine_columns(force, 2, 2, ilevel);
      cmp_ap_cg(ilevel);
      const double pap = cell_sum([](std::int32_t c) { return force(c, 2) * force(c, 3); });
      // This is the error before the step's update, so phi gets one more correction after the
      // tolerance is met. With epsilon = 1e-4 and err1 = 2e-3 the loop ends once err is at most
      // 2e-7.
      err = std::sqrt(r2 / ncell);
      if (iter == 1) err1 = err;
      if (pap == 0.0) break;  // the operator sees nothing of the direction
      // The operator has -1 on its diagonal, so alpha normally comes out negative. For a single
      // cell with residual 2 and all neighbours 0, A p = -2, r2 = 4, pap = -4 and alpha = -1; phi
      // drops by 2 and the residual becomes 2 - 2 = 0.
      const double alpha = r2 / pap;
      for_cells([alpha](std::int32_t c) {
        phi(c) += alpha * force(c, 2);
        force(c, 1) -= alpha * force(c, 3);
      });
      if (verbose)
        std::printf("   ==> Step=%s Error=%s\n", fmt_i(iter, 5).c_str(),
                    error_text(err, source_norm, err1).c_str());
    } while (err > epsilon * err1 && iter < max_iterations);
  }

  if (myid == 1) {
    std::printf("   ==> Level=%s Step=%s Error=%s\n", fmt_i(ilevel, 5).c_str(), fmt_i(iter, 5).c_str(),
                error_text(err, source_norm, err1).c_str());
    if (iter >= max_iterations) std::printf(" Poisson failed to converge...\n");
  }
  // The loop changes phi on own cells only; without this exchange the ghost copies would keep the
  // first guess.
  make_virtual_fine_dp(phi, ilevel);
}

}  // namespace orvane
