// The load-balancing bisection build on several processes: the same tree everywhere, loads that
// count exactly the cells each leaf box holds, cells on walls counted, split and looked up on
// one side.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {
namespace {

struct Cell {
  double x[3];
};

// Leaf cells of a random oct tree refined toward one corner of the box, the same on every process.
std::vector<Cell> random_leaves(unsigned seed, int levels) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Cell> leaves;
  std::function<void(int, int, int, int)> visit = [&](int level, int i, int j, int k) {
    const double dx = std::ldexp(boxlen, -level);
    const double cx = (i + 0.5) * dx, cy = (j + 0.5) * dx, cz = (k + 0.5) * dx;
    const double near = 1.0 - (cx + cy + cz) / (3 * boxlen);  // refine more near the origin
    if (level < 2 || (level < levels && u(rng) < 0.25 + 0.7 * near)) {
      for (int c = 0; c < 8; ++c)
        visit(level + 1, 2 * i + (c & 1), 2 * j + ((c >> 1) & 1), 2 * k + (c >> 2));
      return;
    }
    leaves.push_back({{cx, cy, cz}});
  };
  visit(0, 0, 0, 0);
  return leaves;
}

// This process's share of the cells (every ncpu-th cell) as the table build_bisection reads.
FArray<double, 2> own_cells(const std::vector<Cell>& all) {
  std::vector<Cell> mine;
  for (std::size_t i = myid - 1; i < all.size(); i += ncpu) mine.push_back(all[i]);
  FArray<double, 2> t;
  if (!mine.empty()) t.allocate1({static_cast<FArray<double, 2>::Index>(mine.size()), 3});
  for (std::size_t i = 0; i < mine.size(); ++i)
    for (int d = 0; d < 3; ++d) t(static_cast<int>(i) + 1, d + 1) = mine[i].x[d];
  return t;
}

template <typename T>
bool same_on_every_process(const FArray<T, 1>& a, MPI_Datatype type) {
  std::vector<T> lo(a.size()), hi(a.size());
  MPI_Allreduce(a.data(), lo.data(), static_cast<int>(a.size()), type, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(a.data(), hi.data(), static_cast<int>(a.size()), type, MPI_MAX, MPI_COMM_WORLD);
  for (std::int64_t i = 0; i < a.size(); ++i)
    if (lo[i] != a.data()[i] || hi[i] != a.data()[i]) return false;
  return true;
}

template <typename T>
bool same_on_every_process(const FArray<T, 2>& a, MPI_Datatype type) {
  FArray<T, 1> flat;
  flat.allocate1({a.size()});
  std::copy(a.data(), a.data() + a.size(), flat.data());
  return same_on_every_process(flat, type);
}

class BisectionBalance : public testing::Test {
 protected:
  void SetUp() override {
    boxlen = 1.0;
    nlevelmax = 5;
    verbose = false;
    bisec_tol = 0.05;
    ordering = "bisection";
    coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
    init_bisection_sizes();
    allocate_bisection();
    build_bisection(false);
  }
};

TEST_F(BisectionBalance, LoadsCountTheCellsOfEachLeafBox) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Cell> all = random_leaves(seed, nlevelmax);
    const FArray<double, 2> mine = own_cells(all);
    build_bisection(true, mine);

    EXPECT_TRUE(same_on_every_process(bisec_split_pos, MPI_DOUBLE));
    EXPECT_TRUE(same_on_every_process(bisec_child, MPI_INT32_T));
    EXPECT_TRUE(same_on_every_process(bisec_leaf_cpu, MPI_INT32_T));
    EXPECT_TRUE(same_on_every_process(bisec_box2_min, MPI_DOUBLE));
    EXPECT_TRUE(same_on_every_process(bisec_box2_max, MPI_DOUBLE));
    EXPECT_TRUE(same_on_every_process(bisec_proc_load, MPI_INT64_T));

    std::int64_t total = 0;
    for (int p = 1; p <= ncpu; ++p) total += bisec_proc_load(p);
    EXPECT_EQ(total, static_cast<std::int64_t>(all.size()));

    // Every cell, looked up through the tree, lies in its process's new box, and each process's
    // load is the number of cells the lookup gives it.
    std::vector<std::int64_t> count(ncpu + 1, 0);
    FArray<double, 2> x;
    x.allocate1({nvector, 3});
    FArray<std::int32_t, 1> c;
    c.allocate1({nvector});
    int on_walls = 0;
    for (const Cell& cell : all) {
      for (int d = 1; d <= 3; ++d) x(1, d) = cell.x[d - 1];
      cmp_bisection_cpumap(x, c, 1);
      const int p = c(1);
      ASSERT_GE(p, 1);
      ASSERT_LE(p, ncpu);
      ++count[p];
      for (int d = 1; d <= 3; ++d) {
        ASSERT_GE(cell.x[d - 1], bisec_box2_min(p, d));
        ASSERT_LE(cell.x[d - 1], bisec_box2_max(p, d));
      }
      // Cells on a wall of the path to their leaf.
      int node = bisec_root_node, axis = 1;
      while (bisec_child(node, 1) > 0) {
        if (cell.x[axis - 1] == bisec_split_pos(node)) ++on_walls;
        node = bisec_split_pos(node) >= cell.x[axis - 1] ? bisec_child(node, 1)
                                                          : bisec_child(node, 2);
        axis = axis % 3 + 1;
      }
    }
    for (int p = 1; p <= ncpu; ++p) EXPECT_EQ(bisec_proc_load(p), count[p]) << "process " << p;
    if (ncpu > 1) { EXPECT_GT(on_walls, 0) << "no cell on a wall: the tie rule is not exercised"; }

    // The walls share the cells out: no process carries twice the mean.
    const double mean = static_cast<double>(total) / ncpu;
    for (int p = 1; p <= ncpu; ++p) EXPECT_LT(bisec_proc_load(p), 2 * mean) << "process " << p;
  }
}

TEST_F(BisectionBalance, NoCellsKeepTheFirstWalls) {
  const double root_wall = bisec_split_pos(1);
  build_bisection(true, FArray<double, 2>());
  for (int p = 1; p <= ncpu; ++p) EXPECT_EQ(bisec_proc_load(p), 0);
  if (ncpu > 1) { EXPECT_EQ(bisec_split_pos(1), root_wall); }
  EXPECT_TRUE(same_on_every_process(bisec_split_pos, MPI_DOUBLE));
}

// Cells held by one process only: the others list nothing but take part in every reduction.
TEST_F(BisectionBalance, CellsOfOneProcessOnly) {
  const std::vector<Cell> all = random_leaves(11, nlevelmax);
  FArray<double, 2> mine;
  if (myid == ncpu) {
    mine.allocate1({static_cast<FArray<double, 2>::Index>(all.size()), 3});
    for (std::size_t i = 0; i < all.size(); ++i)
      for (int d = 0; d < 3; ++d) mine(static_cast<int>(i) + 1, d + 1) = all[i].x[d];
  }
  build_bisection(true, mine);
  std::int64_t total = 0;
  for (int p = 1; p <= ncpu; ++p) total += bisec_proc_load(p);
  EXPECT_EQ(total, static_cast<std::int64_t>(all.size()));
  EXPECT_TRUE(same_on_every_process(bisec_split_pos, MPI_DOUBLE));
  EXPECT_TRUE(same_on_every_process(bisec_proc_load, MPI_INT64_T));
}

}  // namespace
}  // namespace orvane
