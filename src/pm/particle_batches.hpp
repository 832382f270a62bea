// Gathers the particles of a walk over grids into batches of at most nvector particles for a
// batch routine flush(ind_grid, ind_part, ind_grid_part, ng, np): ind_grid lists the batch's
// grids, ind_grid_part(j) is the position in ind_grid of the grid of particle ind_part(j). Only
// particles accepted by keep(slot) enter; a grid is listed only when one of its particles does.
// One batcher per thread.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "support/batch_array.hpp"

namespace orvane {

template <typename Keep, typename Flush>
class ParticleBatcher {
 public:
  ParticleBatcher(Keep keep, Flush flush) : keep_(keep), flush_(flush) {}

  // The particles of grid `igrid`, in list order.
  void add_grid(std::int32_t igrid) {
    const std::int32_t count = grid_part_count(igrid);
    bool listed = false;
    std::int32_t ipart = count > 0 ? grid_part_head(igrid) : 0;
    for (std::int32_t j = 1; j <= count; ++j) {
      if (keep_(ipart)) {
        if (np_ == nvector) {
          finish();
          listed = false;  // the grid's remaining particles start the next batch
        }
        if (!listed) {
          ind_grid_(++ng_) = igrid;
          listed = true;
        }
        ind_part_(++np_) = ipart;
        ind_grid_part_(np_) = ng_;
      }
      ipart = nextp(ipart);
    }
  }

  // Hands over a batch that is not full.
  void finish() {
    if (np_ > 0) flush_(ind_grid_, ind_part_, ind_grid_part_, ng_, np_);
    ng_ = np_ = 0;
  }

 private:
  Keep keep_;
  Flush flush_;
  BatchVector<std::int32_t> ind_grid_, ind_part_, ind_grid_part_;
  int ng_ = 0, np_ = 0;
};

}  // namespace orvane
