// The walk that the accretion-zone sums and the accretion share: the cloud particles of one level,
// in the grid lists this process holds for every process (its own grids for itself, the ghost
// grids of the others), gathered into batches of at most nvector particles. A batch never spans
// two processes' lists. One thread, so that sums are added in list order on every run.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "pm/particle_batches.hpp"
#include "pm/pm_commons.hpp"
#include "support/batch_array.hpp"

namespace orvane {

// flush(ind_grid, ind_part, ind_grid_part, ng, np) for each batch of cloud particles of ilevel.
template <typename Flush>
void for_cloud_batches(int ilevel, Flush flush) {
  auto keep = [](std::int32_t p) { return is_cloud(typep(p)); };
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    ParticleBatcher<decltype(keep), Flush&, void (*)(std::int32_t)> batcher(keep, flush, fetch_position);
    const Communicator& list = icpu == myid ? active(ilevel) : reception(icpu, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i) batcher.add_grid(list.igrid(i));
    batcher.finish();
  }
}

}  // namespace orvane
