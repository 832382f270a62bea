// Ordering keys and process maps: the keys of the three key orderings, key ranges of cells,
// domains and owners, and the exactness of Hilbert keys at deep mesh levels.
#include "decomposition/ordering.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {
namespace {

constexpr double pi = 3.141592653589793;

class OrderingTest : public testing::Test {
 protected:
  void SetUp() override {
    boxlen = 1.0;
    nlevelmax = 3;
    ordering = "hilbert";
    coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
    set_domains(1, {0.0, 1.0});
    x.allocate1({nvector, 3}, "x");
    order.allocate1({nvector}, "order");
    order_max.allocate1({nvector}, "order_max");
    ints.allocate1({nvector}, "ints");
  }

  // ncpu processes and the bounds of len(bounds)-1 domains.
  void set_domains(int processes, const std::vector<double>& bounds) {
    ncpu = processes;
    ndomain = static_cast<std::int32_t>(bounds.size()) - 1;
    bound_key.allocate({0}, {ndomain}, "bound_key");
    for (int d = 0; d <= ndomain; ++d) bound_key(d) = bounds[d];
    key_all_min = bounds.front();
    key_all_max = bounds.back();
  }

  void point(int i, double px, double py, double pz) {
    x(i, 1) = px;
    x(i, 2) = py;
    x(i, 3) = pz;
  }

  double key_of(double px, double py, double pz) {
    point(1, px, py, pz);
    cmp_ordering(x, order, 1);
    return order(1);
  }

  int owner_of(double px, double py, double pz) {
    point(1, px, py, pz);
    cmp_cpumap(x, ints, 1);
    return ints(1);
  }

  FArray<double, 2> x;
  FArray<double, 1> order, order_max;
  FArray<std::int32_t, 1> ints;
};

TEST_F(OrderingTest, PlanarKeyAndCellRange) {
  ordering = "planar";
  EXPECT_EQ(key_of(0.3, 0.9, 0.1), 0.3);
  point(1, 0.375, 0.5, 0.5);
  cmp_minmaxorder(x, order, order_max, 0.25, 1);
  EXPECT_EQ(order(1), 0.25);
  EXPECT_EQ(order_max(1), 0.5);
}

TEST_F(OrderingTest, AngularKeysAboutTheBoxAxis) {
  ordering = "angular";
  boxlen = 2.0;
  struct Case {
    double px, py, key;
  };
  const Case cases[] = {{2, 1, pi / 2}, {1, 2, pi}, {0, 1, 3 * pi / 2}};
  for (const Case& c : cases) {
    EXPECT_NEAR(key_of(c.px, c.py, 0.5), c.key, 1e-9);
    EXPECT_NEAR(key_of(c.px, c.py, 1.5), c.key + 2 * pi, 1e-9);
    EXPECT_EQ(key_of(c.px, c.py, 1.0), key_of(c.px, c.py, 0.5));  // the mid-plane is below
  }
  // Keys start toward -y and grow counter-clockwise.
  EXPECT_LT(key_of(1.0, 0.0, 0.5), 1e-9);
}

TEST_F(OrderingTest, AngularCellRanges) {
  ordering = "angular";
  boxlen = 2.0;
  point(1, 1.0, 1.0, 1.0);
  cmp_minmaxorder(x, order, order_max, 2.0, 1);
  EXPECT_EQ(order(1), 0.0);
  EXPECT_EQ(order_max(1), 12.566370614359172);
  // A cell whose square straddles the -y half-axis spans nearly the whole lower turn.
  point(1, 1.0, 0.25, 0.5);
  cmp_minmaxorder(x, order, order_max, 0.5, 1);
  EXPECT_LT(order(1), 0.5);
  EXPECT_GT(order_max(1), 2 * pi - 0.5);
  EXPECT_LT(order_max(1), 2 * pi);
  // Above the mid-plane both ends move up by a full turn.
  point(1, 1.5, 1.5, 1.5);
  cmp_minmaxorder(x, order, order_max, 0.5, 1);
  EXPECT_GT(order(1), 2 * pi + pi / 2);
  EXPECT_LT(order_max(1), 2 * pi + pi);
  // A cell with a corner on the axis plane takes that corner on its own side.
  point(1, 1.25, 1.25, 0.5);
  cmp_minmaxorder(x, order, order_max, 0.5, 1);
  EXPECT_EQ(order(1), 1.5707963267948966);
  EXPECT_NEAR(order_max(1), pi, 1e-9);
}

TEST_F(OrderingTest, HilbertKeysOfTheCoarseLattice) {
  nlevelmax = 1;  // 4 lattice steps per axis, bit length 2
  EXPECT_EQ(key_of(0.3, 0.6, 0.9), 18.0);  // lattice point (1, 2, 3)
  EXPECT_EQ(key_of(0.9, 0.9, 0.9), 43.0);
  EXPECT_EQ(key_of(0.9, 0.1, 0.1), 63.0);
  // A position at exactly boxlen counts as 0 on that axis.
  EXPECT_EQ(key_of(1.0, 0.6, 0.9), key_of(0.0, 0.6, 0.9));
  // The coarse cell covers the whole key axis [0, 64).
  point(1, 0.5, 0.5, 0.5);
  cmp_minmaxorder(x, order, order_max, 1.0, 1);
  EXPECT_EQ(order(1), 0.0);
  EXPECT_EQ(order_max(1), 64.0);
  // With boxlen 2 the lattice step doubles.
  boxlen = 2.0;
  EXPECT_EQ(key_of(0.6, 1.2, 1.8), 18.0);
}

TEST_F(OrderingTest, HilbertCellRangesHoldTheirChildren) {
  nlevelmax = 3;
  for (int level = 1; level <= nlevelmax; ++level) {
    const double dx = std::ldexp(1.0, -level);
    const int side = 1 << level;
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j)
        for (int k = 0; k < side; ++k) {
          point(1, (i + 0.5) * dx, (j + 0.5) * dx, (k + 0.5) * dx);
          cmp_minmaxorder(x, order, order_max, dx, 1);
          ASSERT_EQ(order_max(1) - order(1), std::pow(8.0, nlevelmax + 1 - level));
          // Every child cell's range lies inside.
          for (int c = 0; c < 8; ++c)
            point(c + 1, (i + 0.25 + 0.5 * (c & 1)) * dx, (j + 0.25 + 0.5 * ((c >> 1) & 1)) * dx,
                  (k + 0.25 + 0.5 * (c >> 2)) * dx);
          const double lo = order(1), hi = order_max(1);
          FArray<double, 1> cmin, cmax;
          cmin.allocate1({nvector});
          cmax.allocate1({nvector});
          cmp_minmaxorder(x, cmin, cmax, dx / 2, 8);
          for (int c = 1; c <= 8; ++c) {
            ASSERT_GE(cmin(c), lo);
            ASSERT_LE(cmax(c), hi);
          }
        }
  }
}

TEST_F(OrderingTest, BitLengthOfACode) {
  const std::pair<std::int64_t, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2},
                                                {6, 2}, {8, 3}, {1 << 30, 30},
                                                {std::int64_t{1} << 31, 31},
                                                {std::int64_t{1} << 33, 33}};
  for (auto [ncode, bits] : cases) EXPECT_EQ(code_bit_length(ncode), bits) << ncode;
}

TEST_F(OrderingTest, DomainsAndOwnersOfKeys) {
  ordering = "planar";  // the key is x itself
  boxlen = 100.0;
  set_domains(3, {0, 10, 20, 30, 40, 50, 60});  // 3 processes, overload 2
  struct Case {
    double key;
    int domain, process;
  };
  const Case cases[] = {{25, 3, 3}, {45, 5, 2}, {60, 6, 3}, {-1, 6, 3}, {0, 1, 1}, {10, 2, 2},
                        {59.999, 6, 3}, {31, 4, 1}};
  for (const Case& c : cases) {
    point(1, c.key, 50, 50);
    cmp_dommap(x, ints, 1);
    EXPECT_EQ(ints(1), c.domain) << "key " << c.key;
    EXPECT_EQ(owner_of(c.key, 50, 50), c.process) << "key " << c.key;
  }
  // Bounds that decrease somewhere are scanned: the last domain that holds the key wins.
  set_domains(2, {0, 10, 0, 30, 40});
  point(1, 5, 50, 50);
  cmp_dommap(x, ints, 1);
  EXPECT_EQ(ints(1), 3);
  point(1, 35, 50, 50);
  cmp_dommap(x, ints, 1);
  EXPECT_EQ(ints(1), 4);
  // Empty domains between equal bounds hold no key.
  set_domains(2, {0, 10, 10, 20});
  point(1, 10, 50, 50);
  cmp_dommap(x, ints, 1);
  EXPECT_EQ(ints(1), 3);
  set_domains(3, {0, 10, 20, 30, 40, 50, 60});
  // Another set of bounds: bound_key_new.
  bound_key_new.allocate({0}, {6}, "bound_key_new");
  for (int d = 0; d <= 6; ++d) bound_key_new(d) = 5.0 * d;
  point(1, 25, 50, 50);
  cmp_dommap(x, ints, 1, bound_key_new);
  EXPECT_EQ(ints(1), 6);
}

// The guess and the candidate list shorten the search but never change the owner.
TEST_F(OrderingTest, ModifiedProcessMapAgreesWithTheProcessMap) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const char* name : {"hilbert", "planar", "angular"}) {
    ordering = name;
    nlevelmax = 10;
    // 4 processes, overload 3: random increasing bounds over the key range of the box.
    point(1, 0.5, 0.5, 0.5);
    cmp_minmaxorder(x, order, order_max, 1.0, 1);
    std::vector<double> bounds = {order(1), order_max(1)};
    // Some bounds repeat, leaving empty domains.
    for (int d = 0; d < 11; ++d)
      bounds.push_back(order(1) + std::floor(8 * u(rng)) / 8 * (order_max(1) - order(1)));
    std::sort(bounds.begin(), bounds.end());
    set_domains(4, bounds);
    FArray<std::int32_t, 1> c2;
    c2.allocate1({nvector});
    for (int batch = 0; batch < 300; ++batch) {
      const int n = 1 + static_cast<int>(rng() % nvector);
      for (int i = 1; i <= n; ++i) point(i, u(rng), u(rng), u(rng));
      cmp_cpumap(x, ints, n);
      std::array<std::int32_t, ncandidates> candidates{};
      const int ncand = static_cast<int>(rng() % 6);
      for (int j = 0; j < ncand; ++j)
        candidates[j] = static_cast<std::int32_t>(rng() % (ndomain + 3)) - 1;  // some invalid
      for (int j = 0; j < ncand; ++j)
        if (candidates[j] == 0) candidates[j] = 1;
      const auto guess = static_cast<std::int32_t>(rng() % (ndomain + 1));
      cmp_cpumap_modified(x, c2, n, guess, candidates);
      for (int i = 1; i <= n; ++i) ASSERT_EQ(c2(i), ints(i)) << name << " point " << i;
      cmp_cpumap_modified(x, c2, n, 0, std::array<std::int32_t, ncandidates>{});
      for (int i = 1; i <= n; ++i) ASSERT_EQ(c2(i), ints(i)) << name << " point " << i;
    }
  }
}

// At deep levels the Hilbert keys need more bits than a real holds. The domain bounds are the
// real upper keys of cells (as the load balancer sets them); every cell at or below the level of
// those cells must lie in one domain, every point inside a cell must get a key inside the cell's
// range, and the owner of the cell centre must be the owner of that domain.
class DeepHilbertTest : public OrderingTest, public testing::WithParamInterface<int> {};

TEST_P(DeepHilbertTest, PointsOfACellBelongToTheDomainOfItsRange) {
  nlevelmax = GetParam();
  const int coarsest = nlevelmax - 2;  // the level of the cells that set the bounds
  for (double box : {1.0, 3.0}) {
    boxlen = box;
    std::mt19937 rng(static_cast<unsigned>(nlevelmax * 31 + box));
    auto centre_of = [&](int level, std::int64_t i, std::int64_t j, std::int64_t k, int row) {
      const double dx = std::ldexp(boxlen, -level);
      point(row, (static_cast<double>(i) + 0.5) * dx, (static_cast<double>(j) + 0.5) * dx,
            (static_cast<double>(k) + 0.5) * dx);
    };
    // Bounds from the upper keys of random cells of the coarsest test level.
    const std::int64_t side = std::int64_t{1} << coarsest;
    std::vector<std::array<std::int64_t, 3>> sources;
    std::vector<double> bounds;
    for (int b = 0; b < 5; ++b) {
      std::array<std::int64_t, 3> c = {static_cast<std::int64_t>(rng() % side),
                                       static_cast<std::int64_t>(rng() % side),
                                       static_cast<std::int64_t>(rng() % side)};
      sources.push_back(c);
      centre_of(coarsest, c[0], c[1], c[2], 1);
      cmp_minmaxorder(x, order, order_max, std::ldexp(boxlen, -coarsest), 1);
      bounds.push_back(order_max(1));
    }
    bounds.push_back(0.0);
    bounds.push_back(std::ldexp(1.0, 3 * (nlevelmax + 1)));
    std::sort(bounds.begin(), bounds.end());
    set_domains(3, bounds);  // 3 processes, 6 domains

    // Test cells: the source cells, their face neighbours, and their children and
    // grandchildren, which include the cells that end or start at each bound.
    int checked = 0;
    for (const auto& s : sources)
      for (int f = 0; f <= 6; ++f) {
        std::array<std::int64_t, 3> c = s;
        if (f > 0) c[(f - 1) / 2] += (f % 2 == 1) ? -1 : 1;
        if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= side || c[1] >= side || c[2] >= side)
          continue;
        for (int depth = 0; depth <= 2; ++depth) {
          const int level = coarsest + depth;
          const int sub = 1 << depth;
          const double dx = std::ldexp(boxlen, -level);
          for (int a = 0; a < sub; ++a)
            for (int b = 0; b < sub; ++b)
              for (int cc = 0; cc < sub; ++cc) {
                const std::int64_t i = c[0] * sub + a, j = c[1] * sub + b, k = c[2] * sub + cc;
                centre_of(level, i, j, k, 1);
                OrderingKey kmin, kmax;
                cmp_minmaxorder_key(x, &kmin, &kmax, dx, 1);
                int dom = 0;
                for (int d = 1; d <= ndomain; ++d)
                  if (key_at_or_above(kmin, bound_key(d - 1)) && !key_above(kmax, bound_key(d)))
                    dom = d;
                ASSERT_NE(dom, 0) << "a cell of level " << level << " straddles a bound";
                const int owner = (dom - 1) % ncpu + 1;
                // The centre, then the lattice points inside the cell.
                const int steps = 1 << (nlevelmax + 1 - level);
                const double step = dx / steps;
                for (int p = 2; p <= nvector; ++p) {
                  const auto sx = static_cast<double>(rng() % steps);
                  const auto sy = static_cast<double>(rng() % steps);
                  const auto sz = static_cast<double>(rng() % steps);
                  point(p, static_cast<double>(i) * dx + (sx + 0.5) * step,
                        static_cast<double>(j) * dx + (sy + 0.5) * step,
                        static_cast<double>(k) * dx + (sz + 0.5) * step);
                }
                OrderingKey keys[nvector];
                cmp_ordering_key(x, keys, nvector);
                cmp_cpumap(x, ints, nvector);
                for (int p = 1; p <= nvector; ++p) {
                  ASSERT_FALSE(keys[p - 1] < kmin) << "level " << level << " point " << p;
                  ASSERT_TRUE(keys[p - 1] < kmax) << "level " << level << " point " << p;
                  ASSERT_EQ(ints(p), owner) << "level " << level << " point " << p;
                }
                ++checked;
              }
        }
      }
    EXPECT_GT(checked, 5 * 73);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DeepHilbertTest, testing::Values(17, 18, 20));

// Why the keys are compared exactly: rounded to reals, the keys of some points at the top of a
// finest-level cell equal the real upper end of the cell's range, the first key of the next cell.
TEST_F(OrderingTest, RealKeysAloneLoseTheCellRangeAtDeepLevels) {
  nlevelmax = 20;
  std::mt19937 rng(5);
  const double dx = std::ldexp(1.0, -nlevelmax);
  int lost = 0;
  for (int trial = 0; trial < 2000 && lost == 0; ++trial) {
    const double i = rng() % (1 << 20), j = rng() % (1 << 20), k = rng() % (1 << 20);
    point(1, (i + 0.5) * dx, (j + 0.5) * dx, (k + 0.5) * dx);
    cmp_minmaxorder(x, order, order_max, dx, 1);
    OrderingKey kmin, kmax;
    cmp_minmaxorder_key(x, &kmin, &kmax, dx, 1);
    for (int c = 0; c < 8; ++c)
      point(c + 1, (i + 0.25 + 0.5 * (c & 1)) * dx, (j + 0.25 + 0.5 * ((c >> 1) & 1)) * dx,
            (k + 0.25 + 0.5 * (c >> 2)) * dx);
    FArray<double, 1> real_keys;
    real_keys.allocate1({nvector});
    cmp_ordering(x, real_keys, 8);
    OrderingKey keys[8];
    cmp_ordering_key(x, keys, 8);
    for (int c = 0; c < 8; ++c) {
      ASSERT_TRUE(keys[c] < kmax);
      if (real_keys(c + 1) >= order_max(1)) ++lost;
    }
  }
  EXPECT_GT(lost, 0);
}

// Level counts whose codes do not fit 32 bits stop with the bit-length messages instead of
// overflowing.
TEST_F(OrderingTest, DeepestLatticeIsExact) {
  nlevelmax = 30;  // 31 bits per axis, 93-bit keys
  point(1, 1.0 - std::ldexp(1.0, -31), std::ldexp(1.0, -32), std::ldexp(1.0, -32));
  OrderingKey k;
  cmp_ordering_key(x, &k, 1);
  EXPECT_EQ(k.hi, std::ldexp(1.0, 93));  // the last key 8^31 - 1, rounded
  EXPECT_EQ(k.lo, -1.0);
}

TEST_F(OrderingTest, LevelCountsBeyondTheLatticeStopTheRun) {
  point(1, 0.5, 0.5, 0.5);
  nlevelmax = 31;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        cmp_ordering(x, order, 1);
      },
      testing::ExitedWithCode(2), "Error in cmp_minmaxorder");
  for (int levels : {32, 62, 100}) {
    nlevelmax = levels;
    EXPECT_EXIT(
        {
          dup2(2, 1);
          cmp_cpumap(x, ints, 1);
        },
        testing::ExitedWithCode(2), "Maximum bit length= +32\n stop in hilbert3d");
  }
}

TEST_F(OrderingTest, UnknownOrderingStopsTheRun) {
  ordering = "zorder";
  point(1, 0.5, 0.5, 0.5);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        cmp_cpumap(x, ints, 1);
      },
      testing::ExitedWithCode(2), "unknown ordering='zorder'");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        cmp_minmaxorder(x, order, order_max, 1.0, 1);
      },
      testing::ExitedWithCode(2), "unknown ordering='zorder'");
}

TEST_F(OrderingTest, OwnersNeedTheDomainBounds) {
  point(1, 0.5, 0.5, 0.5);
  bound_key.deallocate();
  EXPECT_EXIT(
      {
        dup2(2, 1);
        cmp_cpumap(x, ints, 1);
      },
      testing::ExitedWithCode(2), "the domain bounds bound_key\\(0:1\\) are not set");
}

TEST_F(OrderingTest, OrderingNamesArePaddedText) {
  ordering = "planar   ";
  EXPECT_EQ(key_of(0.25, 0.5, 0.5), 0.25);
  EXPECT_TRUE(ordering_is("planar"));
  EXPECT_FALSE(ordering_is("plan"));
}

}  // namespace
}  // namespace orvane
