/*
 * Adds the mass and virial terms of each clump test cell to its clump's slot, then sums the
 * processes' parts on the clump's owner. Peak positions go to the ghosts first, because the walk
 * measures periodic offsets and core distances from them. Clump velocities and centres are read as
 * they stand, so they must be set before the call.
 */
#include "sink/compute_clump_properties_round2.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "poisson/poisson_commons.hpp"
#include "sink/clump_cells.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane {

void compute_clump_properties_round2() {
  for (auto* a : {&core_mass, &core_star_mass, &kinetic_term, &thermal_term, &gravity_term, &radiation_term})
    a->fill(0.0);
  build_peak_communicator();
  copy_peak_positions_to_ghosts();

  double volume[MAXLEVEL + 1];
  // With a coarse cell of 1, level 3 gives (1/8)^3 = 1/512.
  for (int l = 1; l <= nlevelmax; ++l) volume[l] = std::pow(std::ldexp(1.0, -l) * sink_coarse_cell(), 3);
  // The core radius squared exactly, so that a cell centre at 4 dx_sink counts.
  const double core = 4.0 * dx_sink(), core2 = core * core;
  const bool stars = mass_star_agn > 0.0;
  // The acceleration exists only with gravity; without it the gravity term stays 0.
  const bool gravity = poisson && force.allocated();
  for_each_clump_cell([&](std::int32_t i, std::int32_t icell, int level, const double x[3]) {
    const double v = volume[level];
    const double d = std::max(smallr, uold(icell, 1));
    const double m = v * d;
    double u2 = 0.0, du2 = 0.0, d2 = 0.0, rg = 0.0;
    for (int k = 1; k <= 3; ++k) {
      const double u = uold(icell, 1 + k) / d;
      u2 += u * u;
      const double du = u - clump_velocity(i, k);
      du2 += du * du;
      const double dp = x[k - 1] - peak_position(i, k);
      d2 += dp * dp;
      // A pull towards the centre makes rg negative, hence the comparison with -gravity_term in
      // the formation test.
      if (gravity) rg += (x[k - 1] - clump_center(i, k)) * force(icell, k);
    }
    // The pressure needs the full velocity, not du2: d = 2, u2 = 9 and energy 10 leave 10 - 9 = 1
    // as internal energy.
    const double p = (gamma - 1.0) * (uold(icell, 5) - 0.5 * d * u2);
    if (d2 <= core2) {
      core_mass(i) += m;
      if (stars) core_star_mass(i) += v * rho(icell);
    }
    thermal_term(i) += 3.0 * v * p;
    kinetic_term(i) += m * du2;
    gravity_term(i) += m * rg;
  });

  build_peak_communicator();
  // The formation tests read own peaks only, so the totals are not copied back to the ghosts.
  virtual_peak_columns_dp({&thermal_term(1), &kinetic_term(1), &core_mass(1), &core_star_mass(1),
                           &gravity_term(1), &radiation_term(1)},
                          "sum");
}

}  // namespace orvane
