/*
 * Gives the particles in a level's own grids half a time step of the mesh force. The two entry
 * points differ only in the predicate passed to kick_level, which batches the accepted particles
 * for sync. There the force is interpolated to each particle, and levelp is left at this level to
 * select the step of its next kick.
 */
#include "pm/synchro_fine.hpp"

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/cloud_interpolation.hpp"
#include "pm/particle_batches.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

template <typename Keep>
void kick_level(int ilevel, Keep keep) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering synchro_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  batch_own_particles(
      ilevel, keep,
      [ilevel](const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
               const BatchVector<std::int32_t>& ind_grid_part, int ng,
               int np) { sync(ind_grid, ind_part, ind_grid_part, ng, np, ilevel); });
  // The sinks on the mesh: their clouds' pull summed, the clouds given their sinks' velocity.
  if (sink) sink_cloud_force_step(ilevel);
}

}  // namespace

void synchro_fine(int ilevel) {
  kick_level(ilevel, [ilevel](std::int32_t p) {
    if (is_not_tracer(typep(p))) return true;
    levelp(p) = ilevel;  // a tracer takes no kick but counts as kicked here
    return false;
  });
}

void synchro_fine_static(int ilevel) {
  kick_level(ilevel, [](std::int32_t p) {
    const int family = typep(p).family;
    // Without star the family is not consulted: static_dm alone decides for every particle.
    if (!star) return !static_dm;
    return (!static_dm && family == FAM_DM) ||
           (!static_stars && (family == FAM_STAR || family == FAM_DEBRIS));
  });
}

void sync(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
          const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel) {
  CloudTargets<cic_targets> t;
  cic_read_targets(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, "problem in sync", t);
  BatchPositions ff;
  cic_read_force(force, t, np, ff);
  BatchVector<double> dteff;
  for (int j = 1; j <= np; ++j) {
    const std::int32_t lp = levelp(ind_part(j));
    // The step belongs to the level of the last kick, so levelp must be read before it is
    // overwritten. At ilevel 7, a particle last kicked at 8 takes level_dt(8), one from 6 takes
    // level_dt_prev(6).
    dteff(j) = lp >= ilevel ? level_dt(lp) : level_dt_prev(lp);
    levelp(ind_part(j)) = ilevel;
  }
  for (int d = 1; d <= 3; ++d)
    for (int j = 1; j <= np; ++j) {
      double& v = vp(ind_part(j), d);
      // In a static run the force replaces the velocity, so nothing accumulates between calls.
      v = static_run ? ff(j, d) : v + (dteff(j) * ff(j, d)) * 0.5;
    }
}

}  // namespace orvane
