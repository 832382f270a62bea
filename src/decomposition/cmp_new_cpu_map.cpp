// The new decomposition of a load balance: the work of every own leaf cell, the domain bounds
// that share it out evenly along the ordering key (or a new bisection tree), and the new owner of
// every cell held here.
#include <mpi.h>

#include <cstdio>
#include <algorithm>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/refine_utils.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/load_balance.hpp"
#include "decomposition/ordering.hpp"
#include "decomposition/quick_sort.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void fill_niter_cost() {
  // A multiplier beyond 2^40 is held there, so that the 64-bit cost sums of any mesh that fits in
  // memory stay exact; only meshes more than 40 levels deep below levelmin meet the cap.
  constexpr std::int64_t cap = std::int64_t{1} << 40;
  if (cost_weighting && nlevelmax - levelmin > 32)
    std::printf(" Warning load_balance: niter_cost may need to become a kind=8 integer\n");
  niter_cost.fill(0);
  if (levelmin < 1 || levelmin > nlevelmax) return;
  niter_cost(levelmin) = 1;
  for (int l = levelmin + 1; l <= nlevelmax; ++l) {
    const std::int64_t f = cost_weighting ? std::max<std::int64_t>(nsubcycle(l - 1), 1) : 1;
    niter_cost(l) = niter_cost(l - 1) > cap / f ? cap : niter_cost(l - 1) * f;
  }
}

// ---- Cuts -----------------------------------------------------------------------------------

void cut_domains(const double* key, const std::int64_t* cost, const std::int32_t* count,
                 FArray<double, 1>& bounds) {
  const std::int32_t nd = ndomain;
  // Domain costs: this process's domains from its cells, the others from theirs.
  std::vector<double> local(nd + 1, 0.0), dom_cost(nd + 1, 0.0);
  {
    std::int64_t p = 0;
    for (int k = 1; k <= overload; ++k) {
      std::int64_t sum = 0;
      for (std::int32_t i = 0; i < count[k - 1]; ++i) sum += cost[p++];
      local[myid + (k - 1) * ncpu] = static_cast<double>(sum);
    }
  }
  MPI_Allreduce(local.data() + 1, dom_cost.data() + 1, nd, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);

  // Cumulative costs and targets (the targets by repeated addition of the average).
  std::vector<double> c(nd + 1, 0.0), target(nd + 1, 0.0);
  for (std::int32_t d = 1; d <= nd; ++d) c[d] = c[d - 1] + dom_cost[d];
  const double average = c[nd] / nd;
  for (std::int32_t j = 1; j <= nd; ++j) target[j] = target[j - 1] + average;

  // Each process walks its own domains. A cut falls after the first cell whose running total
  // exceeds the target (strictly); a cell sets at most one cut. Targets that a domain's total
  // passes but that its walk could not cut any more (its last cells set the cuts before them)
  // are cut at the domain's last cell, so that every passed target gets a bound.
  constexpr double unset = std::numeric_limits<double>::infinity();
  std::vector<double> cut(nd + 1, unset), all_cut(nd + 1, unset);
  std::int64_t p = 0;
  for (int k = 1; k <= overload; ++k) {
    const std::int32_t d = myid + (k - 1) * ncpu;
    const std::int32_t n = count[k - 1];
    if (n == 0) continue;
    std::int32_t j = 0;
    while (j <= nd && target[j] < c[d - 1]) ++j;
    double running = c[d - 1];
    for (std::int32_t i = 0; i < n; ++i, ++p) {
      running += static_cast<double>(cost[p]);
      if (j > nd) continue;
      if (target[j] < running) cut[j] = key[p], ++j;
    }
    for (; j <= nd && target[j] < running; ++j) cut[j] = key[p - 1];
  }
  // Each bound is set by one process at most; the smallest value is taken if several did.
  MPI_Allreduce(cut.data(), all_cut.data(), nd + 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);

  if (c[nd] <= 0.0) {
    // No work anywhere: nothing to share out, the decomposition stays.
    for (std::int32_t d = 0; d <= nd; ++d) bounds(d) = bound_key(d);
    return;
  }
  bounds(0) = key_all_min;
  for (std::int32_t d = 1; d < nd; ++d) bounds(d) = all_cut[d] == unset ? bounds(d - 1) : all_cut[d];
  bounds(nd) = key_all_max;
  for (std::int32_t d = 1; d <= nd; ++d)
    if (bounds(d) < bounds(d - 1)) {
      std::printf(" Error in cmp_new_cpu_map: domain bound %d (%.17g) below bound %d (%.17g)\n", d,
                  bounds(d), d - 1, bounds(d - 1));
      clean_stop();
    }
}

// ---- Own leaf cells -------------------------------------------------------------------------

namespace {

// Own leaf cells of this process: the base cells of the box, then for every level the cells of
// the own and ghost grids held here (lists of processes 1..ncpu, batches of nvector grids, cell
// positions 1..8), each kept when this process owns it and it has no child.
struct LeafCells {
  std::vector<std::int32_t> cell;
  std::vector<std::int32_t> first;  // first[l]: first entry of level l (0 = base cells), l = 0..nlevelmax+1
};

template <typename Visit>
void for_box_cells(Visit visit) {
  for (int k = coarse_kmin; k <= coarse_kmax; ++k)
    for (int j = coarse_jmin; j <= coarse_jmax; ++j)
      for (int i = coarse_imin; i <= coarse_imax; ++i) visit(1 + i + j * nx + k * nx * ny, i, j, k);
}

LeafCells own_leaf_cells() {
  LeafCells leaves;
  leaves.cell.reserve(static_cast<std::size_t>(ncoarse) + twotondim * static_cast<std::size_t>(used_grids));
  leaves.first.assign(nlevelmax + 2, 0);
  for_box_cells([&](std::int32_t c, int, int, int) {
    if (cpu_map(c) == myid && son(c) == 0) leaves.cell.push_back(c);
  });
  for (int l = 1; l <= nlevelmax; ++l) {
    leaves.first[l] = static_cast<std::int32_t>(leaves.cell.size());
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& list = icpu == myid ? active(l) : reception(icpu, l);
      for (std::int32_t start = 1; start <= list.ngrid; start += nvector) {
        const std::int32_t n = std::min<std::int32_t>(nvector, list.ngrid - start + 1);
        for (int ind = 1; ind <= twotondim; ++ind)
          for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t c = cell_index(ind, list.igrid(start + i));
            if (cpu_map(c) == myid && son(c) == 0) leaves.cell.push_back(c);
          }
      }
    }
  }
  leaves.first[nlevelmax + 1] = static_cast<std::int32_t>(leaves.cell.size());
  return leaves;
}

// Centres (box units) of cells[0..n-1], all of level `level` (0: base cells), into x(1..n, :).
void centres_of(const std::int32_t* cells, int n, int level, FArray<double, 2>& x) {
  const double scale = coarse_cell_size();
  if (level == 0) {
    for (int i = 0; i < n; ++i) {
      const std::int32_t c = cells[i] - 1;
      const int iz = c / (nx * ny), iy = (c % (nx * ny)) / nx, ix = c % nx;
      x(i + 1, 1) = (ix + 0.5 - coarse_imin) * scale;
      x(i + 1, 2) = (iy + 0.5 - coarse_jmin) * scale;
      x(i + 1, 3) = (iz + 0.5 - coarse_kmin) * scale;
    }
    return;
  }
  const double dx = 1.0 / static_cast<double>(std::int64_t{1} << level);
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  for (int i = 0; i < n; ++i) {
    const int ind = (cells[i] - ncoarse - 1) / ngridmax + 1;
    const std::int32_t g = cells[i] - ncoarse - (ind - 1) * ngridmax;
    for (int k = 1; k <= 3; ++k) {
      const double offset = (static_cast<double>(((ind - 1) >> (k - 1)) & 1) - 0.5) * dx;
      x(i + 1, k) = (xg(g, k) + offset - skip[k - 1]) * scale;
    }
  }
}

// Runs work(first, n, level) over the leaf cells in chunks of nvector cells of one level, in a
// parallel loop per level (every chunk writes its own slots only).
template <typename Work>
void for_leaf_chunks(const LeafCells& leaves, Work work) {
  for (int l = 0; l <= nlevelmax; ++l) {
    const std::int32_t begin = leaves.first[l], end = leaves.first[l + 1];
    const std::int32_t nchunk = (end - begin + nvector - 1) / nvector;
#pragma omp parallel for schedule(static)
    for (std::int32_t b = 0; b < nchunk; ++b) {
      const std::int32_t first = begin + b * nvector;
      work(first, static_cast<int>(std::min<std::int32_t>(nvector, end - first)), l);
    }
  }
}

// Key orderings: the new bounds from the costs of the own leaf cells. The cells are sorted by
// the upper bound of their key range within each of this process's domains, the domains in
// increasing order. (With disjoint key ranges, as Hilbert and planar keys give, this is the sort
// of all the cells by key; the overlapping ranges of angular keys could otherwise mix cells of
// two domains.)
void cut_by_cost(const LeafCells& leaves) {
  const auto ncell = static_cast<std::int32_t>(leaves.cell.size());
  std::vector<std::int64_t> cost(ncell);
  std::vector<std::int32_t> domain(ncell);
  std::vector<double> key(ncell);
  const double scale = coarse_cell_size();
  for_leaf_chunks(leaves, [&](std::int32_t first, int n, int level) {
    FArray<double, 2>& x = batch_positions();
    FArray<std::int32_t, 1>& dom = batch_owners();
    OrderingKey kmin[nvector], kmax[nvector];
    centres_of(&leaves.cell[first], n, level, x);
    cmp_minmaxorder_key(x, kmin, kmax, scale / static_cast<double>(std::int64_t{1} << level), n);
    cmp_dommap(x, dom, n);
    // A leaf base cell costs nothing; a leaf cell of a grid its level's work, with one more unit
    // for every particle of its grid and the tracer term of its level.
    const FArray<std::int32_t, 1>* load = particle_balance_steps.grid_load;
    for (int i = 0; i < n; ++i) {
      key[first + i] = kmax[i].hi;
      domain[first + i] = (dom(i + 1) - 1) / ncpu;  // own domain 0..overload-1
      std::int64_t work = 0;
      if (level > 0) {
        const std::int32_t igrid = (leaves.cell[first + i] - ncoarse - 1) % ngridmax + 1;
        const std::int64_t particles = load != nullptr ? std::max((*load)(igrid), 0) : 0;
        const std::int64_t extra =
            particle_balance_steps.cell_work != nullptr ? particle_balance_steps.cell_work(level) : 0;
        work = (leaf_cell_work + particles + extra) * niter_cost(level);
      }
      cost[first + i] = work;
    }
  });

  // Group the cells by own domain (in slot order), then sort each group by key.
  std::vector<std::int32_t> count(overload, 0), start(overload + 1, 0), slot(ncell);
  for (std::int32_t s = 0; s < ncell; ++s) ++count[domain[s]];
  for (int k = 0; k < overload; ++k) start[k + 1] = start[k] + count[k];
  {
    std::vector<std::int32_t> next(start.begin(), start.end() - 1);
    for (std::int32_t s = 0; s < ncell; ++s) {
      const std::int32_t p = next[domain[s]]++;
      slot[p] = s;
      cell_key(p + 1) = key[s];
    }
  }
  std::vector<std::int64_t> sorted_cost(ncell);
  for (int k = 0; k < overload; ++k) {
    if (count[k] == 0) continue;
    quick_sort(&cell_key(start[k] + 1), &flag2(start[k] + 1), count[k]);
    for (std::int32_t p = 1; p <= count[k]; ++p)
      sorted_cost[start[k] + p - 1] = cost[slot[start[k] + flag2(start[k] + p) - 1]];
  }
  cut_domains(ncell > 0 ? &cell_key(1) : nullptr, sorted_cost.data(), count.data(), bound_key_new);
  // The sort order was scratch: free grid slots hold zeros again.
  for (std::int32_t p = 1; p <= ncell; ++p) flag2(p) = 0;
}

// 'bisection': a new tree from the centres of the own leaf cells.
void bisect(const LeafCells& leaves) {
  const auto ncell = static_cast<std::int32_t>(leaves.cell.size());
  FArray<double, 2> centres;
  if (ncell > 0) centres.allocate1({ncell, 3}, "leaf cell centres");
  for_leaf_chunks(leaves, [&](std::int32_t first, int n, int level) {
    FArray<double, 2>& x = batch_positions();
    centres_of(&leaves.cell[first], n, level, x);
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= n; ++i) centres(first + i, k) = x(i, k);
  });
  build_bisection(true, centres);
}

// Owners under the new decomposition of the n positions x(1..n, :).
void new_owners(const FArray<double, 2>& x, FArray<std::int32_t, 1>& c, int n, bool bisection) {
  if (bisection) {
    cmp_bisection_cpumap(x, c, n);
    return;
  }
  cmp_dommap(x, c, n, bound_key_new);
  for (int i = 1; i <= n; ++i) c(i) = (c(i) - 1) % ncpu + 1;
}

}  // namespace

void cmp_new_cpu_map() {
  fill_niter_cost();
  if (verbose) std::printf(" Entering cmp_new_cpu_map\n");

  const bool bisection = ordering_is("bisection");
  const LeafCells leaves = own_leaf_cells();
  if (bisection)
    bisect(leaves);
  else
    cut_by_cost(leaves);

  new_cpu_map.fill(0);
  {
    FArray<double, 2>& x = batch_positions();
    FArray<std::int32_t, 1>& c = batch_owners();
    for_box_cells([&](std::int32_t cell, int, int, int) {
      centres_of(&cell, 1, 0, x);
      new_owners(x, c, 1, bisection);
      new_cpu_map(cell) = c(1);
    });
  }
  for (int l = 1; l <= nlevelmax; ++l) {
    const Communicator& own = active(l);
    const std::int32_t nbatch = (own.ngrid + nvector - 1) / nvector;
#pragma omp parallel for schedule(static)
    for (std::int32_t b = 0; b < nbatch; ++b) {
      BatchVector<std::int32_t> ind_grid;
      const int n = static_cast<int>(std::min<std::int32_t>(nvector, own.ngrid - b * nvector));
      for (int i = 1; i <= n; ++i) ind_grid(i) = own.igrid(b * nvector + i);
      FArray<double, 2>& x = batch_positions();
      FArray<std::int32_t, 1>& c = batch_owners();
      for (int ind = 1; ind <= twotondim; ++ind) {
        cell_centres(ind_grid, ind, l, n, x);
        new_owners(x, c, n, bisection);
        for (int i = 1; i <= n; ++i) new_cpu_map(cell_index(ind, ind_grid(i))) = c(i);
      }
    }
  }
  make_virtual_coarse_int(new_cpu_map);
  for (int l = 1; l <= nlevelmax; ++l) make_virtual_fine_int(new_cpu_map, l);
}

}  // namespace orvane
