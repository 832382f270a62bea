#include "hydro/courant_fine.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/thread_blocks.hpp"
#include "hydro/courant.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// Width of the cells of a level in user units.
static double cell_width(int ilevel) {
  return std::ldexp(1.0, -ilevel) * boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
}

void courant_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering courant_fine for level %s\n", fmt_i(ilevel, 2).c_str());

  const double dx = cell_width(ilevel);
  const Communicator& own = active(ilevel);

  // Each thread sums its own contiguous block of batches; the blocks are combined in thread
  // order, so that the sums are the same in every run with the same thread count. A thread
  // sums on its own stack and stores its sums once: the sums of neighbouring threads share a
  // cache line, which stores after every cell list would pass back and forth.
  std::vector<CourantSums> partial(static_cast<std::size_t>(threads_available()));
#pragma omp parallel if (threads_pay(own))
  {
    CourantSums sums;
    CellState state;
    CellAccel accel;
    accel.fill(0.0);
    for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      for (int ind = 1; ind <= twotondim; ++ind) {
        int n = 0;
        for (int i = 1; i <= ngrid; ++i) {
          const std::int32_t c = cell_index(ind, ind_grid(i));
          if (son(c) != 0) continue;
          ++n;
          for (int v = 1; v <= nvar; ++v) state(n, v) = uold(c, v);
          if (poisson)
            for (int d = 1; d <= 3; ++d) accel(n, d) = force(c, d);
        }
        courant_cells(state, accel, dx, n, sums);
      }
    });
    partial[static_cast<std::size_t>(thread_number())] = sums;
  }
  double local[3] = {0.0, 0.0, 0.0};
  double dt_loc = level_dt(ilevel);
  for (const CourantSums& s : partial) {
    local[0] += s.mass;
    local[1] += s.energy;
    local[2] += s.internal_energy;
    dt_loc = std::min(dt_loc, s.dt);
  }

  double global[3];
  MPI_Allreduce(local, global, 3, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  double dt_all;
  MPI_Allreduce(&dt_loc, &dt_all, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  mass_sum += global[0];
  ekin_total += global[1];
  eint_total += global[2];
  level_dt(ilevel) = std::min(level_dt(ilevel), dt_all);
}

bool find_unusable_cell(int& ilevel, std::int32_t& igrid, int& ind) {
  CellState state;
  CellAccel accel;
  accel.fill(0.0);
  for (ilevel = 1; ilevel <= nlevelmax; ++ilevel) {
    const Communicator& own = active(ilevel);
    for (std::int32_t i = 1; i <= own.ngrid; ++i)
      for (ind = 1; ind <= twotondim; ++ind) {
        igrid = own.igrid(i);
        const std::int32_t c = cell_index(ind, igrid);
        if (son(c) != 0) continue;
        bool finite = true;
        for (int v = 1; v <= nvar; ++v) {
          finite = finite && std::isfinite(uold(c, v));
          state(1, v) = uold(c, v);
        }
        if (!finite) return true;
        const double dt = cmpdt(state, accel, cell_width(ilevel), 1);
        if (!(dt > 0.0 && std::isfinite(dt))) return true;
      }
  }
  return false;
}

}  // namespace orvane
