/*
 * Turns the potential of a level into acceleration and sums its potential energy. force_fine sets
 * the boundary potential, takes the gradient, adds the sinks' pull and the analytic field, then
 * fills ghost and boundary cells, in that order, because each step builds on the one before. It
 * does not exchange phi; refresh_gravity_ghosts does that. The batches of a level run in parallel,
 * each writing only the cells of its own grids.
 */
#include "poisson/force_fine.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_region.hpp"
#include "amr/thread_blocks.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "poisson/boundary_gravity.hpp"
#include "poisson/gravity_fields.hpp"
#include "poisson/level_neighbours.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Per-thread energy and density maximum of the level.
struct LevelSums {
  double epot = 0.0;
  // Minus infinity leaves any first density as the maximum, and a thread that gets no grid does
  // not affect the combined result.
  double rho_max = -std::numeric_limits<double>::infinity();
};

// force of the 8 cells of each grid of the batch set to (or increased by) the analytic field at
// the cell centres.
void add_analytic_force(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel,
                        bool add) {
  const double dx = std::ldexp(1.0, -ilevel), scale = box_scale();
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  BatchPositions xx, ff;
  for (int ind = 1; ind <= twotondim; ++ind) {
    for (int d = 1; d <= 3; ++d) {
      const double xc = (cell_bit(d, ind) - 0.5) * dx;
      for (int i = 1; i <= ngrid; ++i) xx(i, d) = (xg(ind_grid(i), d) + xc - skip[d - 1]) * scale;
    }
    // Every component counts, also one a model does not write.
    for (int d = 1; d <= 3; ++d)
      for (int i = 1; i <= ngrid; ++i) ff(i, d) = 0.0;
    gravana(xx, ff, dx * scale, ngrid);
    for (int d = 1; d <= 3; ++d)
      for (int i = 1; i <= ngrid; ++i) {
        double& f = force(cell_index(ind, ind_grid(i)), d);
        // With add the field joins the gradient already in force; without it the old content is
        // replaced, since no gradient was computed in this step.
        f = add ? f + ff(i, d) : ff(i, d);
      }
  }
}

}  // namespace

void gradient_phi(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel, int icount) {
  // Weights of the five-point difference, 8/12 for the near pair and 1/12 for the far pair, over
  // the cell size. For phi = x with unit spacing, the near pair gives 2/3 * (-1 - 1) = -4/3 and
  // the far pair takes off 1/12 * (-2 - 2) = -1/3, leaving -1, which is minus the gradient.
  const double rdx = 1.0 / std::ldexp(1.0, -ilevel);
  const double a = rdx * (2.0 / 3.0), b = rdx * (1.0 / 12.0);

  // At levelmin the level covers the box and every neighbouring grid exists.
  LevelNeighbours around;
  around.gather(ind_grid, ngrid, ilevel, icount, ilevel > levelmin);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (int d = 1; d <= 3; ++d) {
      const int g1 = nbor_grid_tab(d, 1, ind), g2 = nbor_grid_tab(d, 2, ind);
      // A grid is two cells wide, so the neighbours one step down and one step up both sit at the
      // opposite position along d, and one table entry serves both. Two steps away the position is
      // ind again, in the adjoining grid: for d = 2 these are grids 3 and 4.
      const int flipped = nbor_cell_tab(d, 1, ind);
      const int g3 = 2 * d - 1, g4 = 2 * d;
      for (int i = 1; i <= ngrid; ++i) {
        const double phi1 = around.phi_at(i, g1, flipped), phi2 = around.phi_at(i, g2, flipped);
        const double phi3 = around.phi_at(i, g3, ind), phi4 = around.phi_at(i, g4, ind);
        force(cell_index(ind, ind_grid(i)), d) = a * (phi1 - phi2) - b * (phi3 - phi4);
      }
    }
}

void force_fine(int ilevel, int icount) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering force_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  const Communicator& own = active(ilevel);
  const bool gravity = self_gravity || gravity_rho_ana_type > 0;

  if (gravity) {
    // Comes before the gradient, whose stencil reaches into the boundary cells.
    make_boundary_phi(ilevel);
#pragma omp parallel if (threads_pay(own))
    for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      gradient_phi(ind_grid, ngrid, ilevel, icount);
    });
    // Must follow gradient_phi, which assigns force and would wipe out a pull added earlier.
    if (sink && sink_force_step) sink_force_step(ilevel);
  }
  if (gravity_force_ana_type > 0) {
#pragma omp parallel if (threads_pay(own))
    for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      add_analytic_force(ind_grid, ngrid, ilevel, gravity);
    });
  }

  // Ghost cells are filled before the boundary, since the reference grid of a boundary grid can be
  // a ghost.
  make_virtual_fine_columns(force, 1, 3, ilevel);
  if (has_boundaries) make_boundary_force(ilevel);

  // Potential energy of the leaf cells, -|grad phi|^2/(8 pi G) times the cell volume, and the
  // largest source density of the level; each thread sums its own block, combined in thread
  // order.
  const double dx_loc = std::ldexp(1.0, -ilevel) * box_scale();
  // Without cosmo this is 4 pi, so c_e is -1/(8 pi) times the cell volume.
  const double g = cosmo ? 1.5 * aexp * omega_m : 12.5663706;
  const double c_e = -0.5 * dx_loc * dx_loc * dx_loc / g;
  std::vector<LevelSums> partial(static_cast<std::size_t>(threads_available()));
#pragma omp parallel if (threads_pay(own))
  {
    LevelSums& sums = partial[static_cast<std::size_t>(thread_number())];
    for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= ngrid; ++i) {
          const std::int32_t c = cell_index(ind, ind_grid(i));
          // Taken before the leaf test, so refined cells count for the density maximum, while
          // their energy is left to the finer level and not counted twice.
          sums.rho_max = std::fmax(sums.rho_max, std::fabs(rho(c)));
          if (son(c) != 0) continue;
          const double fx = force(c, 1), fy = force(c, 2), fz = force(c, 3);
          sums.epot += c_e * (fx * fx + fy * fy + fz * fz);
        }
    });
  }
  // rho_max starts at 0, so a process without own grids on the level contributes 0 to the global
  // maximum and not minus infinity.
  double epot = 0.0, rho_max = 0.0;
  for (const LevelSums& s : partial) {
    epot += s.epot;
    rho_max = std::fmax(rho_max, s.rho_max);
  }
  double epot_all = 0.0, rho_max_all = 0.0;
  MPI_Allreduce(&epot, &epot_all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&rho_max, &rho_max_all, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  // The energy is added, not set, so a second call for the same level counts it twice unless
  // epot_total is reset in between.
  epot_total += epot_all;
  force_level_max(ilevel) = rho_max_all;
}

void refresh_gravity_ghosts(int ilevel, bool boundary_force) {
  make_virtual_fine_dp(phi, ilevel);
  make_virtual_fine_columns(force, 1, 3, ilevel);
  // Follows the exchange of force, because boundary cells may copy from ghost cells.
  if (boundary_force && has_boundaries) make_boundary_force(ilevel);
}

}  // namespace orvane
