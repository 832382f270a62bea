// Which deposits of a level's particles or gas cells may add plainly when several threads
// deposit at once, and the per-thread sums of the grids that several threads reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "pm/cloud_geometry.hpp"
#include "pm/particle_deposit.hpp"
#include "support/batch_array.hpp"
#include "support/reserved_zeros.hpp"

namespace orvane {

// Which grids each thread deposits from, in the deposit's order: of the particle deposit its
// block of each grid list of the level, the grids holding particles; of the gas cell deposit its
// block of the batches of active(ilevel) (for_thread_batches). The particle deposit adds to rho,
// phi and coarse_rho, the cell deposit to rho alone.
enum class DepositGrids { particle_grids, cell_batches };

// Per grid slot, whether the deposits of the grid's particles (or of its cells) can reach only
// cells into which no other thread deposits, so that plain additions are safe. Each thread takes
// the grids the deposit gives it (DepositGrids); a grid's particles and cells reach the cells of
// the child grids of its father block. One pass records for every grid which thread's deposit grids
// reach it (one thread, or several) and numbers the grids reached by several threads (shared
// grids); a second pass over the same father blocks, kept from the first, marks the grids whose
// reached grids are reached by the calling thread alone and tags the shared grids in the kept block
// table, which the deposit then takes instead of looking the blocks up again. mark runs inside a
// parallel region (two barriers), after start_call outside it; the calling thread reads the marks
// and the table of its own grids, and a batch that is not lone adds what falls in shared grids into
// the thread's own sums, which merge then adds into the fields in thread order: a given thread
// count gives the same deposit in every run.
class LoneDepositors {
 public:
  // Outside the parallel region, before each mark: a new call number, so that what earlier
  // calls recorded counts as unreached without clearing every slot, for a deposit from `from`.
  void start_call(DepositGrids from);

  // Inside the parallel region, on every thread of it: the records of the calling thread's
  // grids of the level, the numbers of the shared grids, the lone marks and
  // the tagged block table.
  void mark(int ilevel);

  // Where another thread may deposit too while a batch of the calling thread's grids
  // ind_grid(1..ng) is deposited: nowhere when every grid of the batch is lone, else in the
  // target grids that other threads' deposit grids reach as well.
  DepositSharing sharing(const BatchVector<std::int32_t>& ind_grid, int ng);

  // Inside the parallel region, after every thread's deposit of the call: the calling thread's
  // block of the shared grids takes every thread's sums of them, in thread order, and leaves
  // the sums cleared.
  void merge(int ilevel);

 private:
  // What a call records of a grid: below call_ nothing (unreached), call_ itself several
  // threads, call_ + 1 + t thread t alone.
  std::uint64_t thread_mark(int t) const { return call_ + 1 + static_cast<std::uint64_t>(t); }

  // Up to nvector grids the calling thread deposits from.
  struct GridBlock {
    BatchVector<std::int32_t> ind_grid;
    int n = 0;
  };

  // What each thread keeps, so that it is not allocated again: its blocks of grids and the
  // child grids of their father blocks (the deposit's block table), the shared grids it
  // numbers, its sums of the shared grids (of which a call touches the places of the numbers
  // it uses alone) and the stamps of those numbers; `tagged` when its shared grids are tagged
  // in the table and summed (else they take compare-and-swap).
  struct PerThread {
    std::vector<GridBlock> blocks;
    std::vector<BlockSons> sons;
    std::vector<std::int32_t> numbered;
    ReservedZeros place;
    std::vector<std::uint64_t> used;
    ThreadCellSums sums;
    bool tagged = false;
  };

  std::size_t shared_count() const {
    std::size_t n = 0;
    for (const PerThread& t : threads_) n += t.numbered.size();
    return n;
  }

  // The child grids `sons` of n father blocks are reached by the deposit grids of thread t:
  // each becomes reached by that thread or, when another thread's grids reach it too, by
  // several threads; the thread that makes it shared lists it for numbering. What the loop
  // reads of the records is held in locals, since the list's growth could alias them.
  void reach(const BlockSons& sons, int n, int t);

  std::uint64_t call_ = 0;
  DepositGrids from_ = DepositGrids::particle_grids;
  std::vector<std::uint64_t> reached_by_;
  std::vector<std::int8_t> block_lone_;
  std::vector<std::int32_t> number_;       // per grid slot: the number of a shared grid
  std::vector<std::int32_t> shared_grid_;  // per number: the shared grid's slot
  std::vector<std::int32_t> son_at_;       // per grid slot: its entry in its thread's block table
  std::vector<PerThread> threads_;
};

}  // namespace orvane
