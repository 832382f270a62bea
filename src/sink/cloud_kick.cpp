/*
 * Walks the cloud particles in this process's own grids of one level, batch by batch. Each batch
 * adds the mesh force at its particles to local sums per sink and overwrites the particles'
 * velocities. The sums are then reduced over the processes and stored as that level's force.
 */
#include "sink/cloud_kick.hpp"

#include <mpi.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/cloud_interpolation.hpp"
#include "pm/particle_batches.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "sink/sink_cloud.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane {

void collect_cloud_forces(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  sink_force_local.fill(0.0);
  auto keep = [](std::int32_t p) { return is_cloud(typep(p)); };
  auto flush = [ilevel](const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                        const BatchVector<std::int32_t>& ind_grid_part, int ng, int np) {
    CloudTargets<cic_targets> t;
    cic_read_targets(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, "problem in sync", t);
    BatchPositions ff;
    cic_read_force(force, t, np, ff);
    for (int j = 1; j <= np; ++j) {
      const std::int32_t p = ind_part(j);
      const int s = cloud_sink(p, "synchro_fine");
      for (int d = 1; d <= 3; ++d) {
        // A sink with direct force adds nothing here, yet its particles still take its velocity
        // below.
        if (!sink_direct_force(s)) sink_force_local(s, d) += ff(j, d);
        vp(p, d) = vsink(s, d);
      }
    }
  };
  ParticleBatcher<decltype(keep), decltype(flush), void (*)(std::int32_t)> batcher(keep, flush, fetch_position);
  const Communicator& own = active(ilevel);
  for (std::int32_t i = 1; i <= own.ngrid; ++i) batcher.add_grid(own.igrid(i));
  // Hands over the last, partly filled batch, whose forces would otherwise miss the reduction.
  batcher.finish();
  if (nsink <= 0) return;
  // The three components of a sink lie nsinkmax apart, so the whole table is sent.
  MPI_Allreduce(sink_force_local.data(), sink_force.data(), 3 * nsinkmax, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (int s = 1; s <= nsink; ++s)
    if (!sink_direct_force(s))
      for (int d = 1; d <= 3; ++d) sink_force_level(s, d, ilevel) = sink_force(s, d);
}

}  // namespace orvane
