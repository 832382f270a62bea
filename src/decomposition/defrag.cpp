// Compaction of the grid slots: the grids in use are renumbered 1..N in list order and every
// per-grid and per-cell table of the mesh, and every carried array, moves with them.
//
// Scratch: new_cpu_map(1..imax) holds the map from old to new slot, flag2 and cell_key stage the
// integer and real values of one column at a time (imax = the largest slot in use). The three
// arrays hold no data across the call; their scratch elements are cleared at the end, so that free
// slots hold zeros as grid creation expects.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/load_balance.hpp"

namespace orvane {

namespace {

// A list of grids in compaction order with the new slot of its first grid minus one.
struct PlacedList {
  const Communicator* list;
  std::int32_t offset;
  int level;
  int icpu;  // 1..ncpu: a process's list; ncpu+1..: boundary region icpu-ncpu
};

std::vector<PlacedList> lists_in_order() {
  std::vector<PlacedList> order;
  std::int32_t t = 0;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int icpu = 1; icpu <= ncpu + nboundary; ++icpu) {
      const Communicator& c = icpu == myid   ? active(l)
                              : icpu <= ncpu ? reception(icpu, l)
                                             : bnd_grids(icpu - ncpu, l);
      order.push_back({&c, t, l, icpu});
      t += c.ngrid;
    }
  return order;
}

// 1-based view of a staging array.
template <typename T>
struct Stage {
  T* base;  // element 1
  T& operator[](std::int64_t j) const { return base[j - 1]; }
};

// The old slot of every new slot: old_slot[t] for t = 1..n, zero for n < t <= imax (slot 0 unused).
std::vector<std::int32_t> old_slots(const std::vector<PlacedList>& order, std::int32_t imax) {
  std::vector<std::int32_t> old_slot(static_cast<std::size_t>(imax) + 1, 0);
  for (const PlacedList& p : order) {
    const Communicator& c = *p.list;
    for (std::int32_t i = 1; i <= c.ngrid; ++i) old_slot[p.offset + i] = c.igrid(i);
  }
  return old_slot;
}

// Columns 1..ncol of one array, in one parallel region: for each column, stage the transformed
// old value of the grid moving into every new slot 1..imax (zero past the last grid), then copy
// the staged slots back. One barrier a column keeps the copy-back after every read of the old
// column; the next column's staging needs none, since each thread stages the same slots it has
// copied back (static schedule over the same range) and the columns are distinct memory.
// column(col) returns the column's reader (old slot -> value) and writer (new slot, value), which
// hold the column's offsets as constants of the loops.
template <typename T, typename Column>
void permute(const std::vector<std::int32_t>& old_slot, Stage<T> stage, int ncol, Column column) {
  const std::int32_t imax = static_cast<std::int32_t>(old_slot.size()) - 1;
#pragma omp parallel
  for (int col = 1; col <= ncol; ++col) {
    const auto [old_value, store] = column(col);
#pragma omp for schedule(static)
    for (std::int32_t j = 1; j <= imax; ++j) stage[j] = old_slot[j] == 0 ? T() : old_value(old_slot[j]);
#pragma omp for schedule(static) nowait
    for (std::int32_t j = 1; j <= imax; ++j) store(j, stage[j]);
  }
}

// A column's reader and writer.
template <typename Old, typename Store>
std::pair<Old, Store> reader_writer(Old old_value, Store store) {
  return {old_value, store};
}

// A cell index after renumbering: base cells (and 0) keep theirs.
inline std::int32_t renumbered_cell(std::int32_t c) {
  if (c <= ncoarse) return c;
  const std::int32_t ind = (c - ncoarse - 1) / ngridmax + 1;
  const std::int32_t k = c - ncoarse - (ind - 1) * ngridmax;
  return ncoarse + (ind - 1) * ngridmax + new_cpu_map(k);
}

// The offset of cell position ind (1..twotondim) in a per-cell table.
inline std::int64_t cell_shift(int ind) {
  return std::int64_t{ncoarse} + std::int64_t{ind - 1} * ngridmax;
}

// Every column of a carried array, per grid slot or per cell position (column by column, the
// positions of each column in order).
void permute_carried(const std::vector<std::int32_t>& old_slot, const CarriedArray& e,
                     Stage<std::int32_t> istage, Stage<double> rstage) {
  if (e.fill_step != nullptr) return;
  const int npos = e.per_grid ? 1 : twotondim;
  const bool per_grid = e.per_grid;
  // Column k of the pass (1..columns*npos): array column (k-1)/npos+1 at position (k-1)%npos+1.
  const auto shift = [npos, per_grid](int k) { return per_grid ? 0 : cell_shift((k - 1) % npos + 1); };
  const int ncol = e.columns() * npos;
  if (e.int1 != nullptr) {
    FArray<std::int32_t, 1>& a = *e.int1;
    permute(old_slot, istage, ncol, [&](int k) {
      const std::int64_t s = shift(k);
      return reader_writer([&a, s](std::int32_t g) { return a(s + g); },
                           [&a, s](std::int32_t j, std::int32_t v) { a(s + j) = v; });
    });
  } else if (e.real1 != nullptr) {
    FArray<double, 1>& a = *e.real1;
    permute(old_slot, rstage, ncol, [&](int k) {
      const std::int64_t s = shift(k);
      return reader_writer([&a, s](std::int32_t g) { return a(s + g); },
                           [&a, s](std::int32_t j, double v) { a(s + j) = v; });
    });
  } else {
    FArray<double, 2>& a = *e.real2;
    permute(old_slot, rstage, ncol, [&](int k) {
      const std::int64_t s = shift(k);
      const int c = (k - 1) / npos + 1;
      return reader_writer([&a, s, c](std::int32_t g) { return a(s + g, c); },
                           [&a, s, c](std::int32_t j, double v) { a(s + j, c) = v; });
    });
  }
}

}  // namespace

void defrag() {
  if (verbose) std::printf(" Defragmenting main memory...\n");
  const std::vector<PlacedList> order = lists_in_order();

  // Numbering: the i-th grid of a list gets slot offset + i.
  std::int32_t imax = 0;
  for (const PlacedList& p : order) {
    const Communicator& c = *p.list;
    for (std::int32_t i = 1; i <= c.ngrid; ++i) {
      new_cpu_map(c.igrid(i)) = p.offset + i;
      imax = std::max(imax, c.igrid(i));
    }
  }
  const std::int32_t n = order.empty() ? 0 : order.back().offset + order.back().list->ngrid;

  const Stage<std::int32_t> istage{&flag2(1)};
  const Stage<double> rstage{&cell_key(1)};
  if (imax > 0) {
    const std::vector<std::int32_t> old_slot = old_slots(order, imax);
    permute(old_slot, istage, 1, [](int) {
      return reader_writer([](std::int32_t g) { return renumbered_cell(father(g)); },
                           [](std::int32_t j, std::int32_t v) { father(j) = v; });
    });
    permute(old_slot, istage, twondim, [](int d) {
      return reader_writer([d](std::int32_t g) { return renumbered_cell(nbor(g, d)); },
                           [d](std::int32_t j, std::int32_t v) { nbor(j, d) = v; });
    });
    permute(old_slot, rstage, 3, [](int k) {
      return reader_writer([k](std::int32_t g) { return xg(g, k); },
                           [k](std::int32_t j, double v) { xg(j, k) = v; });
    });
    for (const CarriedArray& e : carried_arrays)
      if (e.per_grid) permute_carried(old_slot, e, istage, rstage);

    // The children of the base cells move with the level-1 grids too.
    for (std::int32_t c = 1; c <= ncoarse; ++c)
      if (son(c) > 0) son(c) = new_cpu_map(son(c));
    permute(old_slot, istage, twotondim, [](int ind) {
      const std::int64_t s = cell_shift(ind);
      return reader_writer(
          [s](std::int32_t g) {
            const std::int32_t child = son(s + g);
            return child == 0 ? 0 : new_cpu_map(child);
          },
          [s](std::int32_t j, std::int32_t v) { son(s + j) = v; });
    });
    permute(old_slot, istage, twotondim, [](int ind) {
      const std::int64_t s = cell_shift(ind);
      return reader_writer([s](std::int32_t g) { return cpu_map(s + g); },
                           [s](std::int32_t j, std::int32_t v) { cpu_map(s + j) = v; });
    });
    permute(old_slot, istage, twotondim, [](int ind) {
      const std::int64_t s = cell_shift(ind);
      return reader_writer([s](std::int32_t g) { return flag1(s + g); },
                           [s](std::int32_t j, std::int32_t v) { flag1(s + j) = v; });
    });
    for (const CarriedArray& e : carried_arrays)
      if (!e.per_grid) permute_carried(old_slot, e, istage, rstage);
  }

  // Relink every list as the run of its new slots, and the free list as slots n+1..ngridmax in
  // order (empty when every slot holds a grid); the ends of each run are set here, its inner
  // links in one parallel region below.
  for (const PlacedList& p : order) {
    const std::int32_t t = p.offset, m = p.list->ngrid;
    if (m == 0) continue;
    if (p.icpu <= ncpu) {
      level_head(p.icpu, p.level) = t + 1;
      level_tail(p.icpu, p.level) = t + m;
    } else {
      bnd_head(p.icpu - ncpu, p.level) = t + 1;
      bnd_tail(p.icpu - ncpu, p.level) = t + m;
    }
    grid_prev(t + 1) = 0;
    grid_next(t + m) = 0;
  }
  free_count = ngridmax - n;
  ngrid_in_use = n;
  if (n < ngridmax) {
    free_head = n + 1;
    free_tail = ngridmax;
    grid_prev(n + 1) = 0;
    grid_next(ngridmax) = 0;
  } else {
    free_head = 0;
    free_tail = 0;
  }
  // Runs of slots t+1..t+m linked in order: every non-empty list, then the free slots.
  std::vector<std::pair<std::int32_t, std::int32_t>> runs;
  for (const PlacedList& p : order)
    if (p.list->ngrid > 0) runs.emplace_back(p.offset, p.list->ngrid);
  if (n < ngridmax) runs.emplace_back(n, ngridmax - n);

  // The scratch is cleared too: the slot map, and the flags and new owners of the slots freed here.
#pragma omp parallel
  {
    for (const auto& [t, m] : runs) {
#pragma omp for schedule(static) nowait
      for (std::int32_t k = 1; k <= m - 1; ++k) {
        grid_next(t + k) = t + k + 1;
        grid_prev(t + k + 1) = t + k;
      }
    }
    // The slot map and the owners of freed cells can share elements: a barrier between the two.
#pragma omp for schedule(static)
    for (std::int32_t j = 1; j <= imax; ++j) new_cpu_map(j) = 0;
    for (int ind = 1; ind <= twotondim; ++ind) {
#pragma omp for schedule(static) nowait
      for (std::int32_t k = n + 1; k <= imax; ++k) {
        flag2(cell_shift(ind) + k) = 0;
        new_cpu_map(cell_shift(ind) + k) = 0;
      }
    }
  }

  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
}

}  // namespace orvane
