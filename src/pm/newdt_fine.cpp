#include "pm/newdt_fine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/courant_fine.hpp"
#include "hydro/hydro_parameters.hpp"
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

void newdt_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering newdt_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  level_dt_prev(ilevel) = level_dt(ilevel);
  double dt = boxlen / smallc;

  // A fraction of the free-fall time of the level's densest source.
  if (poisson && (self_gravity || gravity_rho_ana_type > 0)) {
    const double g = cosmo ? aexp * 1.5 * omega_m : 12.5663706;
    const double tff = std::sqrt((3.701101641950259 / g) / (force_level_max(ilevel) + smallr));
    dt = std::min(dt, courant_factor * tff);
  }
  // The sink and particle limits join with sinks and particles; their switches are refused at
  // start-up until those subsystems are built.
  if (cosmo) dt = std::min(dt, 0.1 / expansion_rate);
  level_dt(ilevel) = dt;
  if (hydro) courant_fine(ilevel);

  if (exact_output_time && ilevel == levelmin && output_index <= noutput) {
    double tn;
    if (next_output_time(tn) && t < tn - 1e-10 && t + level_dt(ilevel) >= tn - 1e-10)
      level_dt(ilevel) = tn - t;
  }
}

}  // namespace orvane
