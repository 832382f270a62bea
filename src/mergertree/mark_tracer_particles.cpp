#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"

namespace orvane {

// Rank by rank every process offers its best remaining candidate of each clump; the global
// minimum wins, and a process that lost pushes its candidates one rank down, where they compete
// again. Equal energies on several processes all win, so a clump can end with more tracers than
// nmost_bound.
void mark_tracer_particles() {
  FArray<double, 1> best;
  best.allocate1({npeaks_max}, "mark_tracer_best", no_candidate_energy);
  for (std::int32_t j = 1; j <= nmost_bound; ++j) {
    for (std::int32_t i = 1; i < hfree; ++i) best(i) = most_bound_energy(i, j);
    build_peak_communicator();
    virtual_peak_dp(best, "min");
    boundary_peak_dp(best);
    for (std::int32_t i = 1; i < hfree; ++i) {
      if (!(clump_mass_exclusive(i) > 0.0)) continue;
      if (best(i) != most_bound_energy(i, j)) {
        for (std::int32_t r = nmost_bound; r > j; --r) {
          most_bound_energy(i, r) = most_bound_energy(i, r - 1);
          most_bound_part(i, r) = most_bound_part(i, r - 1);
        }
        most_bound_energy(i, j) = no_candidate_energy;
        most_bound_part(i, j) = 0;
      } else if (most_bound_part(i, j) > 0) {
        part_clump_id(most_bound_part(i, j)) = -part_clump_id(most_bound_part(i, j));
      }
    }
  }
}

}  // namespace orvane
