// processes: 2
// The histogram wall search between two processes, step by step as the load balancer sees it.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/bisection.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {
namespace {

class TwoProcessSearch : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ncpu, 2);
    boxlen = 1.0;
    nlevelmax = 3;  // walls on sixteenths
    verbose = false;
    bisec_tol = 0.05;
    ordering = "bisection";
    coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
    init_bisection_sizes();
    allocate_bisection();
    build_bisection(false);
  }

  // Four leaf cells at x = 1/16, 3/16, 5/16, 7/16, two on each process.
  FArray<double, 2> cells() {
    FArray<double, 2> t;
    t.allocate1({2, 3});
    const double xs[2][2] = {{1.0 / 16, 5.0 / 16}, {3.0 / 16, 7.0 / 16}};
    for (int i = 1; i <= 2; ++i) {
      t(i, 1) = xs[myid - 1][i - 1];
      t(i, 2) = 0.5 + 0.125 * i;
      t(i, 3) = 0.25;
    }
    return t;
  }
};

TEST_F(TwoProcessSearch, WallMovesToTheQuarter) {
  EXPECT_EQ(bisec_split_pos(1), 0.5);  // the even split, the start of the search
  verbose = true;
  testing::internal::CaptureStdout();
  build_bisection(true, cells());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(bisec_split_pos(1), 0.25);
  EXPECT_EQ(bisec_proc_load(1), 2);
  EXPECT_EQ(bisec_proc_load(2), 2);
  EXPECT_EQ(bisec_box2_max(1, 1), 0.25);
  EXPECT_EQ(bisec_box2_min(2, 1), 0.25);
  EXPECT_EQ(bisec_box_max(1, 1), 0.5);  // the boxes in force are not changed
  EXPECT_EQ(out,
            " entering build_bisection with update = T\n"
            " entering init_bisection_histogram\n"
            " entering splitsort_bisection_histogram\n"
            " Load balancing report ...\n"
            "    Average CPU load     : 2\n"
            "    Standard deviation   : 0\n"
            "    Balancing accuracy   : 0\n"
            "    Requested tolerance  : 0.05\n"
            " done with build_bisection\n");
}

TEST_F(TwoProcessSearch, PreviousWallOnAFaceRestartsFromTheMidpoint) {
  for (double previous : {1.0, 0.0, 2.0}) {
    bisec_split_pos(1) = previous;
    build_bisection(true, cells());
    EXPECT_EQ(bisec_split_pos(1), 0.25) << "previous wall " << previous;
  }
}

TEST_F(TwoProcessSearch, ACellOnTheWallCountsBelow) {
  // Cells at 1/16, 3/16, 1/4 and 3/4. The wall at 1/4 has three cells at or below it (the one
  // on it included), imbalance 0.5, so the search goes on: 1/8 has one, 3/16 two. The loads
  // are the counts of the final wall, and the cell on the tried wall was never split off.
  FArray<double, 2> t;
  t.allocate1({2, 3});
  const double xs[2][2] = {{1.0 / 16, 0.25}, {3.0 / 16, 0.75}};
  for (int i = 1; i <= 2; ++i) {
    t(i, 1) = xs[myid - 1][i - 1];
    t(i, 2) = 0.5;
    t(i, 3) = 0.5;
  }
  build_bisection(true, t);
  const double wall = bisec_split_pos(1);
  int below = 0;
  for (double x : {1.0 / 16, 3.0 / 16, 0.25, 0.75}) below += x <= wall ? 1 : 0;
  EXPECT_EQ(bisec_proc_load(1), below);
  EXPECT_EQ(bisec_proc_load(2), 4 - below);
  EXPECT_EQ(bisec_proc_load(1), 2);
}

}  // namespace
}  // namespace orvane
