/*
 * Applies the gravity kick in place to the conserved gas state in uold. The level routine shares
 * the active grids among threads in batches, turns each child position into a list of cell
 * indexes, and passes it to the per-cell kick. That kick reads force and rewrites momenta and
 * total energy, leaving density alone.
 */
#include "hydro/synchro_hydro_fine.hpp"

#include <algorithm>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/thread_blocks.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

void synchydrofine1(const BatchVector<std::int32_t>& ind_cell, int n, double dt_kick) {
  for (int i = 1; i <= n; ++i) {
    const std::int32_t c = ind_cell(i);
    // The same floored density for the kick and both kinetic energies.
    const double d = std::max(uold(c, 1), smallr);
    double m[3] = {uold(c, 2), uold(c, 3), uold(c, 4)};
    // Must be taken while m still holds the old momenta. With d = 2, m = (2, 0, 0) and total
    // energy 5, e = 5 - 0.5 * 4 / 2 = 4.
    const double e = uold(c, 5) - 0.5 * (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) / d;
    for (int k = 0; k < 3; ++k) {
      m[k] += dt_kick * d * force(c, k + 1);
      // Only the excess over the equilibrium density is accelerated.
      if (strict_equilibrium >= 1) m[k] -= dt_kick * force(c, k + 1) * equilibrium_density(c);
      uold(c, k + 2) = m[k];
    }
    // Continuing that example, a momentum kicked to 4 gives 4 + 0.5 * 16 / 2 = 8.
    uold(c, 5) = e + 0.5 * (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) / d;
  }
}

void synchro_hydro_fine(int ilevel, double dt_kick) {
  if (!poisson || level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering synchro_hydro_fine for level%s\n", fmt_i(ilevel, 2).c_str());
  const Communicator& own = active(ilevel);
#pragma omp parallel if (threads_pay(own))
  for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      BatchVector<std::int32_t> ind_cell;
      for (int i = 1; i <= ngrid; ++i) ind_cell(i) = cell_index(ind, ind_grid(i));
      synchydrofine1(ind_cell, ngrid, dt_kick);
    }
  });
}

}  // namespace orvane
