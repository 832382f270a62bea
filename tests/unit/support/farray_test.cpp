// The array template: Fortran layout, lower bounds and the bounds check.
#include "support/farray.hpp"

#include <gtest/gtest.h>

#include "common/death.hpp"

namespace orvane {
namespace {

// Checks FArray and FixedArray through their element access and raw storage together, so that
// index arithmetic and memory order are tested against each other. Bounds are passed as a list of
// lower and a list of upper limits, both inclusive, and an array has to be allocated or
// reallocated before it is indexed.
TEST(FArray, FortranLayoutWithLowerBounds) {
  FArray<int, 3> a;
  a.allocate({0, 1, -1}, {2, 2, 0}, "a");
  EXPECT_EQ(a.size(), 3 * 2 * 2);
  EXPECT_EQ(a.extent(1), 3);
  EXPECT_EQ(a.lower(3), -1);
  int n = 0;
  for (int k = -1; k <= 0; ++k)
    for (int j = 1; j <= 2; ++j)
      for (int i = 0; i <= 2; ++i) a(i, j, k) = n++;
  // The first index runs fastest through one contiguous block.
  for (int p = 0; p < n; ++p) EXPECT_EQ(a.data()[p], p);
  // The offset is (0-0) + 3*(2-1) + 3*2*(0+1) = 9, each index counted from its own lower bound.
  EXPECT_EQ(a.at(0, 2, 0) - a.data(), 9);
}

TEST(FArray, AllocationFillsAndReleases) {
  FArray<double, 2> u;
  u.allocate1({4, 5}, "u", 1.5);
  EXPECT_EQ(u(4, 5), 1.5);
  u.fill(0.0);
  EXPECT_EQ(u(1, 1), 0.0);
  u.deallocate();
  EXPECT_FALSE(u.allocated());
  EXPECT_EQ(u.size(), 0);
}

TEST(FArray, ReallocateKeepsTheCommonElements) {
  FArray<int, 2> a;
  a.allocate({0, 1}, {2, 3}, "a");
  for (int j = 1; j <= 3; ++j)
    for (int i = 0; i <= 2; ++i) a(i, j) = 10 * i + j;
  a.reallocate({1, 1}, {5, 2}, -1);  // the first column gone, rows added, the last column gone
  EXPECT_EQ(a.lower(1), 1);
  EXPECT_EQ(a.upper(1), 5);
  EXPECT_EQ(a.upper(2), 2);
  // Elements keep their indices, not their positions: a(2,1) is still 21, while rows 3 to 5 are
  // new and hold the fill value -1.
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(a(i, j), i <= 2 ? 10 * i + j : -1) << i << " " << j;
  FArray<double, 1> b;
  b.reallocate({1}, {3}, 2.5);  // from nothing
  EXPECT_EQ(b(3), 2.5);
}

TEST(FixedArray, BoundsAndFill) {
  FixedArray<int, 4, 0> t{3};
  EXPECT_EQ(t(0), 3);
  EXPECT_EQ(t(3), 3);
  t(2) = 5;
  EXPECT_EQ(t.data()[2], 5);
}

#ifdef ORVANE_CHECK_BOUNDS
TEST(FArrayDeathTest, IndexOutsideBoundsStopsNamingTheArray) {
  FArray<int, 2> son;
  son.allocate({1, 0}, {8, 3}, "son");
  ORVANE_EXPECT_STOP(son(9, 0) = 1, "Array bounds error: son\\(9,0\\) outside \\(1:8,0:3\\)");
  // With no lower bound given, indices run from 1, so 5 is the first one past the end.
  FixedArray<int, 4> t;
  ORVANE_EXPECT_STOP(t(5) = 1, "outside \\(1:4\\)");
}
#endif

}  // namespace
}  // namespace orvane
