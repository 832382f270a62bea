#include "pm/rho_fine.hpp"

#include <mpi.h>
#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_batches.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/gas_particles.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/quist_parameters.hpp"
#include "hydro/thread_blocks.hpp"
#include "pm/cell_deposit.hpp"
#include "pm/cloud_geometry.hpp"
#include "pm/particle_batches.hpp"
#include "pm/particle_deposit.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/gravity_fields.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// 1 on a level whose rho holds exactly the gas deposit of the last multipole pass: a call at
// sub-step 1 above levelmin builds on it instead of making a pass of its own.
FixedArray<std::int8_t, MAXLEVEL> gas_deposit_fresh(0);

// visit(cell) for the 8 cells of every grid of a list, in a parallel loop over its batches.
template <typename Visit>
void for_list_cells(const Communicator& list, Visit visit) {
  for_each_batch(list, [&](const BatchVector<std::int32_t>& ind_grid, int n) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= n; ++i) visit(cell_index(ind, ind_grid(i)));
  });
}

// The chosen fields of the ghost grids of the level set to zero.
void clear_ghosts(int ilevel, bool clear_rho, bool clear_phi, bool clear_coarse) {
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    for_list_cells(reception(icpu, ilevel), [&](std::int32_t c) {
      if (clear_rho) rho(c) = 0.0;
      if (clear_phi) phi(c) = 0.0;
      if (clear_coarse) coarse_rho(c) = 0.0;
    });
}

// body(sums) on every thread of one parallel region, each thread with moment sums of its own
// that start from 0 and sit alone on their cache line (threads adding to neighbouring sums
// would fight over the line); at levelmin they are added to multipole in thread order, so that
// a given thread count gives the same multipole in every run.
template <typename Body>
void with_thread_sums(int ilevel, Body body) {
  struct alignas(64) Sums {
    FixedArray<double, 4> s = FixedArray<double, 4>(0.0);
  };
  std::vector<Sums> partial(static_cast<std::size_t>(threads_available()));
#pragma omp parallel
  body(partial[static_cast<std::size_t>(thread_number())].s);
  if (ilevel == levelmin)
    for (const Sums& p : partial)
      for (int k = 1; k <= 4; ++k) multipole(k) += p.s(k);
}

// `count` doubles, zero until written, whose pages take memory only once written: a thread's
// sums of shared grids span every slot number but a call writes few of them.
class ReservedZeros {
 public:
  ReservedZeros() = default;
  ReservedZeros(const ReservedZeros&) = delete;
  ReservedZeros& operator=(const ReservedZeros&) = delete;
  ReservedZeros(ReservedZeros&& other) noexcept : at_(other.at_), count_(other.count_) {
    other.at_ = nullptr;
    other.count_ = 0;
  }
  ~ReservedZeros() { release(); }

  // Whether it holds exactly `count` doubles, all zero unless written since; a new count
  // starts from zeros. False when the address space cannot be had.
  bool hold(std::size_t count) {
    if (count == count_ && at_ != nullptr) return true;
    release();
    void* at = mmap(nullptr, count * sizeof(double), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return false;
    at_ = static_cast<double*>(at);
    count_ = count;
    return true;
  }
  double* data() const { return at_; }

 private:
  void release() {
    if (at_ != nullptr) munmap(at_, count_ * sizeof(double));
    at_ = nullptr;
    count_ = 0;
  }
  double* at_ = nullptr;
  std::size_t count_ = 0;
};

// Per grid slot, whether the deposits of the grid's particles can reach only cells into which
// no other thread deposits, so that plain additions are safe. Each thread takes its block of
// every deposit list (as the deposit does); a grid's particles reach the cells of the child
// grids of its father block. One pass records for every grid which thread's particle grids
// reach it (one thread, or several) and numbers the grids reached by several threads (shared
// grids); a second pass over the same father blocks, kept from the first, marks the grids whose
// reached grids are reached by the calling thread alone and tags the shared grids in the kept
// block table, which the deposit then takes instead of looking the blocks up again. mark runs
// inside a parallel region (two barriers), after start_call outside it; the calling thread
// reads the marks and the table of its own grids, and a batch that is not lone adds what falls
// in shared grids into the thread's own sums, which merge then adds into the fields in thread
// order: a given thread count gives the same deposit in every run.
class LoneDepositors {
 public:
  // Outside the parallel region, before each mark: a new call number, so that what earlier
  // calls recorded counts as unreached without clearing every slot.
  void start_call() {
    const std::size_t slots = static_cast<std::size_t>(ngridmax) + 1;
    reached_by_.resize(slots, 0);
    block_lone_.resize(slots);
    number_.resize(slots);
    shared_grid_.resize(slots);
    son_at_.resize(slots);
    threads_.resize(static_cast<std::size_t>(threads_available()));
    for (PerThread& t : threads_) t.numbered.clear();  // a thread outside this call's team numbers none
    call_ += std::uint64_t(1) << 32;
  }

  void mark(int ilevel) {
    const int me = thread_number();
    PerThread& mine = threads_[static_cast<std::size_t>(me)];
    mine.blocks.clear();
    mine.sons.clear();
    GridBlock next;
    BlockSons sons;
    auto close_block = [&] {
      BatchVector<std::int32_t> father_cells;
      for (int i = 1; i <= next.n; ++i) {
        father_cells(i) = father(next.ind_grid(i));
        son_at_[next.ind_grid(i)] = static_cast<std::int32_t>(mine.sons.size()) * nvector + i - 1;
      }
      Cube27 block;
      get3cubefather(father_cells, block, next.n, ilevel);
      block_son_grids(block, next.n, sons);
      reach(sons, next.n, me);
      mine.blocks.push_back(next);
      mine.sons.push_back(sons);
      next.n = 0;
    };
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& list = grid_list(icpu, ilevel);
      std::int64_t first, last;
      thread_block(list.ngrid, first, last);
      for (std::int64_t i = first; i <= last; ++i) {
        const std::int32_t g = list.igrid(i);
        if (grid_part_count(g) <= 0) continue;
        next.ind_grid(++next.n) = g;
        if (next.n == nvector) close_block();
      }
    }
    if (next.n > 0) close_block();
#pragma omp barrier
    // The shared grids this thread found take the numbers after those of the threads before it.
    std::size_t offset = 0;
    for (int t = 0; t < me; ++t) offset += threads_[static_cast<std::size_t>(t)].numbered.size();
    for (std::size_t i = 0; i < mine.numbered.size(); ++i) {
      number_[static_cast<std::size_t>(mine.numbered[i])] = static_cast<std::int32_t>(offset + i);
      shared_grid_[offset + i] = mine.numbered[i];
    }
    // The numbers' stamps; the sums themselves span every slot number and stay zero between
    // calls (merge clears what it adds).
    if (mine.used.size() < shared_count()) mine.used.resize(shared_count(), 0);
    const std::size_t field = std::size_t(twotondim) * std::size_t(ngridmax);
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

  // Where another thread may deposit too while a batch of the calling thread's grids
  // ind_grid(1..ng) is deposited: nowhere when every grid of the batch is lone, else in the
  // target grids that other threads' particle grids reach as well.
  DepositSharing sharing(const BatchVector<std::int32_t>& ind_grid, int ng) {
    const int me = thread_number();
    for (int i = 1; i <= ng; ++i)
      if (!block_lone_[ind_grid(i)]) {
        PerThread& mine = threads_[static_cast<std::size_t>(me)];
        if (!mine.tagged) return DepositSharing::every();
        return DepositSharing(TaggedBlockSons{mine.sons.data(), son_at_.data()}, &mine.sums);
      }
    return DepositSharing::none();
  }

  // Inside the parallel region, after every thread's deposit of the call: the calling thread's
  // block of the shared grids takes every thread's sums of them, in thread order, and leaves
  // the sums cleared.
  void merge(int ilevel) {
#pragma omp barrier
    std::int64_t first, last;
    thread_block(static_cast<std::int64_t>(shared_count()), first, last);
    const bool coarse = ilevel == cic_levelmax;
    for (std::int64_t n = first - 1; n < last; ++n) {
      const std::int32_t g = shared_grid_[static_cast<std::size_t>(n)];
      for (PerThread& from : threads_) {
        if (from.used.size() <= static_cast<std::size_t>(n) || from.used[n] != call_) continue;
        const ThreadCellSums& s = from.sums;
        for (int ind = 1; ind <= twotondim; ++ind) {
          const std::int32_t c = cell_index(ind, g);
          const std::int64_t at = std::int64_t(ind - 1) * ngridmax + n;
          rho(c) += s.rho[at];
          phi(c) += s.phi[at];
          s.rho[at] = s.phi[at] = 0.0;
          if (coarse) {
            coarse_rho(c) += s.coarse_rho[at];
            s.coarse_rho[at] = 0.0;
          }
        }
      }
    }
  }

 private:
  // What a call records of a grid: below call_ nothing (unreached), call_ itself several
  // threads, call_ + 1 + t thread t alone.
  std::uint64_t thread_mark(int t) const { return call_ + 1 + static_cast<std::uint64_t>(t); }

  // Up to nvector grids holding particles.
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

  // The child grids `sons` of n father blocks are reached by the particle grids of thread t:
  // each becomes reached by that thread or, when another thread's grids reach it too, by
  // several threads; the thread that makes it shared lists it for numbering. What the loop
  // reads of the records is held in locals, since the list's growth could alias them.
  void reach(const BlockSons& sons, int n, int t) {
    std::uint64_t* const records = reached_by_.data();
    const std::uint64_t mine = thread_mark(t), several = call_;
    std::vector<std::int32_t>& numbered = threads_[static_cast<std::size_t>(t)].numbered;
    for (int k = 1; k <= 27; ++k)
      for (int i = 1; i <= n; ++i) {
        const std::int32_t g = sons.grid(i, k);
        if (g <= 0) continue;
        std::uint64_t seen = __atomic_load_n(&records[g], __ATOMIC_RELAXED);
        while (seen != mine && seen != several) {
          const std::uint64_t now = seen < several ? mine : several;
          if (__atomic_compare_exchange_n(&records[g], &seen, now, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            if (now == several) numbered.push_back(g);
            break;
          }
        }
      }
  }

  std::uint64_t call_ = 0;
  std::vector<std::uint64_t> reached_by_;
  std::vector<std::int8_t> block_lone_;
  std::vector<std::int32_t> number_;       // per grid slot: the number of a shared grid
  std::vector<std::int32_t> shared_grid_;  // per number: the shared grid's slot
  std::vector<std::int32_t> son_at_;       // per grid slot: its entry in its thread's block table
  std::vector<PerThread> threads_;
};

}  // namespace

void multipole_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering multipole_fine for level%s\n", fmt_i(ilevel, 2).c_str());
  const LevelGeometry geo(ilevel);
  const double dx_loc = geo.dx * geo.scale;
  for_list_cells(active(ilevel), [](std::int32_t c) {
    for (int k = 1; k <= 4; ++k) unew(c, k) = 0.0;
  });
  for_each_batch(active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
    BatchPositions xx;
    BatchVector<std::int32_t> leaf;
    BatchVector<double> dens;
    for (int ind = 1; ind <= twotondim; ++ind) {
      const double offset[3] = {(((ind - 1) & 1) - 0.5) * geo.dx, ((((ind - 1) >> 1) & 1) - 0.5) * geo.dx,
                                (((ind - 1) >> 2) - 0.5) * geo.dx};
      int nleaf = 0;
      for (int i = 1; i <= n; ++i) {
        const std::int32_t cell = cell_index(ind, ind_grid(i));
        const std::int32_t child = son(cell);
        if (child > 0) {
          // A split cell holds what its child grid holds, computed before (finest level first).
          for (int c = 1; c <= twotondim; ++c)
            for (int k = 1; k <= 4; ++k) unew(cell, k) += unew(cell_index(c, child), k);
          continue;
        }
        leaf(++nleaf) = cell;
        for (int d = 1; d <= 3; ++d)
          xx(nleaf, d) = (xg(ind_grid(i), d) + offset[d - 1] - geo.skip[d - 1]) * geo.scale;
      }
      auto add_mass = [&](int j, double m) {
        unew(leaf(j), 1) += m;
        for (int d = 1; d <= 3; ++d) unew(leaf(j), 1 + d) += m * xx(j, d);
      };
      if (hydro)
        for (int j = 1; j <= nleaf; ++j) add_mass(j, std::max(uold(leaf(j), 1), smallr) * geo.vol_loc);
      if (gravity_rho_ana_type > 0 && nleaf > 0) {
        rho_ana(xx, dens, dx_loc, nleaf);
        for (int j = 1; j <= nleaf; ++j) add_mass(j, dens(j) * geo.vol_loc);
      }
    }
  });
  for (int k = 1; k <= 4; ++k) make_virtual_fine_column(unew, k, ilevel);
}

void cic_from_multipole(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering cic_from_multipole for level%s\n", fmt_i(ilevel, 2).c_str());
  clear_ghosts(ilevel, true, false, false);
  for_list_cells(active(ilevel), [](std::int32_t c) { rho(c) = 0.0; });
  for (int ib = 1; ib <= nboundary; ++ib)
    for_list_cells(bnd_grids(ib, ilevel), [](std::int32_t c) { rho(c) = 0.0; });
  if (!hydro) return;
  // Each thread takes its own block of batches.
  with_thread_sums(ilevel, [&](FixedArray<double, 4>& sums) {
    for_thread_batches(active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
      cic_cell(ind_grid, n, ilevel, sums);
    });
  });
}

void multipole_pass(int ilevel) {
  if (ilevel == levelmin) multipole.fill(0.0);
  for (int lev = nlevelmax; lev >= ilevel; --lev) {
    if (hydro) multipole_fine(lev);
    cic_from_multipole(lev);
    make_virtual_reverse_dp(rho, lev);
    make_virtual_fine_dp(rho, lev);
    gas_deposit_fresh(lev) = 1;
  }
}

void rho_from_current_level(int ilevel) {
  // Each thread takes one contiguous block of each grid list; deposits into grids that no other
  // thread's particles can reach add into the fields directly, the others into the thread's
  // own sums, added into the fields after every thread's deposit.
  // Kept between calls, so that its per-grid marks are not allocated again at every level step.
  static LoneDepositors lone;
  if (threads_available() > 1) lone.start_call();
  with_thread_sums(ilevel, [&](FixedArray<double, 4>& sums) {
    const bool threads = thread_count() > 1;
    if (threads) lone.mark(ilevel);
    auto keep = [](std::int32_t p) { return is_not_tracer(typep(p)); };
    auto flush = [&](const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                     const BatchVector<std::int32_t>& ind_grid_part, int ng, int np) {
      cic_amr(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, sums,
              threads ? lone.sharing(ind_grid, ng) : DepositSharing::none());
    };
    ParticleBatcher<decltype(keep), decltype(flush), decltype(&fetch_for_deposit)> batcher(keep, flush,
                                                                                          fetch_for_deposit);
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& list = grid_list(icpu, ilevel);
      std::int64_t first, last;
      thread_block(list.ngrid, first, last);
      for (std::int64_t i = first; i <= last; ++i) batcher.add_grid(list.igrid(i));
      batcher.finish();
    }
    if (threads) lone.merge(ilevel);
  });
}

void rho_fine(int ilevel, int icount) {
  if (!poisson || level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering rho_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  const LevelGeometry geo(ilevel);
  const double scale = geo.scale;

  // The gas and analytic mass of this level and every finer one.
  if (gas_part_mode && amr_struct) {
    // The gas is still carried by particles: its source comes from them, on this level alone.
    if (ilevel == levelmin) multipole.fill(0.0);
    if (hydro) multipole_from_current_level(ilevel);
    cic_from_multipole(ilevel);
    make_virtual_reverse_dp(rho, ilevel);
    make_virtual_fine_dp(rho, ilevel);
    gas_deposit_fresh(ilevel) = 1;
  } else if (ilevel == levelmin || icount > 1) {
    multipole_pass(ilevel);
  }
  // Otherwise the coarser level's pass has just laid the gas into this level, which no call
  // since has touched.
  assert(gas_deposit_fresh(ilevel) == 1);
  gas_deposit_fresh(ilevel) = 0;

  // The refinement count starts from zero; below cic_levelmax the dark matter of that level is
  // handed down unchanged.
  const bool inherit = cic_levelmax > 0 && ilevel > cic_levelmax;
  for_each_batch(active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= n; ++i) {
        const std::int32_t c = cell_index(ind, ind_grid(i));
        phi(c) = 0.0;
        if (ilevel == cic_levelmax) coarse_rho(c) = 0.0;
        if (inherit) {
          coarse_rho(c) = coarse_rho(father(ind_grid(i)));
          rho(c) += coarse_rho(c);
        }
      }
  });

  // The gas mass of each cell in units of the reference mass.
  const bool marks = m_refine(ilevel) > -1.0;
  if (marks && hydro) {
    const double threshold = std::max(smallr, mass_sph / geo.vol_loc);
    for_list_cells(active(ilevel), [&](std::int32_t c) {
      if (ivar_refine <= 0 || uold(c, ivar_refine) / std::max(uold(c, 1), smallr) > var_cut_refine)
        phi(c) = rho(c) / threshold;
    });
  }

  // Ghost cells become pure accumulators of what is deposited into them from here on; their
  // owners receive it by the reverse exchange.
  clear_ghosts(ilevel, true, true, ilevel == cic_levelmax);
  if (pic) rho_from_current_level(ilevel);

  make_virtual_reverse_dp(rho, ilevel);
  make_virtual_fine_dp(rho, ilevel);
  if (ilevel == cic_levelmax) make_virtual_reverse_dp(coarse_rho, ilevel);
  if (cic_levelmax > 0 && ilevel >= cic_levelmax) make_virtual_fine_dp(coarse_rho, ilevel);
  if (marks) {
    make_virtual_reverse_dp(phi, ilevel);
    make_virtual_fine_dp(phi, ilevel);
  }

  if (ilevel == levelmin) {
    FixedArray<double, 4> total(0.0);
    MPI_Allreduce(&multipole(1), &total(1), 4, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    multipole = total;
  }
  if (nboundary == 0) {
    mean_density = multipole(1) / (scale * scale * scale);
    if (debug) std::printf(" rho_average= %s\n", free_real(mean_density).c_str());
  } else {
    mean_density = 0.0;
  }

  for (int ib = 1; ib <= nboundary; ++ib) {
    const Communicator& list = bnd_grids(ib, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i)
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t c = cell_index(ind, list.igrid(i));
        phi(c) = 0.0;
        rho(c) = 0.0;
      }
  }

  if (marks) {
    const double threshold = m_refine(ilevel);
    for_list_cells(active(ilevel), [&](std::int32_t c) { new_cpu_map(c) = phi(c) >= threshold ? 1 : 0; });
    make_virtual_fine_int(new_cpu_map, ilevel);
  }
}

}  // namespace orvane
