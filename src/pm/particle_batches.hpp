// Gathers the particles of a walk over grids into batches of at most nvector particles for a
// batch routine flush(ind_grid, ind_part, ind_grid_part, ng, np): ind_grid lists the batch's
// grids, ind_grid_part(j) is the position in ind_grid of the grid of particle ind_part(j). Only
// particles accepted by keep(slot) enter; a grid is listed only when one of its particles does.
// fetch(slot) prefetches what keep and the batch routine read of a particle. One batcher per
// thread.
//
// The particles of a grid lie anywhere in the store, so every step along a list waits for
// memory. The lists of consecutive grids (up to walk_grids grids holding at most walk_slots
// particles together) are therefore walked side by side, one step of each in turn, so that
// their loads overlap; the particles are then taken grid by grid in list order, each fetched
// fetch_ahead particles (about a batch) before it is taken, so that its data arrives while the
// batch before it is worked on. The batches are exactly those of one list after the other. A
// grid holding more than walk_slots particles is walked alone.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "support/batch_array.hpp"
#include "support/prefetch.hpp"

namespace orvane {

// Prefetches the position of particle `ipart`.
inline void fetch_position(std::int32_t ipart) {
  for (int d = 1; d <= 3; ++d) prefetch(&xp(ipart, d));
}

// Prefetches what a deposit reads of particle `ipart`: its position, family and mass.
inline void fetch_for_deposit(std::int32_t ipart) {
  fetch_position(ipart);
  prefetch(&typep(ipart));
  prefetch(&mp(ipart));
}

// Prefetches what the kick and the drift read of particle `ipart`: position, velocity, family
// and the level of its last kick.
inline void fetch_for_dynamics(std::int32_t ipart) {
  fetch_position(ipart);
  for (int d = 1; d <= 3; ++d) prefetch(&vp(ipart, d));
  prefetch(&typep(ipart));
  prefetch(&levelp(ipart));
}

template <typename Keep, typename Flush, typename Fetch>
class ParticleBatcher {
 public:
  static constexpr int walk_grids = 32;
  static constexpr int walk_slots = 256;
  static constexpr int fetch_ahead = 48;

  ParticleBatcher(Keep keep, Flush flush, Fetch fetch) : keep_(keep), flush_(flush), fetch_(fetch) {}

  // The particles of grid `igrid`, in list order.
  void add_grid(std::int32_t igrid) {
    const std::int32_t count = grid_part_count(igrid);
    if (count <= 0) return;
    if (npending_ == walk_grids || nslots_ + count > walk_slots) walk_pending();
    if (count > walk_slots) {
      std::int32_t ipart = grid_part_head(igrid);
      bool listed = false;
      for (std::int32_t j = 1; j <= count; ++j) {
        take(igrid, ipart, listed);
        ipart = nextp(ipart);
      }
      return;
    }
    pending_[npending_] = igrid;
    first_[npending_] = nslots_;
    nslots_ += count;
    first_[++npending_] = nslots_;
  }

  // Hands over a batch that is not full.
  void finish() {
    walk_pending();
    if (np_ > 0) finish_batch();
  }

 private:
  // The lists of the pending grids side by side into slots_, then their particles in order.
  void walk_pending() {
    std::int32_t cursor[walk_grids], at[walk_grids];
    for (int g = 0; g < npending_; ++g) {
      cursor[g] = grid_part_head(pending_[g]);
      at[g] = first_[g];
    }
    for (bool more = npending_ > 0; more;) {
      more = false;
      for (int g = 0; g < npending_; ++g) {
        if (at[g] == first_[g + 1]) continue;
        const std::int32_t p = cursor[g];
        slots_[at[g]++] = p;
        cursor[g] = nextp(p);
        more = more || at[g] < first_[g + 1];
      }
    }
    for (std::int32_t k = 0; k < fetch_ahead && k < nslots_; ++k) fetch_(slots_[k]);
    for (int g = 0; g < npending_; ++g) {
      bool listed = false;
      for (std::int32_t k = first_[g]; k < first_[g + 1]; ++k) {
        if (k + fetch_ahead < nslots_) fetch_(slots_[k + fetch_ahead]);
        take(pending_[g], slots_[k], listed);
      }
    }
    npending_ = nslots_ = 0;
  }

  // Particle `ipart` of grid `igrid` into the batch; `listed` tells whether the grid is listed
  // in the current batch.
  void take(std::int32_t igrid, std::int32_t ipart, bool& listed) {
    if (!keep_(ipart)) return;
    if (np_ == nvector) {
      finish_batch();
      listed = false;  // the grid's remaining particles start the next batch
    }
    if (!listed) {
      ind_grid_(++ng_) = igrid;
      listed = true;
    }
    ind_part_(++np_) = ipart;
    ind_grid_part_(np_) = ng_;
  }

  void finish_batch() {
    flush_(ind_grid_, ind_part_, ind_grid_part_, ng_, np_);
    ng_ = np_ = 0;
  }

  Keep keep_;
  Flush flush_;
  Fetch fetch_;
  BatchVector<std::int32_t> ind_grid_, ind_part_, ind_grid_part_;
  int ng_ = 0, np_ = 0;
  std::int32_t pending_[walk_grids], first_[walk_grids + 1] = {0};
  std::int32_t slots_[walk_slots];
  int npending_ = 0, nslots_ = 0;
};

// The own grids of level ilevel dealt to the threads in chunks of 10 grids (particle counts per
// grid are uneven), each thread gathering the particles accepted by keep(slot) into batches
// for flush(ind_grid, ind_part, ind_grid_part, ng, np), fetched ahead with fetch_for_dynamics.
// For work in which every particle is independent of the others: which thread takes a particle
// changes nothing.
template <typename Keep, typename Flush>
void batch_own_particles(int ilevel, Keep keep, Flush flush) {
  const Communicator& list = active(ilevel);
#pragma omp parallel if (list.ngrid > 10)
  {
    ParticleBatcher<Keep, Flush, void (*)(std::int32_t)> batcher(keep, flush, fetch_for_dynamics);
#pragma omp for schedule(dynamic, 10) nowait
    for (std::int32_t i = 1; i <= list.ngrid; ++i) batcher.add_grid(list.igrid(i));
    batcher.finish();
  }
}

}  // namespace orvane
