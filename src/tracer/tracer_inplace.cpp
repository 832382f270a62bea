// Tracers made in place from the gas: every own leaf cell gets N = cell mass / tracer_mass
// tracers on average (the integer part, plus one with the probability of the fraction), at its
// centre; identities continue the particle numbering, process after process.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"
#include "support/random.hpp"
#include "tracer/init_tracer.hpp"
#include "tracer/tracer_parameters.hpp"
#include "tracer/tracer_utils.hpp"

namespace orvane {

// Draws one random number for each own leaf cell that passes the refinement cut, appends the
// resulting tracers, then shares the per-process counts to number them globally. The gather is
// collective, so every process must take part, even one that made nothing. Identities build on the
// old npart_glob, which is therefore raised only after base is taken.
void load_tracers_inplace() {
  const std::int32_t n_start = npart;
  std::int32_t counter = n_start;
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  for (int ilevel = levelmin; ilevel <= nlevelmax; ++ilevel) {
    const double dx = std::ldexp(1.0, -ilevel);
    // dx is in coarse cells and scale converts it to user units: with boxlen 1 and one coarse
    // cell, level 3 gives (1/8)^3 = 1/512.
    const double vol = std::pow(dx * scale, 3);
    const Communicator& list = active(ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t igrid = list.igrid(i);
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t c = cell_index(ind, igrid);
        if (son(c) != 0) continue;
        // Cells cut here use up no random number, so the cut also changes the draws of later
        // cells.
        if (ivar_refine > 0 && var_cut_refine > uold(c, ivar_refine) / uold(c, 1)) continue;
        double r;
        ranf(tracer_seed, r);
        const double N = vol * uold(c, 1) / tracer_mass;
        const double whole = std::trunc(N);
        // For N = 2.3, r = 0.25 gives 3 and r = 0.6 gives 2.
        const double k = whole + (N - whole > r ? 1.0 : 0.0);
        // The negated test also drops a NaN count.
        if (!(k > 0.0)) continue;
        double x[3];
        cellcenter(ind, igrid, dx, x);
        for (double j = 0; j < k; ++j) append_tracer(counter, x, 0, ilevel, false);
      }
    }
  }
  npart = counter;
  const std::int32_t m = npart - n_start;
  std::vector<std::int32_t> made(static_cast<std::size_t>(ncpu), 0);
  MPI_Allgather(&m, 1, MPI_INT, made.data(), 1, MPI_INT, MPI_COMM_WORLD);
  // Running sum: counts 3, 0, 5 become 3, 3, 8, so process 3 numbers from npart_glob + 4 and the
  // last entry is the total.
  for (int p = 1; p < ncpu; ++p)
    made[static_cast<std::size_t>(p)] += made[static_cast<std::size_t>(p - 1)];
  const std::int32_t base = npart_glob + (myid > 1 ? made[static_cast<std::size_t>(myid - 2)] : 0);
  for (std::int32_t j = 1; j <= m; ++j) idp(n_start + j) = base + j;
  const std::int32_t total = made[static_cast<std::size_t>(ncpu - 1)];
  npart_glob += total;
  if (myid == 1 && total == 0) std::printf(" ______ NO TRACER CREATED! ______\n");
  if (m >= 1)
    std::printf("ntracer=%s/%s(tracers) for PE=%s\n", fmt_i(m, 15).c_str(),
                fmt_i(total, 15).c_str(), fmt_i(myid, 7).c_str());
}

}  // namespace orvane
