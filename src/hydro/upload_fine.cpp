/*
 * Restricts the fluid state of one level: the refined cells of its grids are gathered by position
 * within the grid, batch by batch, and each list is averaged from the child grids. The children
 * are read as they stand, so where refinement nests, the finer level has to be restricted first.
 * Results go straight into the arrays the children are read from.
 */
#include "hydro/upload_fine.hpp"

#include <algorithm>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/thread_blocks.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Mean over the children of each listed father of a one-column per-cell array.
void average_children(FArray<double, 1>& a, const BatchVector<std::int32_t>& ind_cell,
                      const BatchVector<std::int32_t>& child, int n) {
  for (int i = 1; i <= n; ++i) {
    double sum = 0.0;
    for (int j = 1; j <= twotondim; ++j) sum += a(cell_index(j, child(i)));
    a(ind_cell(i)) = 0.125 * sum;
  }
}

}  // namespace

// Density and momenta have to be written before the energy correction, which reads the father's
// new values back.
void upl(const BatchVector<std::int32_t>& ind_cell, int n) {
  BatchVector<std::int32_t> child;
  for (int i = 1; i <= n; ++i) child(i) = son(ind_cell(i));

  // Density, each child floored before the sum.
  for (int i = 1; i <= n; ++i) {
    double sum = 0.0;
    for (int j = 1; j <= twotondim; ++j) sum += std::max(uold(cell_index(j, child(i)), 1), smallr);
    uold(ind_cell(i), 1) = 0.125 * sum;
  }
  // Momenta and total energy, plain means.
  for (int v = 2; v <= nvar; ++v)
    for (int i = 1; i <= n; ++i) {
      double sum = 0.0;
      for (int j = 1; j <= twotondim; ++j) sum += uold(cell_index(j, child(i)), v);
      uold(ind_cell(i), v) = 0.125 * sum;
    }
  if (momentum_feedback > 0) average_children(fb_momentum_old, ind_cell, child, n);
  if (strict_equilibrium > 0) {
    average_children(equilibrium_pressure, ind_cell, child, n);
    average_children(equilibrium_density, ind_cell, child, n);
  }

  // Internal energies of the children plus the kinetic energy of the father's own motion.
  if (interpol_var == 1 || interpol_var == 2)
    for (int i = 1; i <= n; ++i) {
      // Opposing motions of the children cancel in the father's momentum, and their kinetic energy
      // is dropped, not turned into heat. Four children with x momentum 1 and four with -1, all of
      // density 1 and total energy 1, hold internal energy 0.5 each, so the father gets 0.5 where
      // the plain mean gave 1.
      double e_sum = 0.0;
      for (int j = 1; j <= twotondim; ++j) {
        const std::int32_t c = cell_index(j, child(i));
        const double mx = uold(c, 2), my = uold(c, 3), mz = uold(c, 4);
        e_sum += uold(c, 5) - 0.5 * (mx * mx + my * my + mz * mz) / std::max(uold(c, 1), smallr);
      }
      const std::int32_t f = ind_cell(i);
      const double mx = uold(f, 2), my = uold(f, 3), mz = uold(f, 4);
      uold(f, 5) = 0.5 * (mx * mx + my * my + mz * mz) / std::max(uold(f, 1), smallr) + 0.125 * e_sum;
    }
}

void upload_fine(int ilevel) {
  if (ilevel == nlevelmax) return;
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering upload_fine for level%s\n", fmt_i(ilevel, 2).c_str());

  const Communicator& own = active(ilevel);
#pragma omp parallel if (threads_pay(own))
  for_thread_batches(own, [](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      BatchVector<std::int32_t> cells;
      int n = 0;
      for (int i = 1; i <= ngrid; ++i) {
        const std::int32_t c = cell_index(ind, ind_grid(i));
        // upl uses the son as a grid index without testing it, so unrefined cells must be left out
        // here.
        if (son(c) > 0) cells(++n) = c;
      }
      if (n > 0) upl(cells, n);
    }
  });
}

}  // namespace orvane
