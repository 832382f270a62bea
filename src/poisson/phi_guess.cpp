/*
 * Supplies starting and boundary values of the potential for the solvers, batch by batch over a
 * level's grids. make_initial_phi gathers the father cells of the grids and takes the child values
 * from interpol_phi, which blends parent values in space and, on the second sub-step, in time
 * using phi_old. make_multipole_phi needs no parent level, only the mass moments in multipole.
 * save_phi_old must have run on the parent level before the extrapolation reads it.
 */
#include "poisson/phi_guess.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/grid_batches.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/refine_region.hpp"
#include "poisson/gravity_fields.hpp"
#include "poisson/interpolation_tables.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void interpol_phi(const BatchVector<std::int32_t>& ind_cell, ChildValues& phi_int, int ncell,
                  int ilevel, int icount) {
  if (icount != 1 && icount != 2) {
    std::printf(" icount has bad value\n");
    clean_stop();
  }
  // The first sub-step gives 0. On the second, a step of 0.01 after a parent step of 0.02 gives
  // 0.5, so each value becomes 1.5 phi - 0.5 phi_old.
  const double tfrac = level_dt_prev(ilevel - 1) > 0.0
                           ? (icount - 1) * level_dt(ilevel) / level_dt_prev(ilevel - 1)
                           : 0.0;
  Cube27 block;
  get3cubefather(ind_cell, block, ncell, ilevel);
  for (int ind = 1; ind <= 8; ++ind)
    for (int i = 1; i <= ncell; ++i) {
      double sum = 0.0;
      for (int j = 0; j < 8; ++j) {
        std::int32_t c = block(i, interp_cube_cells.cell[ind - 1][j]);
        // phi has no element 0, so the replacement must come before the lookup.
        if (c == 0) c = ind_cell(i);
        sum += interp_weights[j] * (phi(c) + tfrac * (phi(c) - phi_old(c)));
      }
      phi_int(i, ind) = sum;
    }
}

void make_initial_phi(int ilevel, int icount) {
  for_each_batch(active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
    BatchVector<std::int32_t> fathers;
    for (int i = 1; i <= n; ++i) fathers(i) = father(ind_grid(i));
    ChildValues phi_int;
    interpol_phi(fathers, phi_int, n, ilevel, icount);
    for (int ind = 1; ind <= 8; ++ind)
      for (int i = 1; i <= n; ++i) {
        const std::int32_t c = cell_index(ind, ind_grid(i));
        phi(c) = phi_int(i, ind);
        for (int d = 1; d <= 3; ++d) force(c, d) = 0.0;
      }
  });
}

void make_multipole_phi(int ilevel) {
  const double mass = multipole(1);
  // The mass test also protects the divisions by mass below.
  if (!has_boundaries || mass == 0.0) {
    for_each_batch(active(ilevel), [](const BatchVector<std::int32_t>& ind_grid, int n) {
      for (int ind = 1; ind <= 8; ++ind)
        for (int i = 1; i <= n; ++i) phi(cell_index(ind, ind_grid(i))) = 0.0;
    });
    return;
  }
  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = box_scale();
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  const double centre[3] = {multipole(2) / mass, multipole(3) / mass, multipole(4) / mass};
  for_each_batch(active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
    for (int ind = 1; ind <= 8; ++ind) {
      BatchVector<double> rr, pp;
      for (int i = 1; i <= n; ++i) {
        double r2 = 0.0;
        for (int d = 1; d <= 3; ++d) {
          // Cell centres lie half a cell either side of the grid centre, 0.0625 at level 3; scale
          // brings them to the user units of multipole.
          const double x = (xg(ind_grid(i), d) + (cell_bit(d, ind) - 0.5) * dx - skip[d - 1]) * scale -
                           centre[d - 1];
          r2 += x * x;
        }
        // Keeps the radius at one cell or more, also for a cell on the centre of mass.
        rr(i) = std::max(dx * scale, std::sqrt(r2));
      }
      phi_ana(rr, pp, n);
      for (int i = 1; i <= n; ++i) phi(cell_index(ind, ind_grid(i))) = pp(i) / scale;
    }
  });
}

// amr_step calls this before rho_fine, which uses phi as scratch. Threads share out the eight
// child positions, so no two write the same cell.
void save_phi_old(int ilevel) {
#pragma omp parallel for schedule(static)
  for (int ind = 1; ind <= 8; ++ind) {
    auto save = [ind](const Communicator& list) {
      for (std::int32_t i = 1; i <= list.ngrid; ++i) {
        const std::int32_t c = cell_index(ind, list.igrid(i));
        phi_old(c) = phi(c);
      }
    };
    for (int icpu = 1; icpu <= ncpu; ++icpu) save(icpu == myid ? active(ilevel) : reception(icpu, ilevel));
    for (int ib = 1; ib <= nboundary; ++ib) save(bnd_grids(ib, ilevel));
  }
}

}  // namespace orvane
