// Load balancing and compaction on several processes: the cuts of the new decomposition, the
// hand-over of a mesh to its new owners with every carried array, the compaction of the slots,
// and the balance reached.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/load_balance.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane::test {
namespace {

// ---- Cuts of the new decomposition ------------------------------------------------------------

struct CutCell {
  double key;
  std::int64_t cost;
};

struct CutCase {
  const char* name;
  // The cells of domain d (1..P) of P domains.
  std::function<std::vector<CutCell>(int d, int P)> cells;
  // The expected bound j (1..P-1).
  std::function<double(int j, int P)> bound;
};

const CutCase cut_cases[] = {
    {"equal domains: the cut lands on the first cell of the next domain with a cost",
     [](int d, int) {
       return std::vector<CutCell>{{10.0 * d + 1, 0}, {10.0 * d + 2, 0}, {10.0 * d + 3, 40}, {10.0 * d + 4, 60}};
     },
     [](int j, int) { return 10.0 * (j + 1) + 3; }},
    {"costs beyond 32 bits (cells 20 levels below levelmin) are summed exactly",
     [](int d, int) {
       const std::int64_t w = std::int64_t{80} << 20;
       return std::vector<CutCell>{{10.0 * d + 1, 0}, {10.0 * d + 2, 31 * w}, {10.0 * d + 3, 33 * w}, {10.0 * d + 4, 1}};
     },
     [](int j, int) { return 10.0 * (j + 1) + 2; }},
    {"a running total equal to the target does not cut",
     [](int d, int) { return std::vector<CutCell>{{10.0 * d + 1, 50}, {10.0 * d + 2, 50}}; },
     [](int j, int) { return 10.0 * (j + 1) + 1; }},
    {"a cell above the average sets one cut, the next cut falls on the next cell; empty domains cut nothing",
     [](int d, int P) {
       std::vector<CutCell> v;
       if (d == 1)
         for (int i = 0; i < P; ++i) v.push_back({11.0 + i, i == 0 ? 100 * P - (P - 1) : 1});
       return v;
     },
     [](int j, int) { return 11.0 + j; }},
    {"targets a domain passes after its last cut are cut at its last cell (bounds never decrease)",
     [](int d, int P) { return std::vector<CutCell>{{10.0 * d + 1, d == 1 ? 50 * P + 50 : 50}}; },
     [](int j, int P) {
       // The first domain whose cumulative cost exceeds the target 100 j.
       for (int d = 1; d <= P; ++d)
         if (50 * P + 50 + 50 * (d - 1) > 100 * j) return 10.0 * d + 1;
       return -1.0;
     }},
};

TEST(CutDomains, ExamplesOnEveryProcessCount) {
  overload = 1;
  ndomain = ncpu;
  key_all_min = 0.0;
  key_all_max = 1000.0;
  bound_key.allocate({0}, {ndomain}, "bound_key");
  FArray<double, 1> bounds;
  bounds.allocate({0}, {ndomain}, "bounds");
  for (const CutCase& c : cut_cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CutCell> mine = c.cells(myid, ncpu);
    std::vector<double> key;
    std::vector<std::int64_t> cost;
    for (const CutCell& cell : mine) key.push_back(cell.key), cost.push_back(cell.cost);
    const std::int32_t count = static_cast<std::int32_t>(mine.size());
    cut_domains(key.data(), cost.data(), &count, bounds);
    EXPECT_EQ(bounds(0), key_all_min);
    EXPECT_EQ(bounds(ndomain), key_all_max);
    for (int j = 1; j < ndomain; ++j) EXPECT_EQ(bounds(j), c.bound(j, ncpu)) << "bound " << j;
    for (int j = 1; j <= ndomain; ++j) EXPECT_LE(bounds(j - 1), bounds(j));
  }
  // No cost anywhere: the decomposition stays.
  for (int d = 0; d <= ndomain; ++d) bound_key(d) = 100.0 * d;
  const std::vector<double> key{10.0 * myid};
  const std::vector<std::int64_t> cost{0};
  const std::int32_t count = 1;
  cut_domains(key.data(), cost.data(), &count, bounds);
  for (int d = 0; d <= ndomain; ++d) EXPECT_EQ(bounds(d), 100.0 * d);
}

// Two domains per process: each process walks both of its domains from their global cumulative
// costs; every domain of cost 100 starts with two free cells.
TEST(CutDomains, TwoDomainsPerProcess) {
  overload = 2;
  ndomain = 2 * ncpu;
  key_all_min = 0.0;
  key_all_max = 1000.0;
  FArray<double, 1> bounds;
  bounds.allocate({0}, {ndomain}, "bounds");
  std::vector<double> key;
  std::vector<std::int64_t> cost;
  std::vector<std::int32_t> count;
  for (int k = 1; k <= 2; ++k) {
    const int d = myid + (k - 1) * ncpu;
    for (int i = 1; i <= 4; ++i) key.push_back(10.0 * d + i), cost.push_back(i <= 2 ? 0 : 50);
    count.push_back(4);
  }
  cut_domains(key.data(), cost.data(), count.data(), bounds);
  for (int j = 1; j < ndomain; ++j) EXPECT_EQ(bounds(j), 10.0 * (j + 1) + 3) << "bound " << j;
  overload = 1;
}

// ---- A mesh handed over ----------------------------------------------------------------------

// Lattice position of a cell: (level, i, j, k) in cells of its level across the box.
std::array<long, 4> lattice(std::int32_t c) {
  int level;
  double x[3];
  cell_geometry(c, level, x);
  const double n = std::ldexp(1.0, level);
  return {level, std::lround(x[0] * n - 0.5), std::lround(x[1] * n - 0.5), std::lround(x[2] * n - 0.5)};
}

// Values of the carried test arrays: functions of the cell centre that no two cells share.
double field(const double x[3], int level, int col) {
  return std::sin(7.0 * x[0] + col) + x[1] * x[2] / 3.0 + 0.001 * level;
}
std::int32_t tag_of(const std::array<long, 4>& p) {
  return static_cast<std::int32_t>(p[0] + 16 * (p[1] + 1024 * (p[2] + 1024 * p[3])));
}
std::int32_t grid_tag(std::int32_t g) {
  return static_cast<std::int32_t>(std::lround(xg(g, 1) * 4096) + 8192 * std::lround(xg(g, 2) * 4096) +
                                   3 * std::lround(xg(g, 3) * 4096));
}

// Every listed grid, in compaction order.
template <typename Visit>
void for_listed_grids(Visit visit) {
  for (int l = 1; l <= nlevelmax; ++l)
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& c = icpu == myid ? active(l) : reception(icpu, l);
      for (std::int32_t i = 1; i <= c.ngrid; ++i) visit(c.igrid(i), l, icpu, i);
    }
}

// The fill step of the test: the levels it ran for, and the ghost cells of each that did not
// hold their values yet (the arrays registered before the step are exchanged before it runs).
std::vector<int> fill_levels;
int unfilled_ghosts = 0;
FArray<double, 1>* filled_phi = nullptr;

void record_fill(int ilevel) {
  fill_levels.push_back(ilevel);
  for (int q = 1; q <= ncpu; ++q)
    for (std::int32_t i = 1; i <= reception(q, ilevel).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, reception(q, ilevel).igrid(i));
        int level;
        double x[3];
        cell_geometry(c, level, x);
        if ((*filled_phi)(c) != field(x, level, 7)) ++unfilled_ghosts;
      }
}

struct Carried {
  FArray<double, 2> u;
  FArray<double, 1> phi;
  FArray<std::int32_t, 1> tag;
  FArray<std::int32_t, 1> gtag;
  void allocate() {
    const auto ncell = son.size();
    u.allocate1({ncell, 3}, "u", -1.0);
    phi.allocate1({ncell}, "phi", -1.0);
    tag.allocate1({ncell}, "tag", -1);
    gtag.allocate1({ngridmax}, "gtag", -1);
    carry_cell_array("u", u);
    carry_cell_array("phi", phi);
    carry_cell_array("tag", tag);
    carry_grid_array("gtag", gtag);
    filled_phi = &phi;
    fill_levels.clear();
    unfilled_ghosts = 0;
    add_fill_step("record_fill", record_fill);
  }
  ~Carried() {
    drop_carried_array(&u);
    drop_carried_array(&phi);
    drop_carried_array(&tag);
    drop_carried_array(&gtag);
    drop_carried_array(reinterpret_cast<const void*>(record_fill));
  }
  void set_cells() {
    for_listed_grids([&](std::int32_t g, int, int, int) {
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        int level;
        double x[3];
        cell_geometry(c, level, x);
        for (int col = 1; col <= 3; ++col) u(c, col) = field(x, level, col);
        phi(c) = field(x, level, 7);
        tag(c) = tag_of(lattice(c));
      }
    });
  }
  void set_grids() {
    for_listed_grids([&](std::int32_t g, int, int, int) { gtag(g) = grid_tag(g); });
  }
  // Faults of the values of every held cell (and of every listed grid with `grids`).
  std::vector<std::string> faults(bool grids) {
    std::vector<std::string> out;
    for_listed_grids([&](std::int32_t g, int, int, int) {
      if (out.size() > 10) return;
      if (grids && gtag(g) != grid_tag(g)) out.push_back("grid value of slot " + std::to_string(g));
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        int level;
        double x[3];
        cell_geometry(c, level, x);
        bool ok = phi(c) == field(x, level, 7) && tag(c) == tag_of(lattice(c));
        for (int col = 1; col <= 3; ++col) ok = ok && u(c, col) == field(x, level, col);
        if (!ok) out.push_back("process " + std::to_string(myid) + ": cell values of cell " + std::to_string(c));
      }
    });
    return out;
  }
};

// Every cell of the mesh over all processes, by position, with its owner and whether it is a
// leaf: the same list on every process.
std::vector<std::array<long, 6>> global_cells() {
  std::vector<long> mine;
  for_listed_grids([&](std::int32_t g, int, int, int) {
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, g);
      if (cpu_map(c) != myid) continue;
      const auto p = lattice(c);
      mine.insert(mine.end(), {p[0], p[1], p[2], p[3], son(c) > 0 ? 1L : 0L, long(myid)});
    }
  });
  const std::vector<long> all = gather_all(mine);
  std::vector<std::array<long, 6>> cells;
  for (std::size_t k = 0; k < all.size(); k += 6)
    cells.push_back({all[k], all[k + 1], all[k + 2], all[k + 3], all[k + 4], all[k + 5]});
  std::sort(cells.begin(), cells.end());
  return cells;
}

// The mesh without the owners.
std::vector<std::array<long, 5>> shape(const std::vector<std::array<long, 6>>& cells) {
  std::vector<std::array<long, 5>> s;
  for (const auto& c : cells) s.push_back({c[0], c[1], c[2], c[3], c[4]});
  return s;
}

// Faults of the owners: cpu_map of every held cell and every base cell is the owner of its centre.
std::vector<std::string> owner_faults() {
  std::vector<std::string> out;
  FArray<double, 2> x;
  x.allocate1({nvector, 3}, "x");
  FArray<std::int32_t, 1> owner;
  owner.allocate1({nvector}, "owner");
  const double scale = boxlen / nx;
  for (std::int32_t c = 1; c <= ncoarse; ++c) {
    x(1, 1) = ((c - 1) % nx + 0.5) * scale;
    x(1, 2) = ((c - 1) / nx % ny + 0.5) * scale;
    x(1, 3) = ((c - 1) / (nx * ny) + 0.5) * scale;
    cmp_cpumap(x, owner, 1);
    if (cpu_map(c) != owner(1)) out.push_back("owner of base cell " + std::to_string(c));
  }
  for_listed_grids([&](std::int32_t g, int l, int, int) {
    for (int ind = 1; ind <= 8; ++ind) {
      BatchVector<std::int32_t> grid;
      grid(1) = g;
      cell_centres(grid, ind, l, 1, x);
      cmp_cpumap(x, owner, 1);
      if (cpu_map(cell_index(ind, g)) != owner(1) && out.size() < 10)
        out.push_back("process " + std::to_string(myid) + ": cpu_map of cell " +
                      std::to_string(cell_index(ind, g)) + " is " + std::to_string(cpu_map(cell_index(ind, g))) +
                      ", its centre belongs to " + std::to_string(owner(1)));
    }
  });
  return out;
}

// Faults of a compact layout: every list is the run of slots after the previous one, linked in
// increasing order, and the free list is the rest.
std::vector<std::string> compact_faults() {
  std::vector<std::string> out;
  std::int32_t t = 0;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& c = icpu == myid ? active(l) : reception(icpu, l);
      for (std::int32_t i = 1; i <= c.ngrid; ++i)
        if (c.igrid(i) != t + i) {
          out.push_back("list (" + std::to_string(icpu) + "," + std::to_string(l) + ") entry " +
                        std::to_string(i) + " is slot " + std::to_string(c.igrid(i)));
          return out;
        }
      const std::int32_t n = level_count(icpu, l);
      if (n != c.ngrid) out.push_back("list length");
      if (n > 0) {
        if (level_head(icpu, l) != t + 1 || level_tail(icpu, l) != t + n) out.push_back("head or tail");
        std::int32_t g = level_head(icpu, l);
        for (std::int32_t k = 1; k <= n; ++k, g = grid_next(g))
          if (g != t + k || grid_prev(g) != (k == 1 ? 0 : t + k - 1)) {
            out.push_back("links of list (" + std::to_string(icpu) + "," + std::to_string(l) + ")");
            break;
          }
      }
      t += n;
    }
  if (ngrid_in_use != t) out.push_back("ngrid_in_use " + std::to_string(ngrid_in_use) + " != " + std::to_string(t));
  const bool full = t == ngridmax;
  if (free_count != ngridmax - t || free_head != (full ? 0 : t + 1) || free_tail != (full ? 0 : ngridmax))
    out.push_back("free list ends");
  std::int32_t g = free_head;
  for (std::int32_t k = t + 1; k <= ngridmax; ++k, g = grid_next(g))
    if (g != k || grid_prev(g) != (k == t + 1 ? 0 : k - 1)) {
      out.push_back("free list at slot " + std::to_string(k));
      break;
    }
  return out;
}

// Own grids per process: largest over mean.
double imbalance() {
  std::int64_t mine = 0, sum = 0, most = 0;
  for (int l = 1; l <= nlevelmax; ++l) mine += level_count(myid, l);
  MPI_Allreduce(&mine, &sum, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&mine, &most, 1, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
  return static_cast<double>(most) / (static_cast<double>(sum) / ncpu);
}

// Everything a compaction may change, for the bitwise comparison of two calls.
std::vector<double> layout_digest(Carried& carried) {
  std::vector<double> d;
  for (std::int32_t g = 1; g <= ngridmax; ++g) {
    d.insert(d.end(), {double(father(g)), xg(g, 1), xg(g, 2), xg(g, 3), double(grid_next(g)),
                       double(grid_prev(g)), double(carried.gtag(g))});
    for (int k = 1; k <= 6; ++k) d.push_back(nbor(g, k));
  }
  for (std::int64_t c = 1; c <= son.size(); ++c)
    d.insert(d.end(), {double(son(c)), double(cpu_map(c)), double(flag1(c)), carried.u(c, 1),
                       carried.u(c, 2), carried.u(c, 3), carried.phi(c), double(carried.tag(c))});
  for (int l = 1; l <= nlevelmax; ++l)
    for (int p = 1; p <= ncpu; ++p)
      d.insert(d.end(), {double(level_head(p, l)), double(level_tail(p, l)), double(level_count(p, l))});
  d.insert(d.end(), {double(free_head), double(free_tail), double(free_count)});
  return d;
}

struct Scenario {
  const char* ordering;
  RefineRule rule;
};

// A sphere near a corner of the box: far from the middle of the first decomposition, so that a
// few processes start with most of the grids.
RefineRule off_centre() { return sphere_rule(0.15, 0.2, 0.1, 0.08); }

// A periodic unit box of base x base x base cells.
void set_base_mesh(int base) {
  nx = ny = nz = base;
  coarse_imax = coarse_jmax = coarse_kmax = base - 1;
}

// init_amr, then refinement from the rule (box units) until the mesh stops changing: every base
// cell has a grid, cells below levelmin are refined.
void build_box_mesh(const RefineRule& rule) {
  init_amr();
  const double scale = boxlen / nx;
  for (int pass = 0; pass <= nlevelmax; ++pass) {
    for (std::int32_t c = 1; c <= ncoarse; ++c) flag1(c) = 1;
    for (int l = 1; l <= nlevelmax; ++l)
      for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, active(l).igrid(i));
          int level;
          double x[3];
          cell_geometry(c, level, x);
          flag1(c) = (l < levelmin || rule(l, x[0] * scale, x[1] * scale, x[2] * scale)) && l < nlevelmax;
        }
    refine();
  }
}

class HandOver : public testing::TestWithParam<const char*> {};

// One base cell (1 and 3 threads), and 2x2x2 base cells, whose level-1 grids are numbered anew
// by the compaction when their owners' lists interleave.
TEST_P(HandOver, SameMeshSameValuesNewOwnersCompactSlots) {
  const char* order = GetParam();
  const std::array<int, 2> runs[] = {{1, 1}, {1, 3}, {2, 2}};
  std::vector<std::array<long, 6>> one_thread_owners;
  for (const auto& [base, threads] : runs) {
    // The bisection tree covers the box of one base cell only.
    if (base > 1 && std::string(order) == "bisection") continue;
    SCOPED_TRACE(std::string(order) + ", " + std::to_string(base) + "^3 base cells, threads " +
                 std::to_string(threads));
    set_threads(threads);
    set_mesh_params(2, base == 1 ? 6 : 5, 30000, order);
    set_base_mesh(base);
    cost_weighting = false;
    bisec_tol = 0.05;
    build_box_mesh(off_centre());
    ASSERT_TRUE(all_ok(mesh_faults()));
    Carried carried;
    carried.allocate();
    carried.set_cells();
    const auto before = global_cells();
    std::vector<std::int32_t> stats_before;
    for (int l = 1; l <= nlevelmax; ++l) stats_before.push_back(level_stats(1, l));
    const double imbalance_before = imbalance();

    load_balance();
    ASSERT_TRUE(all_ok(mesh_faults()));
    ASSERT_TRUE(all_ok(owner_faults()));
    ASSERT_TRUE(all_ok(carried.faults(false)));
    std::vector<int> finest_first;
    for (int l = nlevelmax; l >= 1 && ncpu > 1; --l) finest_first.push_back(l);
    EXPECT_EQ(fill_levels, finest_first);
    EXPECT_EQ(unfilled_ghosts, 0);
    const double imbalance_after = imbalance();
    for (int l = 1; l <= nlevelmax; ++l) EXPECT_EQ(level_stats(1, l), stats_before[l - 1]) << "level " << l;
    const auto after = global_cells();
    EXPECT_EQ(shape(after), shape(before));
    // The new owners do not depend on the thread count.
    if (base == 1 && threads == 1) one_thread_owners = after;
    if (base == 1 && threads == 3) { EXPECT_TRUE(after == one_thread_owners); }
    if (myid == 1 && threads != 3)
      std::printf("[ ordering %s, %d^3 base cells, %d processes: own grids max/mean %.3f before, %.3f after ]\n",
                  order, base, ncpu, imbalance_before, imbalance_after);
    if (ncpu > 1) {
      EXPECT_LT(imbalance_after, imbalance_before);
      EXPECT_LT(imbalance_after, 1.25);
    }

    std::vector<std::int32_t> stats;
    for (int l = 1; l <= nlevelmax; ++l)
      for (int r = 1; r <= 4; ++r) stats.push_back(level_stats(r, l));
    carried.set_grids();
    defrag();
    ASSERT_TRUE(all_ok(mesh_faults()));
    ASSERT_TRUE(all_ok(compact_faults()));
    ASSERT_TRUE(all_ok(owner_faults()));
    ASSERT_TRUE(all_ok(carried.faults(true)));
    EXPECT_EQ(global_cells(), after);
    std::vector<std::int32_t> stats_after;
    for (int l = 1; l <= nlevelmax; ++l)
      for (int r = 1; r <= 4; ++r) stats_after.push_back(level_stats(r, l));
    EXPECT_EQ(stats_after, stats);

    const auto digest = layout_digest(carried);
    defrag();
    EXPECT_TRUE(layout_digest(carried) == digest) << "a second compaction moved something";
  }
}

// The mesh refined further after a load balance and a compaction is the mesh refined without.
TEST_P(HandOver, RefinementAfterwardsGivesTheSameMesh) {
  const char* order = GetParam();
  set_threads(2);
  // The old region and a second one (refinement only: the flags here have no nesting rules to
  // undo a refinement level by level).
  const RefineRule first = off_centre(), second = sphere_rule(0.6, 0.25, 0.2, 0.1);
  const RefineRule next = [=](int level, double x, double y, double z) {
    return first(level, x, y, z) || second(level, x, y, z);
  };
  set_mesh_params(2, 6, 30000, order);
  cost_weighting = true;
  bisec_tol = 0.05;
  build_mesh(next);
  const auto reference = shape(global_cells());

  set_mesh_params(2, 6, 30000, order);
  cost_weighting = true;
  bisec_tol = 0.05;
  build_mesh(off_centre());
  load_balance();
  defrag();
  for (int pass = 0; pass <= nlevelmax; ++pass) {
    flag_from_rule(next);
    refine();
  }
  ASSERT_TRUE(all_ok(mesh_faults()));
  EXPECT_EQ(shape(global_cells()), reference);
  const auto expected = expected_grids(next);
  for (int l = 1; l <= nlevelmax; ++l) EXPECT_EQ(level_stats(1, l), expected[l]) << "level " << l;
}

INSTANTIATE_TEST_SUITE_P(Orderings, HandOver, testing::Values("hilbert", "planar", "angular", "bisection"));

// A compaction with every grid slot in use leaves an empty free list and writes no link outside
// the slots (the bounds checks of the test build would stop the run). One process: the mesh is
// made to fill ngridmax exactly.
TEST(Defrag, EverySlotInUse) {
  if (ncpu > 1) GTEST_SKIP() << "the full table is built on one process";
  const RefineRule rule = sphere_rule(0.3, 0.4, 0.5, 0.1);
  set_mesh_params(2, 4, 1, "hilbert");
  std::int64_t grids = 0;
  for (std::int64_t n : expected_grids(rule)) grids += n;
  set_mesh_params(2, 4, static_cast<int>(grids) + 1, "hilbert");
  build_box_mesh(rule);
  ASSERT_EQ(free_count, 1);
  // One more grid, under a leaf cell of level 2 (every level-2 cell exists, so its neighbours do).
  std::int32_t cell = 0, grid = 0;
  for (std::int32_t i = 1; i <= active(2).ngrid && cell == 0; ++i)
    for (int ind = 1; ind <= 8 && cell == 0; ++ind)
      if (son(cell_index(ind, active(2).igrid(i))) == 0) cell = cell_index(ind, grid = active(2).igrid(i));
  ASSERT_GT(cell, 0);
  BatchVector<std::int32_t> ind_grid, ind_cell;
  ind_grid(1) = grid;
  ind_cell(1) = cell;
  make_grid_fine(ind_grid, ind_cell, (cell - ncoarse - 1) / ngridmax + 1, 3, 1, 0, false);
  ++level_stats(1, 3);
  for (int l = 3; l <= nlevelmax; ++l) build_comm(l);
  ASSERT_EQ(free_count, 0);
  defrag();
  ASSERT_TRUE(all_ok(mesh_faults()));
  ASSERT_TRUE(all_ok(compact_faults()));
  EXPECT_EQ(ngrid_in_use, ngridmax);
}

// With cost weighting every domain of the new decomposition carries the average work within the
// work of the cells that share one key: leaf cells of level l weigh 80 * 2^(l - levelmin), and
// the cut after the cell where the running total passes a target cannot split cells of equal key
// (single cells under 'hilbert', planes of cells under 'planar'). Angular key ranges overlap, so
// there a cut by upper keys is only near the average; its owners and bounds are checked alike.
TEST(NewCpuMap, WeightedCostsAreSharedOut) {
  for (const char* order : {"hilbert", "planar", "angular"}) {
    SCOPED_TRACE(order);
    set_threads(2);
    set_mesh_params(2, 6, 30000, order);
    cost_weighting = true;
    build_mesh(off_centre());
    cmp_new_cpu_map();
    // Every held cell's new owner is the new decomposition's owner of its centre.
    std::vector<double> mine;
    FArray<double, 2> x;
    x.allocate1({nvector, 3}, "x");
    FArray<std::int32_t, 1> dom;
    dom.allocate1({nvector}, "dom");
    FArray<double, 1> kmin, kmax;
    kmin.allocate1({nvector}, "kmin");
    kmax.allocate1({nvector}, "kmax");
    int wrong = 0;
    for_listed_grids([&](std::int32_t g, int l, int, int) {
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        BatchVector<std::int32_t> grid;
        grid(1) = g;
        cell_centres(grid, ind, l, 1, x);
        cmp_dommap(x, dom, 1, bound_key_new);
        if (new_cpu_map(c) != (dom(1) - 1) % ncpu + 1) ++wrong;
        cmp_minmaxorder(x, kmin, kmax, std::ldexp(boxlen, -l), 1);
        if (cpu_map(c) == myid && son(c) == 0) mine.insert(mine.end(), {double(dom(1)), double(l), kmax(1)});
      }
    });
    EXPECT_EQ(wrong, 0);
    const auto all = gather_all(mine);
    std::vector<double> work(ndomain + 1, 0.0);
    std::map<double, double> same_key;
    double total = 0;
    for (std::size_t k = 0; k < all.size(); k += 3) {
      const double w = 80.0 * std::ldexp(1.0, static_cast<int>(all[k + 1]) - levelmin);
      work[static_cast<int>(all[k])] += w;
      same_key[all[k + 2]] += w;
      total += w;
    }
    double group = 0;
    for (const auto& [key, w] : same_key) group = std::max(group, w);
    const double tolerance = std::string(order) == "angular" ? 0.25 * total / ndomain : 2 * group;
    for (int d = 1; d <= ndomain; ++d) EXPECT_NEAR(work[d], total / ndomain, tolerance) << "domain " << d;
    for (int d = 1; d <= ndomain; ++d) EXPECT_LE(bound_key_new(d - 1), bound_key_new(d));
  }
}

// Under 'bisection' the new owners come from the rebuilt tree, and the key bounds are not touched.
TEST(NewCpuMap, BisectionOwnersFollowTheNewTree) {
  set_threads(2);
  set_mesh_params(2, 6, 30000, "bisection");
  bisec_tol = 0.05;
  build_mesh(off_centre());
  cmp_new_cpu_map();
  FArray<double, 2> x;
  x.allocate1({nvector, 3}, "x");
  FArray<std::int32_t, 1> owner;
  owner.allocate1({nvector}, "owner");
  int wrong = 0;
  std::int64_t leaves = 0;
  for_listed_grids([&](std::int32_t g, int l, int, int) {
    for (int ind = 1; ind <= 8; ++ind) {
      BatchVector<std::int32_t> grid;
      grid(1) = g;
      cell_centres(grid, ind, l, 1, x);
      cmp_bisection_cpumap(x, owner, 1);
      const std::int32_t c = cell_index(ind, g);
      if (new_cpu_map(c) != owner(1)) ++wrong;
      if (cpu_map(c) == myid && son(c) == 0) ++leaves;
    }
  });
  EXPECT_EQ(wrong, 0);
  std::int64_t total = 0, counted = 0;
  MPI_Allreduce(&leaves, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  for (int p = 1; p <= ncpu; ++p) counted += bisec_proc_load(p);
  EXPECT_EQ(counted, total);
}

}  // namespace
}  // namespace orvane::test
