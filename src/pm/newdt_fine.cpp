#include "pm/newdt_fine.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_region.hpp"
#include "amr/thread_blocks.hpp"
#include "hydro/courant_fine.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/particle_batches.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// The snapshot time that the next schedule entry asks for; false when a cosmological target
// lies outside the Friedmann tables.
static bool next_output_time(double& tn) {
  if (!cosmo) {
    tn = tout(output_index);
    return true;
  }
  const double an = aout(output_index);
  for (int i = 1; i <= frw_n; ++i)
    if (frw_aexp(i) <= an && an <= frw_aexp(i - 1)) {
      const double a1 = frw_aexp(i - 1), a2 = frw_aexp(i);
      tn = (an - a1) * frw_tau(i) / (a2 - a1) + (an - a2) * frw_tau(i - 1) / (a1 - a2);
      return true;
    }
  return false;
}

void newdt2(const BatchVector<std::int32_t>& ind_part, double& dt, double& ekin, int np, int ilevel) {
  const double dx = std::ldexp(1.0, -ilevel) * box_scale();
  for (int j = 1; j <= np; ++j) {
    const std::int32_t p = ind_part(j);
    const double vx2 = vp(p, 1) * vp(p, 1), vy2 = vp(p, 2) * vp(p, 2), vz2 = vp(p, 3) * vp(p, 3);
    // The largest component: a particle crosses at most one cell per step along each axis.
    const double w = std::max({vx2, vy2, vz2});
    if (w > 0.0) dt = std::min(dt, courant_factor * dx / std::sqrt(w));
    ekin += 0.5 * mp(p) * (vx2 + vy2 + vz2);
  }
}

// The particle limit of the level and the kinetic energy of its particles, over all processes
// (also those without a grid of the level). Each thread takes one contiguous block of the own
// grids and gathers their particles into batches across grids; the threads' sums are added in
// thread order, so that a given thread count gives the same energy in every run.
static void particle_limit(int ilevel, double& dt) {
  double dt_loc = dt, ekin_loc = 0.0;
  if (level_count(myid, ilevel) > 0) {
    const Communicator& list = active(ilevel);
    std::vector<double> dt_t(static_cast<std::size_t>(threads_available()),
                             std::numeric_limits<double>::infinity());
    std::vector<double> ekin_t(dt_t.size(), 0.0);
#pragma omp parallel if (threads_pay(list))
    {
      const std::size_t me = static_cast<std::size_t>(thread_number());
      auto keep = [](std::int32_t p) { return !tracer || is_not_tracer(typep(p)); };
      auto flush = [&](const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>& ind_part,
                       const BatchVector<std::int32_t>&, int, int np) {
        newdt2(ind_part, dt_t[me], ekin_t[me], np, ilevel);
      };
      auto fetch = [](std::int32_t p) {
        for (int d = 1; d <= 3; ++d) prefetch(&vp(p, d));
        prefetch(&mp(p));
        prefetch(&typep(p));
      };
      ParticleBatcher<decltype(keep), decltype(flush), decltype(fetch)> batcher(keep, flush, fetch);
      std::int64_t first, last;
      thread_block(list.ngrid, first, last);
      for (std::int64_t i = first; i <= last; ++i) batcher.add_grid(list.igrid(static_cast<std::int32_t>(i)));
      batcher.finish();
    }
    for (std::size_t k = 0; k < dt_t.size(); ++k) {
      ekin_loc += ekin_t[k];
      dt_loc = std::min(dt_t[k], dt_loc);
    }
  }
  double dt_all = dt_loc, ekin_all = 0.0;
  MPI_Allreduce(&dt_loc, &dt_all, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(&ekin_loc, &ekin_all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  ekin_total += ekin_all;
  dt = std::min(dt_all, dt);
}

void newdt_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering newdt_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  level_dt_prev(ilevel) = level_dt(ilevel);
  double dt = boxlen / smallc;

  // A fraction of the free-fall time of the level's densest source.
  if (poisson && (self_gravity || gravity_rho_ana_type > 0)) {
    const double g = cosmo ? aexp * 1.5 * omega_m : 12.5663706;
    // With sinks the densest direct-force sink seen from the level takes the floor's place.
    const double rho_ff = force_level_max(ilevel) + (sink ? sink_density_step(ilevel) : smallr);
    const double tff = std::sqrt((3.701101641950259 / g) / rho_ff);
    dt = std::min(dt, courant_factor * tff);
  }
  if (cosmo) dt = std::min(dt, 0.1 / expansion_rate);
  if (sink) sink_speed_step(ilevel, dt);
  if (pic) particle_limit(ilevel, dt);
  level_dt(ilevel) = dt;
  if (hydro) courant_fine(ilevel);

  if (exact_output_time && ilevel == levelmin && output_index <= noutput) {
    double tn;
    if (next_output_time(tn) && t < tn - 1e-10 && t + level_dt(ilevel) >= tn - 1e-10)
      level_dt(ilevel) = tn - t;
  }
}

}  // namespace orvane
