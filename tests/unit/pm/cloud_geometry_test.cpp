// The cloud targets of the level deposits on a father block built by hand (27 base cells, each
// refined into the grid of the same number unless a case leaves it unrefined), against the
// overlap of the cloud with the cells of the block; and the range test that stops the run.
#include "pm/cloud_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "common/death.hpp"

namespace orvane {
namespace {

using BlockCell = std::tuple<int, int, int>;  // level cell 0..5 along x, y, z
using Deposit = std::map<BlockCell, double>;

// Block whose 27 father cells are base cells 1..27, cell kg refined into grid kg unless listed.
struct HandBlock {
  Cube27 block;
  explicit HandBlock(const std::set<int>& unrefined = {}) {
    ncoarse = 27;
    ngridmax = 27;
    son.allocate1({ncoarse + 8 * ngridmax}, "son");
    for (int kg = 1; kg <= 27; ++kg) {
      block(1, kg) = kg;
      son(kg) = unrefined.count(kg) ? 0 : kg;
    }
  }
  ~HandBlock() { son.deallocate(); }
  // The block cell of a target cell index.
  static BlockCell where(std::int32_t cell) {
    const int grid = (cell - ncoarse - 1) % ngridmax + 1, icell = (cell - ncoarse - 1) / ngridmax + 1;
    const int k[3] = {(grid - 1) % 3, ((grid - 1) / 3) % 3, (grid - 1) / 9};
    const int c[3] = {(icell - 1) & 1, ((icell - 1) >> 1) & 1, (icell - 1) >> 2};
    return {2 * k[0] + c[0], 2 * k[1] + c[1], 2 * k[2] + c[2]};
  }
};

template <int N, typename Fn>
Deposit deposit_of(const HandBlock& h, const double x[3], Fn targets) {
  BatchPositions xb;
  BatchVector<int> slot;
  slot(1) = 1;
  for (int d = 1; d <= 3; ++d) xb(1, d) = x[d - 1];
  CloudTargets<N> t;
  BlockSons sons;
  block_son_grids(h.block, 1, sons);
  targets(xb, slot, sons, 1, t);
  Deposit dep;
  for (int k = 1; k <= N; ++k)
    if (t.cell(1, k) > 0 && t.weight(1, k) != 0.0) dep[HandBlock::where(t.cell(1, k))] += t.weight(1, k);
  return dep;
}

// Shares of the cells of the block from the cloud's shape alone: the overlap of [x-1/2, x+1/2]
// with each cell (cubic cloud), or the quadratic spline of the centre distance (triangular),
// per axis, multiplied.
double cic_share(double x, int c) { return std::fmax(0.0, std::fmin(x + 0.5, c + 1.0) - std::fmax(x - 0.5, double(c))); }
double tsc_share(double x, int c) {
  const double r = std::fabs(x - (c + 0.5));
  return r < 0.5 ? 0.75 - r * r : r < 1.5 ? 0.5 * (1.5 - r) * (1.5 - r) : 0.0;
}
template <typename Share>
Deposit expected(const double x[3], const std::set<BlockCell>& missing, Share share) {
  Deposit dep;
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) {
        const double w = share(x[0], i) * share(x[1], j) * share(x[2], k);
        if (w != 0.0 && !missing.count({i, j, k})) dep[{i, j, k}] = w;
      }
  return dep;
}

void expect_same(const Deposit& got, const Deposit& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [cell, w] : want) {
    ASSERT_TRUE(got.count(cell)) << std::get<0>(cell) << " " << std::get<1>(cell) << " " << std::get<2>(cell);
    EXPECT_NEAR(got.at(cell), w, 1e-15);
  }
}

// Level cells of father cell kg.
std::set<BlockCell> cells_of(int kg) {
  const int k[3] = {(kg - 1) % 3, ((kg - 1) / 3) % 3, (kg - 1) / 9};
  std::set<BlockCell> s;
  for (int c = 0; c < 8; ++c) s.insert({2 * k[0] + (c & 1), 2 * k[1] + ((c >> 1) & 1), 2 * k[2] + (c >> 2)});
  return s;
}

TEST(CloudTargets, CubicAndTriangularCloudsAgainstTheirShapes) {
  struct Case {
    const char* name;
    double x[3];
    std::set<int> unrefined;  // father cells without a child grid
  };
  const Case cases[] = {
      {"cell centre", {2.5, 3.5, 2.5}, {}},
      {"cell corner", {3.0, 3.0, 3.0}, {}},
      {"inside the grid", {2.3, 3.85, 2.05}, {}},
      {"lower edge of the range", {0.5, 0.5, 0.5}, {}},
      {"upper edge of the range", {5.5, 5.5, 5.5}, {}},
      {"mixed edges", {0.5, 5.5, 3.25}, {}},
      {"triangular range edges", {1.0, 5.0, 1.0}, {}},
      {"over an unrefined neighbour", {1.8, 2.6, 3.7}, {13, 11}},
      {"neighbour block cell missing", {3.9, 2.2, 2.5}, {15, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandBlock h(c.unrefined);
    std::set<BlockCell> missing;
    for (int kg : c.unrefined) {
      const auto s = cells_of(kg);
      missing.insert(s.begin(), s.end());
    }
    expect_same(deposit_of<cic_targets>(h, c.x, cic_cloud_targets), expected(c.x, missing, cic_share));
    const bool tsc_range = c.x[0] >= 1 && c.x[0] <= 5 && c.x[1] >= 1 && c.x[1] <= 5 && c.x[2] >= 1 && c.x[2] <= 5;
    if (tsc_range)
      expect_same(deposit_of<tsc_targets>(h, c.x, tsc_cloud_targets), expected(c.x, missing, tsc_share));
  }
}

TEST(CloudTargets, OneCellAtACentreAnEighthAtACorner) {
  HandBlock h;
  const double centre[3] = {2.5, 2.5, 3.5}, corner[3] = {3.0, 4.0, 2.0};
  const Deposit at_centre = deposit_of<cic_targets>(h, centre, cic_cloud_targets);
  ASSERT_EQ(at_centre.size(), 1u);
  EXPECT_EQ(at_centre.begin()->first, BlockCell(2, 2, 3));
  EXPECT_EQ(at_centre.begin()->second, 1.0);
  const Deposit at_corner = deposit_of<cic_targets>(h, corner, cic_cloud_targets);
  ASSERT_EQ(at_corner.size(), 8u);
  for (const auto& [cell, w] : at_corner) EXPECT_EQ(w, 0.125);
  // Triangular cloud at a centre: 3/4 to its cell and 1/8 to each neighbour along each axis.
  const Deposit tsc = deposit_of<tsc_targets>(h, centre, tsc_cloud_targets);
  ASSERT_EQ(tsc.size(), 27u);
  for (const auto& [cell, w] : tsc) {
    double want = 1.0;
    const int c[3] = {std::get<0>(cell), std::get<1>(cell), std::get<2>(cell)};
    for (int d = 0; d < 3; ++d) want *= c[d] == int(centre[d]) ? 0.75 : 0.125;
    EXPECT_EQ(w, want);
  }
}

BatchPositions batch_of(const std::vector<std::vector<double>>& points) {
  BatchPositions x;
  for (std::size_t j = 0; j < points.size(); ++j)
    for (int d = 1; d <= 3; ++d) x(int(j) + 1, d) = points[j][d - 1];
  return x;
}

TEST(CloudRangeTest, EdgesPassAndEveryBadCoordinateIsReported) {
  const BatchPositions ok = batch_of({{0.5, 5.5, 3.0}, {5.5, 0.5, 0.5}});
  cloud_range_test(ok, 2, 0.5, 5.5, "problem in cic");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ORVANE_EXPECT_STOP(cloud_range_test(batch_of({{1, 1, 1}, {0.49, 3, 3}}), 2, 0.5, 5.5, "problem in cic"),
                     " problem in cic\n 0.49 3 3\n");
  ORVANE_EXPECT_STOP(cloud_range_test(batch_of({{5.51, 3, 3}}), 1, 0.5, 5.5, "problem in cic"),
                     " problem in cic\n 5.51 3 3\n");
  ORVANE_EXPECT_STOP(cloud_range_test(batch_of({{3, nan, 3}}), 1, 0.5, 5.5, "problem in cic"),
                     " problem in cic\n 3 nan 3\n");
  // Axis by axis, cloud by cloud: a cloud with two bad coordinates is printed twice.
  ORVANE_EXPECT_STOP(cloud_range_test(batch_of({{0, 6, 3}, {3, 0.2, 3}}), 2, 0.5, 5.5, "problem in cic"),
                     " problem in cic\n 0 6 3\n 0 6 3\n 3 0.2 3\n");
  ORVANE_EXPECT_STOP(cloud_range_test(batch_of({{0.9, 3, 3}}), 1, 1.0, 5.0, "problem in tsc_cell"),
                     " problem in tsc_cell\n 0.9 3 3\n");
}

}  // namespace
}  // namespace orvane
