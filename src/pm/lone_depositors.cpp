/*
 * Sorts the grids that a threaded deposit reaches into those touched by one thread and those
 * touched by several, and gives the latter compact numbers that index per-thread sums. Each call
 * begins with start_call outside the parallel region; inside it every thread runs mark, asks
 * sharing about each batch before depositing it, and ends with merge, which adds the sums to the
 * fields. The records in reached_by_ are shared by all threads and updated atomically.
 */
#include "pm/lone_depositors.hpp"

#include "amr/amr_parameters.hpp"
#include "amr/thread_blocks.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane {

void LoneDepositors::start_call(DepositGrids from) {
  from_ = from;
  const std::size_t slots = static_cast<std::size_t>(ngridmax) + 1;
  reached_by_.resize(slots, 0);
  block_lone_.resize(slots);
  number_.resize(slots);
  shared_grid_.resize(slots);
  son_at_.resize(slots);
  threads_.resize(static_cast<std::size_t>(threads_available()));
  for (PerThread& t : threads_) t.numbered.clear();  // a thread outside this call's team numbers none
  // The step of 2^32 keeps this call's marks call_ + 1 + t below the next call's number: in the
  // first call 4294967296 means several threads and 4294967300 thread 3 alone, and in the second
  // both count as unreached.
  call_ += std::uint64_t(1) << 32;
}

void LoneDepositors::mark(int ilevel) {
  const int me = thread_number();
  PerThread& mine = threads_[static_cast<std::size_t>(me)];
  mine.blocks.clear();
  mine.sons.clear();
  GridBlock next;
  BlockSons sons;
  auto close_block = [&] {
    // Done before the push below, so the size is this block's own index: with nvector = 32, the
    // fifth grid of the third block gets 2 * 32 + 4 = 68.
    for (int i = 1; i <= next.n; ++i)
      son_at_[next.ind_grid(i)] = static_cast<std::int32_t>(mine.sons.size()) * nvector + i - 1;
    Cube27 block;
    father_block_sons(next.ind_grid, next.n, ilevel, block, sons);
    reach(sons, next.n, me);
    mine.blocks.push_back(next);
    mine.sons.push_back(sons);
    next.n = 0;
  };
  auto take = [&](std::int32_t g) {
    next.ind_grid(++next.n) = g;
    if (next.n == nvector) close_block();
  };
  if (from_ == DepositGrids::cell_batches) {
    for_thread_batches(active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
      for (int i = 1; i <= n; ++i) take(ind_grid(i));
    });
  } else {
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& list = grid_list(icpu, ilevel);
      std::int64_t first, last;
      thread_block(list.ngrid, first, last);
      for (std::int64_t i = first; i <= last; ++i)
        if (grid_part_count(list.igrid(i)) > 0) take(list.igrid(i));
    }
  }
  if (next.n > 0) close_block();
#pragma omp barrier
  // The shared grids this thread found take the numbers after those of the threads before it.
  std::size_t offset = 0;
  // Other threads' lists are complete only after the barrier. Lists of 3, 0 and 2 grids give
  // offsets 0, 3 and 3, so the numbers run from 0 to 4 without gaps and threads write separate
  // entries.
  for (int t = 0; t < me; ++t) offset += threads_[static_cast<std::size_t>(t)].numbered.size();
  for (std::size_t i = 0; i < mine.numbered.size(); ++i) {
    number_[static_cast<std::size_t>(mine.numbered[i])] = static_cast<std::int32_t>(offset + i);
    shared_grid_[offset + i] = mine.numbered[i];
  }
  // The numbers' stamps; the sums themselves span every slot number and stay zero between
  // calls (merge clears what it adds).
  if (mine.used.size() < shared_count()) mine.used.resize(shared_count(), 0);
  const std::size_t field = std::size_t(twotondim) * std::size_t(ngridmax);
  // If the tags do not fit or the memory is not held, the table keeps plain slots and sharing
  // answers DepositSharing::every for batches that are not lone.
  mine.tagged = shared_son_tags_fit() && mine.place.hold(3 * field);
  if (mine.tagged) mine.sums = {mine.place.data(), mine.place.data() + field, mine.place.data() + 2 * field};
#pragma omp barrier
  // The lone marks, and in the block table each shared grid replaced by its tagged number,
  // whose sums the thread may then add to.
  for (std::size_t ib = 0; ib < mine.blocks.size(); ++ib) {
    const GridBlock& b = mine.blocks[ib];
    BlockSons& sons_of = mine.sons[ib];
    for (int i = 1; i <= b.n; ++i) {
      bool all = true;
      for (int k = 1; k <= 27; ++k) {
        const std::int32_t g = sons_of.grid(i, k);
        // The first pass left either this thread's mark or call_ on each grid listed here, so a
        // grid that gets past this test is shared and has a number.
        if (g == 0 || reached_by_[g] == thread_mark(me)) continue;
        all = false;
        if (!mine.tagged) continue;
        const std::int32_t n = number_[g];
        mine.used[n] = call_;
        sons_of.grid(i, k) = shared_son_tag(n);
      }
      block_lone_[b.ind_grid(i)] = all;
    }
  }
}

DepositSharing LoneDepositors::sharing(const BatchVector<std::int32_t>& ind_grid, int ng) {
  const int me = thread_number();
  for (int i = 1; i <= ng; ++i)
    if (!block_lone_[ind_grid(i)]) {
      PerThread& mine = threads_[static_cast<std::size_t>(me)];
      if (!mine.tagged) return DepositSharing::every();
      return DepositSharing(TaggedBlockSons{mine.sons.data(), son_at_.data()}, &mine.sums);
    }
  return DepositSharing::none();
}

void LoneDepositors::merge(int ilevel) {
#pragma omp barrier
  std::int64_t first, last;
  thread_block(static_cast<std::int64_t>(shared_count()), first, last);
  // The cell deposit adds to rho alone: the other fields are left as they are.
  const bool counts = from_ == DepositGrids::particle_grids;
  const bool coarse = counts && ilevel == cic_levelmax;
  // Each shared number falls in one thread's block, so no two threads add to the same cell.
  // thread_block counts from one, the numbers from zero.
  for (std::int64_t n = first - 1; n < last; ++n) {
    const std::int32_t g = shared_grid_[static_cast<std::size_t>(n)];
    for (PerThread& from : threads_) {
      // Without this call's stamp the thread tagged no such grid, so it has no sums to add there.
      if (from.used.size() <= static_cast<std::size_t>(n) || from.used[n] != call_) continue;
      const ThreadCellSums& s = from.sums;
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        const std::int64_t at = std::int64_t(ind - 1) * ngridmax + n;
        rho(c) += s.rho[at];
        s.rho[at] = 0.0;
        if (counts) {
          phi(c) += s.phi[at];
          s.phi[at] = 0.0;
        }
        if (coarse) {
          coarse_rho(c) += s.coarse_rho[at];
          s.coarse_rho[at] = 0.0;
        }
      }
    }
  }
}

void LoneDepositors::reach(const BlockSons& sons, int n, int t) {
  std::uint64_t* const records = reached_by_.data();
  const std::uint64_t mine = thread_mark(t), several = call_;
  std::vector<std::int32_t>& numbered = threads_[static_cast<std::size_t>(t)].numbered;
  for (int k = 1; k <= 27; ++k)
    for (int i = 1; i <= n; ++i) {
      const std::int32_t g = sons.grid(i, k);
      if (g <= 0) continue;
      std::uint64_t seen = __atomic_load_n(&records[g], __ATOMIC_RELAXED);
      // An unreached record (below call_) takes this thread's mark; another thread's mark (above
      // call_) becomes call_. Only the thread whose exchange makes that second change lists the
      // grid, so it is numbered once. A failed exchange reloads seen and the test runs again.
      while (seen != mine && seen != several) {
        const std::uint64_t now = seen < several ? mine : several;
        if (__atomic_compare_exchange_n(&records[g], &seen, now, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
          if (now == several) numbered.push_back(g);
          break;
        }
      }
    }
}

}  // namespace orvane
