/*
 * Divides the box among the processes with a binary tree of walls whose axis cycles through the
 * three directions, one per level. init_bisection_sizes must come before allocate_bisection, and
 * both before build_bisection, which works level by level: it places the walls, hands each child
 * its box, process range and load, then sorts the cells into the children. A first build splits by
 * volume; an update moves walls until the cell counts per process balance, using histograms summed
 * over all processes. cmp_bisection_cpumap then walks the finished tree to find the process of a
 * point.
 */
#include "decomposition/bisection.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/ordering.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

namespace {

// Bin of a cell position p: 1 + the smallest q with p <= q * bisec_res, so that a cell is in a
// bin at or below the bin of a wall exactly when it lies at or below the wall.
std::int64_t cell_bin(double p) {
  // The division may round to a neighbouring step, so the two loops below settle q with the same
  // product bisec_res * q that defines the walls. With bisec_res = 0.25, p = 0.5 gives q = 2 and
  // bin 3, while p = 0.51 gives q = 3 and bin 4.
  double qf = std::ceil(p / bisec_res);
  // Clamped before the cast, because converting a double outside the integer's range is undefined.
  qf = std::min(std::max(qf, 0.0), static_cast<double>(bisec_nnodes_used));
  auto q = static_cast<std::int64_t>(qf);
  while (q > 0 && bisec_res * static_cast<double>(q - 1) >= p) --q;
  while (q < bisec_nnodes_used && bisec_res * static_cast<double>(q) < p) ++q;
  return q + 1;
}

// Bin of a wall w: 1 + the largest q with q * bisec_res <= w.
std::int64_t wall_bin(double w) {
  // Rounds down where cell_bin rounds up. With bisec_res = 0.25 a wall at 0.5 gets bin 3, which
  // takes in a cell at 0.5 (bin 3) and leaves out one at 0.51 (bin 4).
  double qf = std::floor(w / bisec_res);
  qf = std::min(std::max(qf, 0.0), static_cast<double>(bisec_nnodes_used));
  auto q = static_cast<std::int64_t>(qf);
  while (q < bisec_nnodes_used && bisec_res * static_cast<double>(q + 1) <= w) ++q;
  while (q > 0 && bisec_res * static_cast<double>(q) > w) --q;
  return q + 1;
}

// Cells of the k-th node of the current tree level at or below wall w.
inline std::int64_t lower_count(int k, double w) { return bisec_load_hist(k, wall_bin(w)); }

// Per-node state of one build.
struct Node {
  std::int32_t cpu_min = 0, cpu_max = 0;  // cpu_max = 0: vacant slot
  double box_lo[3] = {0, 0, 0}, box_hi[3] = {0, 0, 0};
  // Cells of all processes together; stays 0 in a build without update.
  std::int64_t load = 0;
};

void print_load_report(bool update) {
  double sum = 0, sum2 = 0;
  for (int p = 1; p <= ncpu; ++p) {
    const auto v = static_cast<double>(bisec_proc_load(p));
    sum += v;
    sum2 += v * v;
  }
  const double mean = sum / ncpu;
  // Rounding can push the variance of nearly equal loads slightly below zero, hence the max before
  // the root. Loads of 90 and 110 give mean 100, deviation 10 and an accuracy of 0.1.
  const double sd = std::sqrt(std::max(0.0, sum2 / ncpu - mean * mean));
  if (verbose && update) {
    std::printf(" Load balancing report ...\n");
    std::printf("    Average CPU load     : %.10g\n", mean);
    std::printf("    Standard deviation   : %.10g\n", sd);
    std::printf("    Balancing accuracy   : %.10g\n", mean > 0 ? sd / mean : 0.0);
    std::printf("    Requested tolerance  : %.10g\n", bisec_tol);
  }
}

// Even split of the walls of tree level l along axis d (initial build).
void place_even_walls(std::vector<Node>& node, int first, int count, int d) {
  for (int id = first; id < first + count; ++id) {
    const Node& nd = node[id];
    const int n = nd.cpu_max - nd.cpu_min + 1;
    if (nd.cpu_max == 0 || n < 2) continue;
    // An odd process count gives the upper side the extra one. For n = 3 on a box from 0 to 1 the
    // wall is (0 * 2 + 1 * 1) / 3, so one process gets a third of the width, up to rounding to the
    // grid.
    const int n_low = n / 2, n_up = n - n_low;
    const double lo = nd.box_lo[d], hi = nd.box_hi[d];
    const double wall = round_to_bisec_res((lo * n_up + hi * n_low) / n);
    // A wall rounded onto a face of the box would leave one child with no width.
    if (wall == lo || wall == hi) {
      if (myid == 1) std::printf(" Problem in bisection tree creation : insufficient resolution\n");
      clean_stop();
    }
    bisec_split_pos(id) = wall;
  }
}

// Wall search of tree level l along axis d (load-balancing build). On return, g[k] is the global
// count of the k-th node's cells at or below its final wall.
void search_walls(std::vector<Node>& node, int first, int count, int d,
                  std::vector<std::int64_t>& g) {
  const int nh = bisec_nhist;
  // Slots beyond count stay done, so the loops and the reductions can keep the fixed length nh.
  std::vector<char> done(nh + 1, 1);
  std::vector<std::int64_t> local(nh + 1, 0), global(nh + 1, 0), best_g(nh + 1, 0);
  std::vector<double> lo(nh + 1), hi(nh + 1), prev(nh + 1), best(nh + 1), best_e(nh + 1);
  std::vector<int> n_low(nh + 1, 0), n_up(nh + 1, 0);
  for (int k = 1; k <= count; ++k) {
    const Node& nd = node[first + k - 1];
    const int n = nd.cpu_max - nd.cpu_min + 1;
    done[k] = (nd.cpu_max == 0 || n < 2) ? 1 : 0;
    if (!done[k]) {
      n_low[k] = n / 2;
      n_up[k] = n - n_low[k];
    }
  }
  bool first_iteration = true;
  for (;;) {
    bool open = false;
    for (int k = 1; k <= count; ++k) open = open || !done[k];
    if (!open) break;
    // Finished nodes must add zero to the sum. Whether a node is finished follows from global
    // counts alone, so all processes make the same number of MPI_Allreduce calls.
    std::fill(local.begin(), local.end(), 0);
    if (first_iteration) {
      for (int k = 1; k <= count; ++k) {
        if (done[k]) continue;
        const int id = first + k - 1;
        const double blo = node[id].box_lo[d], bhi = node[id].box_hi[d];
        // The wall of the previous tree is the first guess; if the box has moved away from it, the
        // search starts at the middle.
        double w = bisec_split_pos(id);
        if (!(blo < w && w < bhi)) w = round_to_bisec_res((blo + bhi) / 2);
        bisec_split_pos(id) = w;
        local[k] = lower_count(k, w);
      }
      MPI_Allreduce(local.data() + 1, global.data() + 1, nh, MPI_INT64_T, MPI_SUM,
                    MPI_COMM_WORLD);
      for (int k = 1; k <= count; ++k) {
        if (done[k]) continue;
        const int id = first + k - 1;
        g[k] = global[k];
        best[k] = bisec_split_pos(id);
        best_g[k] = g[k];
        best_e[k] = std::numeric_limits<double>::max();
        lo[k] = node[id].box_lo[d];
        hi[k] = node[id].box_hi[d];
      }
      first_iteration = false;
    } else {
      for (int k = 1; k <= count; ++k) {
        if (done[k]) continue;
        const double p = prev[k], w = bisec_split_pos(first + k - 1);
        // Later passes count just the cells between the previous and the present wall, and g is
        // then corrected by that number. With g = 60 at 0.5 and 15 cells between 0.375 and 0.5,
        // moving to 0.375 gives g = 45.
        const std::int64_t a = lower_count(k, std::max(p, w)), b = lower_count(k, std::min(p, w));
        local[k] = a > b ? a - b : b - a;
      }
      MPI_Allreduce(local.data() + 1, global.data() + 1, nh, MPI_INT64_T, MPI_SUM,
                    MPI_COMM_WORLD);
      for (int k = 1; k <= count; ++k) {
        if (done[k]) continue;
        const double p = prev[k], w = bisec_split_pos(first + k - 1);
        g[k] = p >= w ? g[k] - global[k] : g[k] + global[k];
      }
    }
    for (int k = 1; k <= count; ++k) {
      if (done[k]) continue;
      const int id = first + k - 1;
      const double w = bisec_split_pos(id);
      const auto total = static_cast<double>(node[id].load);
      // Cells per process on each side, so uneven process counts compare fairly. With 100 cells,
      // one process below, two above and g = 40: a = 40, b = 30 and e = 10 / 70, about 0.14.
      const double a = static_cast<double>(g[k]) / n_low[k];
      const double b = (total - static_cast<double>(g[k])) / n_up[k];
      if (!(a + b > 0)) {
        done[k] = 1;  // no cell in the node: it keeps its wall
        continue;
      }
      const double e = std::fabs(a - b) / (a + b);
      if (e < bisec_tol) {
        done[k] = 1;
        continue;
      }
      if (e < best_e[k]) {
        best_e[k] = e;
        best[k] = w;
        best_g[k] = g[k];
      }
      // The side with more cells per process has to shrink: a heavier upper side moves the wall
      // up, so w becomes the lower end of the bracket.
      if (b >= a)
        lo[k] = w;
      else
        hi[k] = w;
      prev[k] = w;
      const double next = round_to_bisec_res((lo[k] + hi[k]) / 2);
      bisec_split_pos(id) = next;
      // Walls lie on multiples of bisec_res, so a distance under half a step means the same
      // position. A bracket from step 2 to step 3 has its middle rounded to 3, its own upper end,
      // and the search is over.
      if (std::fabs(next - hi[k]) < bisec_res / 2 || std::fabs(next - lo[k]) < bisec_res / 2) {
        // The bracket cannot be split further: the best wall seen, with its own count.
        bisec_split_pos(id) = best[k];
        // The children take their loads from g, so it must belong to the wall that is kept.
        g[k] = best_g[k];
        done[k] = 1;
      }
    }
  }
}

}  // namespace

void init_bisection_sizes() {
  // Finds the smallest depth whose 2^depth leaves hold all processes. For ncpu = 6 the depth is 3,
  // with 15 node slots and at most 8 nodes on a level.
  bisec_nlevel = 0;
  while (bisec_nlevel < 31 && (std::int64_t{1} << bisec_nlevel) < ncpu) ++bisec_nlevel;
  const bool used = ordering_is("bisection");
  if (used && bisec_nlevel > 30) {
    if (myid == 1)
      std::printf(" Error: ordering='bisection' supports at most 2^30 processes, not %d\n", ncpu);
    clean_stop();
  }
  if (used && nlevelmax > 29) {
    if (myid == 1)
      std::printf(" Error: ordering='bisection' needs levelmax <= 29, not %d\n", nlevelmax);
    clean_stop();
  }
  bisec_nnodes = static_cast<std::int32_t>((std::int64_t{1} << (bisec_nlevel + 1)) - 1);
  bisec_nhist = static_cast<std::int32_t>(std::int64_t{1} << bisec_nlevel);
  bisec_nnodes_used = nlevelmax + 1 < 63 ? std::int64_t{1} << (nlevelmax + 1)
                                         : std::numeric_limits<std::int64_t>::max();
  // Makes bisec_nnodes_used steps span one coarse cell: 16 steps for nlevelmax = 3.
  bisec_res = std::ldexp(coarse_cell_size(), -(nlevelmax + 1));
}

void allocate_bisection() {
  bisec_split_pos.allocate1({bisec_nnodes}, "bisec_split_pos");
  bisec_child.allocate1({bisec_nnodes, 2}, "bisec_child");
  bisec_leaf_cpu.allocate1({bisec_nnodes}, "bisec_leaf_cpu");
  // Zero marks the tree as not built, which cmp_bisection_cpumap tests.
  bisec_root_node = 0;
  bisec_box_min.allocate1({ncpu, 3}, "bisec_box_min");
  bisec_box_max.allocate1({ncpu, 3}, "bisec_box_max");
  bisec_box2_min.allocate1({ncpu, 3}, "bisec_box2_min");
  bisec_box2_max.allocate1({ncpu, 3}, "bisec_box2_max");
  bisec_proc_load.allocate1({ncpu}, "bisec_proc_load");
  // Positions 0 to bisec_nnodes_used make one bin more than there are steps.
  bisec_load_hist.allocate1({bisec_nhist, bisec_nnodes_used + 1}, "bisec_load_hist");
  bisec_hist_edges.allocate1({bisec_nhist + 1}, "bisec_hist_edges");
  bisec_hist_index.allocate1({bisec_nhist + 1}, "bisec_hist_index");
  bisec_cell_order.deallocate();
}

double round_to_bisec_res(double x) { return bisec_res * std::round(x / bisec_res); }

void init_bisection_histogram(const FArray<double, 2>& leaf_cells) {
  if (verbose) std::printf(" entering init_bisection_histogram\n");
  // A process without leaf cells may pass an unallocated array; it still joins the reductions with
  // zero counts.
  const auto ncell = static_cast<std::int32_t>(leaf_cells.allocated() ? leaf_cells.extent(1) : 0);
  const double scale = coarse_cell_size();
  for (std::int32_t i = 1; i <= ncell; ++i)
    for (int d = 1; d <= 3; ++d) {
      const double p = leaf_cells(i, d);
      if (!(p >= 0.0 && p <= scale)) {
        std::printf(" Error in init_bisection_histogram: leaf cell %d has coordinate %d = %g, "
                    "outside the box [0, %g]\n", i, d, p, scale);
        clean_stop();
      }
    }
  if (bisec_cell_order.size() < ncell) bisec_cell_order.allocate1({ncell}, "bisec_cell_order");
  for (std::int32_t i = 1; i <= ncell; ++i) bisec_cell_order(i) = i;
  bisec_hist_edges.fill(0);
  bisec_hist_edges(1) = 1;
  bisec_hist_edges(2) = ncell + 1;
}

void build_bisection_histogram(int lev, int dir, const FArray<double, 2>& leaf_cells) {
  bisec_load_hist.fill(0);
  const std::int64_t nbins = bisec_nnodes_used + 1;
  const int nodes = 1 << lev;
  for (int k = 1; k <= nodes; ++k)
    for (std::int32_t i = bisec_hist_edges(k); i < bisec_hist_edges(k + 1); ++i)
      bisec_load_hist(k, cell_bin(leaf_cells(bisec_cell_order(i), dir))) += 1;
  // The running sum turns each bin into the count at or below it, so 3, 0, 2 becomes 3, 3, 5 and
  // the last bin holds the node's local total.
  for (int k = 1; k <= nodes; ++k)
    for (std::int64_t b = 2; b <= nbins; ++b) bisec_load_hist(k, b) += bisec_load_hist(k, b - 1);
}

void splitsort_bisection_histogram(int lev, int dir, const FArray<double, 1>& walls,
                                   const FArray<double, 2>& leaf_cells) {
  if (verbose) std::printf(" entering splitsort_bisection_histogram\n");
  bisec_hist_index.fill(0);
  const int nodes = 1 << lev;
  for (int k = 1; k <= nodes; ++k) {
    const std::int32_t s = bisec_hist_edges(k), e = bisec_hist_edges(k + 1);
    std::int32_t i = s, j = e - 1;
    // Cells above the wall go to the upper part; a cell on the wall stays below, as the lookup
    // and the lower-side count have it.
    while (i <= j) {
      if (leaf_cells(bisec_cell_order(i), dir) > walls(k)) {
        // The cell swapped in from the end has not been tested yet, so i stays where it is.
        std::swap(bisec_cell_order(i), bisec_cell_order(j));
        --j;
      } else {
        ++i;
      }
    }
    // Node k becomes nodes 2k - 1 and 2k of the next level, split at i, the first cell above the
    // wall. The new edges go to a second array because the old ones are still needed for the
    // following k.
    bisec_hist_index(2 * k - 1) = s;
    bisec_hist_index(2 * k) = i;
    bisec_hist_index(2 * k + 1) = e;
  }
  for (int k = 1; k <= bisec_nhist + 1; ++k) bisec_hist_edges(k) = bisec_hist_index(k);
}

void build_bisection(bool update, const FArray<double, 2>& leaf_cells) {
  if (verbose) std::printf(" entering build_bisection with update = %s\n", update ? "T" : "F");
  const double scale = coarse_cell_size();
  // Nodes are numbered as in a heap: level l starts at 2^l, and node id has children 2 id and 2 id
  // + 1.
  bisec_root_node = 1;
  bisec_child.fill(0);
  std::vector<Node> node(bisec_nnodes + 1);
  node[1].cpu_min = 1;
  node[1].cpu_max = ncpu;
  for (int d = 0; d < 3; ++d) {
    node[1].box_lo[d] = 0.0;
    node[1].box_hi[d] = scale;
  }
  if (update) {
    init_bisection_histogram(leaf_cells);
    build_bisection_histogram(0, 1, leaf_cells);
    const std::int64_t local = bisec_load_hist(1, bisec_nnodes_used + 1);
    MPI_Allreduce(&local, &node[1].load, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  }
  std::vector<std::int64_t> g(bisec_nhist + 1, 0);
  FArray<double, 1> walls;
  walls.allocate1({bisec_nhist}, "walls");
  int dir = 1;
  for (int l = 0;; ++l) {
    const int first = 1 << l, count = 1 << l;
    // Needs the cell order and edges left by the split of the level above, along the axis of this
    // level. Level 0 was counted before the loop.
    if (update && l > 0 && l < bisec_nlevel) build_bisection_histogram(l, dir, leaf_cells);
    std::fill(g.begin(), g.end(), 0);
    if (l != bisec_nlevel) {
      if (update)
        search_walls(node, first, count, dir - 1, g);
      else
        place_even_walls(node, first, count, dir - 1);
    }
    // Children.
    walls.fill(0.0);
    for (int k = 1; k <= count; ++k) {
      const int id = first + k - 1;
      Node& nd = node[id];
      if (nd.cpu_max == 0) continue;
      // A leaf can lie above the last level. With ncpu = 3 the root gives process 1 to node 2, a
      // leaf at level 1, and processes 2 and 3 to node 3, which splits again; slots 4 and 5 stay
      // vacant.
      if (nd.cpu_min == nd.cpu_max) {
        const int p = nd.cpu_min;
        bisec_leaf_cpu(id) = p;
        // An update writes the second set of boxes, so those of the first build remain unchanged.
        FArray<double, 2>& bmin = update ? bisec_box2_min : bisec_box_min;
        FArray<double, 2>& bmax = update ? bisec_box2_max : bisec_box_max;
        for (int d = 1; d <= 3; ++d) {
          bmin(p, d) = nd.box_lo[d - 1];
          bmax(p, d) = nd.box_hi[d - 1];
        }
        bisec_proc_load(p) = nd.load;
        bisec_child(id, 1) = 0;
        bisec_child(id, 2) = 0;
        continue;
      }
      const double wall = bisec_split_pos(id);
      const int n = nd.cpu_max - nd.cpu_min + 1, n_low = n / 2;
      bisec_child(id, 1) = 2 * id;
      bisec_child(id, 2) = 2 * id + 1;
      Node& low = node[2 * id];
      Node& up = node[2 * id + 1];
      // Both children start as copies of the parent; only the face at the wall, the process range
      // and the load then differ.
      low = nd;
      up = nd;
      low.box_hi[dir - 1] = wall;
      up.box_lo[dir - 1] = wall;
      low.cpu_max = nd.cpu_min + n_low - 1;
      up.cpu_min = nd.cpu_min + n_low;
      // g holds the global count below the wall, so the children's loads need no further
      // reduction.
      low.load = update ? g[k] : 0;
      up.load = update ? nd.load - g[k] : 0;
      walls(k) = wall;
    }
    if (l == bisec_nlevel) break;
    // Must run before the axis changes, since the cells are parted along the axis of these walls.
    if (update) splitsort_bisection_histogram(l, dir, walls, leaf_cells);
    dir = dir % 3 + 1;
  }
  print_load_report(update);
  if (verbose) std::printf(" done with build_bisection\n");
}

void build_bisection(bool update) { build_bisection(update, FArray<double, 2>()); }

void cmp_bisection_cpumap(const FArray<double, 2>& x, FArray<std::int32_t, 1>& c, int n) {
  if (bisec_root_node < 1) {
    std::printf(" Error: the bisection tree is used before it is built\n");
    clean_stop();
  }
  const std::int32_t root = bisec_root_node;
  if (bisec_child(root, 1) <= 0) {
    for (int i = 1; i <= n; ++i) c(i) = bisec_leaf_cpu(root);
    return;
  }
  for (int i = 1; i <= n; ++i) {
    std::int32_t id = root;
    // Each descent restarts at axis 1 and cycles as the build did; otherwise walls would be
    // compared with the wrong coordinate.
    int axis = 1;
    while (bisec_child(id, 1) > 0) {
      // A point exactly on a wall goes to the lower child, in agreement with the cell counts and
      // the sort.
      id = bisec_split_pos(id) >= x(i, axis) ? bisec_child(id, 1) : bisec_child(id, 2);
      axis = axis % 3 + 1;
    }
    c(i) = bisec_leaf_cpu(id);
  }
}

}  // namespace orvane
