// Recursive bisection without communication: sizes, the even split of the initial build, the
// tree lookup and the resolution stop.
#include "decomposition/bisection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {
namespace {

// The bisection code keeps its tree in globals, so SetUp puts the inputs back before each test. A
// test that wants another nlevelmax, boxlen or ordering sets it before the sizes are computed,
// because the wall resolution and the limits are derived from them.
class BisectionTest : public testing::Test {
 protected:
  void SetUp() override {
    myid = 1;
    boxlen = 1.0;
    nlevelmax = 3;
    verbose = false;
    ordering = "bisection";
    coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
    x.allocate1({nvector, 3}, "x");
    c.allocate1({nvector}, "c");
  }

  // The order matters: the sizes follow from ncpu, the arrays are allocated from the sizes, and
  // the build fills the arrays. The argument false asks for the initial build, which splits by
  // process count.
  void initial_tree(int processes) {
    ncpu = processes;
    init_bisection_sizes();
    allocate_bisection();
    build_bisection(false);
  }

  // Looks up a single position through the batch interface: only row 1 of x is filled and the
  // count is 1. Needs a tree from initial_tree.
  int owner_of(double px, double py, double pz) {
    x(1, 1) = px;
    x(1, 2) = py;
    x(1, 3) = pz;
    cmp_cpumap(x, c, 1);
    return c(1);
  }

  FArray<double, 2> x;
  FArray<std::int32_t, 1> c;
};

TEST_F(BisectionTest, SizesFollowTheProcessCount) {
  struct Case {
    int processes, nlevel, nnodes, nhist;
  };
  // The tree depth is the smallest n with 2^n >= processes. For 5 processes that is 3, giving 2^4
  // - 1 = 15 nodes and 2^3 = 8 histograms.
  const Case cases[] = {{1, 0, 1, 1}, {2, 1, 3, 2},   {3, 2, 7, 4},     {5, 3, 15, 8},
                        {8, 3, 15, 8}, {9, 4, 31, 16}, {128, 7, 255, 128}, {1 << 20, 20, (1 << 21) - 1, 1 << 20}};
  for (const Case& k : cases) {
    ncpu = k.processes;
    init_bisection_sizes();
    EXPECT_EQ(bisec_nlevel, k.nlevel) << k.processes;
    EXPECT_EQ(bisec_nnodes, k.nnodes) << k.processes;
    EXPECT_EQ(bisec_nhist, k.nhist) << k.processes;
  }
  // These two depend on nlevelmax and boxlen, not on the process count: 2^(3+1) = 16 lattice steps
  // across a box of length 1.
  EXPECT_EQ(bisec_nnodes_used, 16);
  EXPECT_EQ(bisec_res, 1.0 / 16);
}

TEST_F(BisectionTest, OneProcessOwnsTheWholeBox) {
  initial_tree(1);
  EXPECT_EQ(bisec_root_node, 1);
  EXPECT_EQ(bisec_child(1, 1), 0);
  EXPECT_EQ(bisec_leaf_cpu(1), 1);
  for (int d = 1; d <= 3; ++d) {
    EXPECT_EQ(bisec_box_min(1, d), 0.0);
    EXPECT_EQ(bisec_box_max(1, d), 1.0);
  }
  EXPECT_EQ(owner_of(0.1, 0.9, 0.5), 1);
  EXPECT_EQ(owner_of(1.0, 1.0, 1.0), 1);
  EXPECT_EQ(bisec_proc_load(1), 0);
}

TEST_F(BisectionTest, ThreeProcesses) {
  // Nodes are numbered as in a heap, the children of node n being 2n and 2n+1. The root gives one
  // process to node 2 and two to node 3, which splits again.
  initial_tree(3);
  EXPECT_EQ(bisec_split_pos(1), 0.3125);  // 1/3 rounded to a sixteenth
  EXPECT_EQ(bisec_child(1, 1), 2);
  EXPECT_EQ(bisec_child(1, 2), 3);
  // A leaf has child 0 and a process number; a vacant node, below a leaf, has 0 for both.
  EXPECT_EQ(bisec_child(2, 1), 0);
  EXPECT_EQ(bisec_leaf_cpu(2), 1);
  EXPECT_EQ(bisec_split_pos(3), 0.5);  // y
  EXPECT_EQ(bisec_child(3, 1), 6);
  EXPECT_EQ(bisec_child(3, 2), 7);
  EXPECT_EQ(bisec_leaf_cpu(6), 2);
  EXPECT_EQ(bisec_leaf_cpu(7), 3);
  for (int vacant : {4, 5}) {
    EXPECT_EQ(bisec_child(vacant, 1), 0);
    EXPECT_EQ(bisec_leaf_cpu(vacant), 0);
  }
  // The boxes are indexed by process, unlike the split positions, children and leaves, which are
  // indexed by node.
  EXPECT_EQ(bisec_box_max(1, 1), 0.3125);
  EXPECT_EQ(bisec_box_min(2, 1), 0.3125);
  EXPECT_EQ(bisec_box_max(2, 2), 0.5);
  EXPECT_EQ(bisec_box_min(3, 2), 0.5);
  EXPECT_EQ(bisec_box_max(3, 3), 1.0);
  // A position on a wall belongs to the lower side.
  EXPECT_EQ(owner_of(0.3125, 0.9, 0.1), 1);
  EXPECT_EQ(owner_of(0.3126, 0.5, 0.1), 2);
  EXPECT_EQ(owner_of(0.3126, 0.5001, 0.1), 3);
}

TEST_F(BisectionTest, FiveProcessesHaveLeavesOnTwoLevels) {
  initial_tree(5);
  EXPECT_EQ(bisec_nlevel, 3);
  // 2 + 3 at the root, then 1 + 1 and 1 + 2.
  EXPECT_EQ(bisec_leaf_cpu(4), 1);
  EXPECT_EQ(bisec_leaf_cpu(5), 2);
  EXPECT_EQ(bisec_leaf_cpu(6), 3);
  EXPECT_EQ(bisec_child(7, 1), 14);
  EXPECT_EQ(bisec_leaf_cpu(14), 4);
  EXPECT_EQ(bisec_leaf_cpu(15), 5);
  for (int vacant : {8, 9, 10, 11, 12, 13}) EXPECT_EQ(bisec_child(vacant, 1), 0);
  // 0.4 is the share of the lower two processes out of five; on sixteenths it becomes 6/16 =
  // 0.375.
  EXPECT_EQ(bisec_split_pos(1), round_to_bisec_res(0.4));
}

// For any process count the leaf boxes tile the box and the lookup finds the box of a position.
TEST_F(BisectionTest, LeafBoxesTileTheBox) {
  nlevelmax = 6;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int processes = 1; processes <= 24; ++processes) {
    initial_tree(processes);
    double volume = 0;
    for (int p = 1; p <= processes; ++p) {
      double v = 1;
      for (int d = 1; d <= 3; ++d) v *= bisec_box_max(p, d) - bisec_box_min(p, d);
      EXPECT_GT(v, 0.0);
      volume += v;
    }
    EXPECT_NEAR(volume, 1.0, 1e-12);
    for (int trial = 0; trial < 200; ++trial) {
      // Random positions and positions on the walls' lattice.
      double px = u(rng), py = u(rng), pz = u(rng);
      // Random reals practically never hit a wall, so every second trial is rounded to the lattice
      // the walls lie on, which exercises the tie rule.
      if (trial % 2) {
        px = round_to_bisec_res(px);
        py = round_to_bisec_res(py);
        pz = round_to_bisec_res(pz);
      }
      const int p = owner_of(px, py, pz);
      ASSERT_GE(p, 1);
      ASSERT_LE(p, processes);
      const double pos[3] = {px, py, pz};
      for (int d = 1; d <= 3; ++d) {
        ASSERT_GE(pos[d - 1], bisec_box_min(p, d));
        ASSERT_LE(pos[d - 1], bisec_box_max(p, d));
        // On a face shared with a lower neighbour the position is the lower neighbour's.
        if (pos[d - 1] == bisec_box_min(p, d)) { ASSERT_EQ(pos[d - 1], 0.0); }
      }
    }
  }
}

TEST_F(BisectionTest, WallsAreRoundedHalvesAwayFromZero) {
  nlevelmax = 1;  // bisec_res = 0.25
  ncpu = 2;
  init_bisection_sizes();
  EXPECT_EQ(round_to_bisec_res(0.125), 0.25);
  EXPECT_EQ(round_to_bisec_res(-0.125), -0.25);
  EXPECT_EQ(round_to_bisec_res(0.37), 0.25);
  EXPECT_EQ(round_to_bisec_res(0.38), 0.5);
  // The resolution is stored, not computed on demand, so a new boxlen counts only after the sizes
  // are computed again: 3/4 = 0.75, and 1.1 / 0.75 = 1.47 rounds to one step.
  boxlen = 3.0;
  init_bisection_sizes();
  EXPECT_EQ(bisec_res, 0.75);
  EXPECT_EQ(round_to_bisec_res(1.1), 0.75);
}

TEST_F(BisectionTest, InsufficientResolutionStopsTheRun) {
  nlevelmax = 1;  // walls on quarters: tree level 6 would put an x wall on a box face
  // EXPECT_EXIT matches standard error only, hence the dup2. The statement runs in a child
  // process, so the failed build leaves this process's globals alone.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        initial_tree(128);
      },
      testing::ExitedWithCode(2), "Problem in bisection tree creation : insufficient resolution");
  // 64 processes still fit.
  initial_tree(64);
  // Six levels halve each direction twice, down to boxes one quarter wide, the finest the lattice
  // allows. The leaves are nodes 64 to 127, so the last one holds process 64.
  EXPECT_EQ(bisec_leaf_cpu(127), 64);
}

TEST_F(BisectionTest, UnrepresentableHistogramsAreRefused) {
  nlevelmax = 30;
  ncpu = 2;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        init_bisection_sizes();
      },
      testing::ExitedWithCode(2), "ordering='bisection' needs levelmax <= 29, not 30");
  // Other orderings only compute the sizes.
  ordering = "hilbert";
  init_bisection_sizes();
  // 2^31 is one more than a signed 32-bit integer can hold, so the expected value is built in 64
  // bits.
  EXPECT_EQ(bisec_nnodes_used, std::int64_t{1} << 31);
}

}  // namespace
}  // namespace orvane
