/*
 * Advances particle velocities and positions over one level's step. Two entry points each pass a
 * predicate that picks the particles, and a shared helper gathers those into batches, possibly on
 * several threads, for move1, which interpolates mesh fields to the particles and updates vp and
 * xp in place. The step length is read from level_dt, so it must be set before the call.
 */
#include "pm/move_fine.hpp"

#include <algorithm>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/cloud_interpolation.hpp"
#include "pm/particle_batches.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

template <typename Keep>
void drift_level(int ilevel, Keep keep) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering move_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  batch_own_particles(
      ilevel, keep,
      [ilevel](const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
               const BatchVector<std::int32_t>& ind_grid_part, int ng,
               int np) { move1(ind_grid, ind_part, ind_grid_part, ng, np, ilevel); });
}

}  // namespace

// The Monte-Carlo tracers are moved by the mass fluxes of the gas, after the drift.
void move_fine(int ilevel) {
  drift_level(ilevel, [](std::int32_t p) { return !MC_tracer || is_not_tracer(typep(p)); });
  // The hook is called without a null test, so it must be registered before a run with MC_tracer
  // gets here.
  if (MC_tracer) tracer_move_step(ilevel);
}

void move_fine_static(int ilevel) {
  drift_level(ilevel, [](std::int32_t p) {
    const int family = typep(p).family;
    if (!star) return !static_dm;
    // With static_dm alone, FAM_DM particles stay and families from FAM_STAR up move. A family
    // that is neither FAM_DM nor at least FAM_STAR stays whatever the two flags say.
    return (!static_dm && family == FAM_DM) || (!static_stars && family >= FAM_STAR);
  });
}

void move1(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
           const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel) {
  CloudTargets<cic_targets> t;
  cic_read_targets(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, "problem in move", t);
  BatchVector<std::int8_t> gas_tracer;
  for (int j = 1; j <= np; ++j) gas_tracer(j) = is_gas_tracer(typep(ind_part(j)));

  // The acceleration at the particles, the gas velocity at the gas tracers (0 without tracer
  // or hydro).
  BatchPositions ff;
  if (poisson) {
    cic_read_force(force, t, np, ff);
  } else {
    for (int d = 1; d <= 3; ++d)
      for (int j = 1; j <= np; ++j) ff(j, d) = 0.0;
  }
  const bool gas_velocity = tracer && hydro;
  for (int j = 1; j <= np; ++j)
    if (gas_tracer(j))
      for (int d = 1; d <= 3; ++d) {
        double u = 0.0;
        for (int ind = 1; ind <= cic_targets && gas_velocity; ++ind) {
          const std::int32_t c = t.cell(j, ind);
          // Momentum over density gives the cell's velocity; the smallr floor bounds the quotient
          // in a nearly empty cell.
          u += (uold(c, d + 1) * (1.0 / std::max(uold(c, 1), smallr))) * t.weight(j, ind);
        }
        ff(j, d) = u;
      }

  // Cloud particles move with the velocity their sink has for this level.
  BatchVector<int> cloud_of;
  for (int j = 1; j <= np; ++j)
    cloud_of(j) = sink && is_cloud(typep(ind_part(j))) ? cloud_sink_step(ind_part(j)) : 0;

  const double dt = level_dt(ilevel);
  for (int d = 1; d <= 3; ++d)
    for (int j = 1; j <= np; ++j) {
      const std::int32_t p = ind_part(j);
      // For a gas tracer ff already holds a velocity, so it is taken whole and not as a kick.
      // Otherwise, with vp 2, ff 4 and dt 0.5, v is 2 + (0.5 * 4) * 0.5 = 3 and xp advances by
      // 1.5.
      double v = static_run || gas_tracer(j) ? ff(j, d) : vp(p, d) + (dt * ff(j, d)) * 0.5;
      // Comes last so that the sink's velocity replaces the kicked or static value.
      if (cloud_of(j) > 0) v = cloud_velocity_step(cloud_of(j), d, ilevel);
      vp(p, d) = v;
      if (!static_run) xp(p, d) = xp(p, d) + v * dt;
    }
}

}  // namespace orvane
