/*
 * Lets cloud particles keep pace with their sinks without being created again, and prepares the
 * work copy of the fluid. Each sink carries a table of displacements per level, which motion and
 * merging fill; update_cloud applies the entry of a particle's level to its position and then
 * zeroes the entries, so a displacement is used once. set_unew_sink is independent of this: it
 * resets unew from uold before changes are gathered there.
 */
#include "sink/update_cloud.hpp"

#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "pm/pm_commons.hpp"
#include "sink/sink_cloud.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

void update_cloud(int ilevel) {
  // An empty level returns before the clearing at the end, so the displacements owed to it and to
  // finer levels stay in the table.
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering update_cloud for level %s\n", fmt_i(ilevel, 2).c_str());
  const Communicator& own = active(ilevel);
  for (std::int32_t k = 1; k <= own.ngrid; ++k) {
    const std::int32_t igrid = own.igrid(k);
    std::int32_t p = grid_part_head(igrid);
    for (std::int32_t n = 1; n <= grid_part_count(igrid); ++n, p = nextp(p)) {
      if (!is_cloud(typep(p))) continue;
      const int s = cloud_sink(p, "update_cloud");
      // Massless cloud particles stay massless; the others split the sink evenly, so a sink of
      // mass 8 with 4 massive particles gives 2 to each.
      if (mp(p) > 0.0) mp(p) = msink(s) / ncloud_sink_massive;
      for (int d = 1; d <= 3; ++d) {
        vp(p, d) = vsink(s, d);
        // The entry is picked by the particle's own level, and the table must still be filled
        // here: the clearing has to come after this walk.
        xp(p, d) += sink_drift_level(s, d, levelp(p));
      }
    }
  }
  if (verbose && myid == 1) {
    const double h = std::ldexp(1.0, -ilevel) * sink_coarse_cell();
    print_root("Sink drift due to accretion relative to grid size at level " + std::to_string(ilevel));
    for (int i = 1; i <= nsink; ++i) {
      std::string line = "#sink: " + fmt_i(i, 6) + " drift: ";
      for (int d = 1; d <= 3; ++d) line += fmt_es(sink_drift_level(i, d, ilevel) / h, 12, 5);
      std::printf("%s\n", line.c_str());
    }
  }
  // Accretion and merging fill every level: the clouds of finer levels have followed too once
  // their own step comes, so clear this level and all finer ones.
  if (nsink >= 1)
    for (int l = ilevel; l <= nlevelmax; ++l)
      for (int d = 1; d <= 3; ++d)
        for (int i = 1; i <= nsink; ++i) sink_drift_level(i, d, l) = 0.0;
}

void set_unew_sink(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering set_unew_sink for level %s\n", fmt_i(ilevel, 2).c_str());
  const Communicator& own = active(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (int v = 1; v <= nvar; ++v)
      for (std::int32_t k = 1; k <= own.ngrid; ++k) {
        const std::int32_t c = cell_index(ind, own.igrid(k));
        unew(c, v) = uold(c, v);
      }
  // Ghost cells start from zero because they gather changes only: a copy of uold would be added to
  // the owner's value a second time in the summing back.
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& ghosts = reception(icpu, ilevel);
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int v = 1; v <= nvar; ++v)
        for (std::int32_t k = 1; k <= ghosts.ngrid; ++k) unew(cell_index(ind, ghosts.igrid(k)), v) = 0.0;
  }
}

}  // namespace orvane
