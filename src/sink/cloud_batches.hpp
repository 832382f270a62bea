// The walk that the accretion-zone sums and the accretion share: the cloud particles of one level,
// in the grid lists this process holds for every process (its own grids for itself, the ghost
// grids of the others), gathered into batches of at most nvector particles. A batch never spans
// two processes' lists. One thread, so that sums are added in list order on every run. The
// per-sink sums of the walk are then added up over the processes in one reduction.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "pm/particle_batches.hpp"
#include "pm/pm_commons.hpp"
#include "sink/sink_commons.hpp"
#include "support/batch_array.hpp"
#include "support/farray.hpp"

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

// One column of a table counted from 1 (a per-sink array, or one variable of the cells), taken
// once per batch: the corner loops, which store into such columns, then load no array
// descriptor between their stores.
struct Column {
  double* first;
  double& operator[](std::int64_t i) const { return first[i - 1]; }
};
inline Column column(FArray<double, 1>& a) { return {a.at(1)}; }
inline Column column(FArray<double, 2>& a, int k) { return {a.at(1, k)}; }

// Slots 1..nsink of a per-sink array: only the live slots take sums, the others are never read.
inline void zero_live_slots(FArray<double, 1>& a) {
  for (int s = 1; s <= nsink; ++s) a(s) = 0.0;
}

inline void zero_live_slots(FArray<double, 2>& a) {
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= nsink; ++s) a(s, d) = 0.0;
}

// Each total = the sum over all processes of its local array, for the live slots 1..nsink only
// (the table is the same everywhere, so are nsink and the layout): one message of a few values
// per sink instead of one of every slot per array. The arrays hold one value per sink or
// three, (sink, 1..3). Collective; the totals of the other slots are left as they are.
inline void sum_sink_arrays(std::initializer_list<std::pair<FArray<double, 1>*, FArray<double, 1>*>> ones,
                            std::initializer_list<std::pair<FArray<double, 2>*, FArray<double, 2>*>> threes) {
  std::vector<double> local, total;
  local.reserve((ones.size() + 3 * threes.size()) * static_cast<std::size_t>(nsink));
  for (const auto& a : ones)
    for (int s = 1; s <= nsink; ++s) local.push_back((*a.first)(s));
  for (const auto& a : threes)
    for (int d = 1; d <= 3; ++d)
      for (int s = 1; s <= nsink; ++s) local.push_back((*a.first)(s, d));
  total.resize(local.size());
  MPI_Allreduce(local.data(), total.data(), static_cast<int>(local.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  std::size_t at = 0;
  for (const auto& a : ones)
    for (int s = 1; s <= nsink; ++s) (*a.second)(s) = total[at++];
  for (const auto& a : threes)
    for (int d = 1; d <= 3; ++d)
      for (int s = 1; s <= nsink; ++s) (*a.second)(s, d) = total[at++];
}

}  // namespace orvane
