// Compaction of the grid slots: the grids in use are renumbered 1..N in list order and every
// per-grid and per-cell table of the mesh, and every carried array, moves with them.
//
// Scratch: new_cpu_map(1..imax) holds the map from old to new slot, flag2 and cell_key stage the
// integer and real values of one column at a time (imax = the largest slot in use). The three
// arrays hold no data across the call; their scratch elements are cleared at the end, so that free
// slots hold zeros as grid creation expects.
#include <algorithm>
#include <cstdio>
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

// One column: clear the staging elements 1..imax, gather the transformed old value of every
// listed grid g into its new slot, copy slots 1..imax back.
template <typename T, typename Old, typename Store>
void permute(const std::vector<PlacedList>& order, Stage<T> stage, std::int32_t imax, Old old_value,
             Store store) {
#pragma omp parallel for schedule(static)
  for (std::int32_t j = 1; j <= imax; ++j) stage[j] = T();
  for (const PlacedList& p : order) {
    const Communicator& c = *p.list;
#pragma omp parallel for schedule(static)
    for (std::int32_t i = 1; i <= c.ngrid; ++i) stage[p.offset + i] = old_value(c.igrid(i));
  }
#pragma omp parallel for schedule(static)
  for (std::int32_t j = 1; j <= imax; ++j) store(j, stage[j]);
}

// A cell index after renumbering: base cells (and 0) keep theirs.
inline std::int32_t renumbered_cell(std::int32_t c) {
  if (c <= ncoarse) return c;
  const std::int32_t ind = (c - ncoarse - 1) / ngridmax + 1;
  const std::int32_t k = c - ncoarse - (ind - 1) * ngridmax;
  return ncoarse + (ind - 1) * ngridmax + new_cpu_map(k);
}

// Every column of a carried array, per grid slot or per cell position.
void permute_carried(const std::vector<PlacedList>& order, const CarriedArray& e,
                     Stage<std::int32_t> istage, Stage<double> rstage, std::int32_t imax) {
  if (e.fill_step != nullptr) return;
  const int npos = e.per_grid ? 1 : twotondim;
  for (int col = 1; col <= e.columns(); ++col)
    for (int ind = 1; ind <= npos; ++ind) {
      const std::int64_t shift = e.per_grid ? 0 : std::int64_t{ncoarse} + std::int64_t{ind - 1} * ngridmax;
      if (e.int1 != nullptr) {
        FArray<std::int32_t, 1>& a = *e.int1;
        permute(order, istage, imax, [&](std::int32_t g) { return a(shift + g); },
                [&](std::int32_t j, std::int32_t v) { a(shift + j) = v; });
      } else if (e.real1 != nullptr) {
        FArray<double, 1>& a = *e.real1;
        permute(order, rstage, imax, [&](std::int32_t g) { return a(shift + g); },
                [&](std::int32_t j, double v) { a(shift + j) = v; });
      } else {
        FArray<double, 2>& a = *e.real2;
        permute(order, rstage, imax, [&](std::int32_t g) { return a(shift + g, col); },
                [&](std::int32_t j, double v) { a(shift + j, col) = v; });
      }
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
    permute(order, istage, imax, [](std::int32_t g) { return renumbered_cell(father(g)); },
            [](std::int32_t j, std::int32_t v) { father(j) = v; });
    for (int d = 1; d <= twondim; ++d)
      permute(order, istage, imax, [d](std::int32_t g) { return renumbered_cell(nbor(g, d)); },
              [d](std::int32_t j, std::int32_t v) { nbor(j, d) = v; });
    for (int k = 1; k <= 3; ++k)
      permute(order, rstage, imax, [k](std::int32_t g) { return xg(g, k); },
              [k](std::int32_t j, double v) { xg(j, k) = v; });
    for (const CarriedArray& e : carried_arrays)
      if (e.per_grid) permute_carried(order, e, istage, rstage, imax);

    // The children of the base cells move with the level-1 grids too.
    for (std::int32_t c = 1; c <= ncoarse; ++c)
      if (son(c) > 0) son(c) = new_cpu_map(son(c));
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t shift = ncoarse + (ind - 1) * ngridmax;
      permute(order, istage, imax,
              [shift](std::int32_t g) {
                const std::int32_t s = son(shift + g);
                return s == 0 ? 0 : new_cpu_map(s);
              },
              [shift](std::int32_t j, std::int32_t v) { son(shift + j) = v; });
    }
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t shift = ncoarse + (ind - 1) * ngridmax;
      permute(order, istage, imax, [shift](std::int32_t g) { return cpu_map(shift + g); },
              [shift](std::int32_t j, std::int32_t v) { cpu_map(shift + j) = v; });
    }
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t shift = ncoarse + (ind - 1) * ngridmax;
      permute(order, istage, imax, [shift](std::int32_t g) { return flag1(shift + g); },
              [shift](std::int32_t j, std::int32_t v) { flag1(shift + j) = v; });
    }
    for (const CarriedArray& e : carried_arrays)
      if (!e.per_grid) permute_carried(order, e, istage, rstage, imax);
  }

  // Relink every list as the run of its new slots.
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
#pragma omp parallel for schedule(static)
    for (std::int32_t k = 1; k <= m - 1; ++k) {
      grid_next(t + k) = t + k + 1;
      grid_prev(t + k + 1) = t + k;
    }
  }

  // The free list: slots n+1..ngridmax in order, or empty when every slot holds a grid.
  free_count = ngridmax - n;
  ngrid_in_use = n;
  if (n < ngridmax) {
    free_head = n + 1;
    free_tail = ngridmax;
    grid_prev(n + 1) = 0;
    grid_next(ngridmax) = 0;
#pragma omp parallel for schedule(static)
    for (std::int32_t k = n + 1; k <= ngridmax - 1; ++k) {
      grid_prev(k + 1) = k;
      grid_next(k) = k + 1;
    }
  } else {
    free_head = 0;
    free_tail = 0;
  }

  // Clear the scratch: the slot map, and the flags and new owners of the slots freed here.
#pragma omp parallel for schedule(static)
  for (std::int32_t j = 1; j <= imax; ++j) new_cpu_map(j) = 0;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t shift = ncoarse + (ind - 1) * ngridmax;
#pragma omp parallel for schedule(static)
    for (std::int32_t k = n + 1; k <= imax; ++k) {
      flag2(shift + k) = 0;
      new_cpu_map(shift + k) = 0;
    }
  }

  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
}

}  // namespace orvane
