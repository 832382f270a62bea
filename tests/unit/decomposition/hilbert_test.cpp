// Hilbert keys: the curve's examples, its bijection, adjacency and prefix properties, and the
// bit-length guard.
#include "decomposition/hilbert.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace orvane {
namespace {

hilbert_key key_of(int x, int y, int z, int bits) {
  hilbert_key k = 0;
  hilbert3d(&x, &y, &z, &k, bits, 1);
  return k;
}

double real_key_of(int x, int y, int z, int bits) {
  double k = -1;
  hilbert3d(&x, &y, &z, &k, bits, 1);
  return k;
}

TEST(Hilbert3d, OctantsOfBitLengthOneInKeyOrder) {
  const int expected[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0},
                              {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}};
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(real_key_of(expected[k][0], expected[k][1], expected[k][2], 1), k) << "key " << k;
}

TEST(Hilbert3d, KeysOfGivenPoints) {
  struct Case {
    int x, y, z, bits;
    double key;
  };
  const Case cases[] = {{1, 2, 3, 2, 18}, {3, 3, 3, 2, 43}, {3, 0, 0, 2, 63},
                        {5, 1, 6, 3, 430}, {7, 0, 0, 3, 511}, {0, 7, 0, 3, 203},
                        // bits at or above the bit length are not read
                        {5, 2, 3, 2, 18}, {1 + 64, 2 + 128, 3 + 4, 2, 18}};
  for (const Case& c : cases) {
    EXPECT_EQ(real_key_of(c.x, c.y, c.z, c.bits), c.key)
        << "(" << c.x << "," << c.y << "," << c.z << ") bits " << c.bits;
    EXPECT_EQ(static_cast<double>(key_of(c.x, c.y, c.z, c.bits)), c.key);
  }
}

TEST(Hilbert3d, BatchOfPointsIsComputedPointByPoint) {
  std::vector<int> x = {1, 3, 3, 5, 7, 0}, y = {2, 3, 0, 1, 0, 7}, z = {3, 3, 0, 6, 0, 0};
  std::vector<double> keys(6, -1);
  hilbert3d(x.data(), y.data(), z.data(), keys.data(), 3, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(keys[i], real_key_of(x[i], y[i], z[i], 3));
}

TEST(Hilbert3d, BitLengthZeroGivesZeroAndNoPointDoesNothing) {
  int x[3] = {5, 7, 1}, y[3] = {1, 2, 3}, z[3] = {9, 0, 4};
  double keys[3] = {-1, -1, -1};
  hilbert3d(x, y, z, keys, 0, 3);
  for (double k : keys) EXPECT_EQ(k, 0.0);
  hilbert3d(x, y, z, keys, -4, 3);
  for (double k : keys) EXPECT_EQ(k, 0.0);
  double untouched = -7;
  hilbert3d(x, y, z, &untouched, 5, 0);
  EXPECT_EQ(untouched, -7);
}

// Every lattice point gets its own key in 0..8^b-1, keys run from the origin to (2^b-1, 0, 0),
// and points with consecutive keys are face neighbours.
TEST(Hilbert3d, BijectionWithFaceNeighbourSteps) {
  for (int b = 1; b <= 6; ++b) {
    const int side = 1 << b;
    const long npoints = 1L << (3 * b);
    std::vector<int> px(npoints, -1), py(npoints, -1), pz(npoints, -1);
    std::vector<int> xs, ys, zs;
    for (int x = 0; x < side; ++x)
      for (int y = 0; y < side; ++y)
        for (int z = 0; z < side; ++z) {
          xs.push_back(x);
          ys.push_back(y);
          zs.push_back(z);
        }
    std::vector<hilbert_key> keys(npoints);
    hilbert3d(xs.data(), ys.data(), zs.data(), keys.data(), b, static_cast<int>(npoints));
    for (long i = 0; i < npoints; ++i) {
      ASSERT_LT(keys[i], static_cast<hilbert_key>(npoints));
      const auto k = static_cast<long>(keys[i]);
      ASSERT_EQ(px[k], -1) << "key " << k << " given twice at bit length " << b;
      px[k] = xs[i];
      py[k] = ys[i];
      pz[k] = zs[i];
    }
    EXPECT_EQ(px[0] + py[0] + pz[0], 0);
    EXPECT_EQ(px[npoints - 1], side - 1);
    EXPECT_EQ(py[npoints - 1] + pz[npoints - 1], 0);
    for (long k = 1; k < npoints; ++k) {
      const int step = std::abs(px[k] - px[k - 1]) + std::abs(py[k] - py[k - 1]) +
                       std::abs(pz[k] - pz[k - 1]);
      ASSERT_EQ(step, 1) << "keys " << k - 1 << " and " << k << " at bit length " << b;
    }
  }
}

// The key at bit length b+k divided by 8^k is the key at bit length b of the point shifted right
// by k bits: the points of a coarse cell hold one contiguous key interval.
TEST(Hilbert3d, ChildrenShareTheKeyPrefixOfTheirCell) {
  for (int b = 1; b <= 5; ++b)
    for (int k = 1; b + k <= 6; ++k) {
      const int side = 1 << (b + k);
      for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
          for (int z = 0; z < side; ++z)
            ASSERT_EQ(key_of(x, y, z, b + k) >> (3 * k), key_of(x >> k, y >> k, z >> k, b))
                << "(" << x << "," << y << "," << z << ") bits " << b << "+" << k;
    }
  // The same at long bit lengths, where the keys need more than 64 bits.
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 2000; ++trial) {
    const int b = 1 + static_cast<int>(rng() % 20);
    const int k = 1 + static_cast<int>(rng() % (32 - b));
    const int mask = static_cast<int>((1ull << (b + k)) - 1);
    const int x = static_cast<int>(rng()) & mask, y = static_cast<int>(rng()) & mask,
              z = static_cast<int>(rng()) & mask;
    ASSERT_EQ(key_of(x, y, z, b + k) >> (3 * k),
              key_of(static_cast<int>(static_cast<unsigned>(x) >> k),
                     static_cast<int>(static_cast<unsigned>(y) >> k),
                     static_cast<int>(static_cast<unsigned>(z) >> k), b))
        << "bits " << b << "+" << k;
  }
}

TEST(Hilbert3d, BitLength32IsAcceptedAndExact) {
  // The far corner of the top curve level is the last key, 8^32 - 1, which has 96 bits.
  const int top = static_cast<int>(0xFFFFFFFFu);
  const hilbert_key last = (static_cast<hilbert_key>(1) << 96) - 1;
  EXPECT_TRUE(key_of(top, 0, 0, 32) == last);
  EXPECT_TRUE(key_of(0, 0, 0, 32) == 0);
  // The real form is the nearest real to the exact key.
  EXPECT_EQ(real_key_of(top, 0, 0, 32), 0x1p96);
  EXPECT_EQ(real_key_of(top, 0, 0, 32), key_to_real(last));
}

TEST(Hilbert3d, RealKeysAreTheRoundedExactKeys) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 1000; ++trial) {
    const int b = 1 + static_cast<int>(rng() % 32);
    const int x = static_cast<int>(rng()), y = static_cast<int>(rng()), z = static_cast<int>(rng());
    const hilbert_key exact = key_of(x, y, z, b);
    EXPECT_EQ(real_key_of(x, y, z, b), static_cast<double>(exact));
    if (b <= 17) { EXPECT_TRUE(static_cast<hilbert_key>(real_key_of(x, y, z, b)) == exact); }
  }
}

TEST(Hilbert3dDeathTest, BitLengthAbove32StopsTheRun) {
  int x = 1, y = 2, z = 3;
  double key = 0;
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the messages go to standard output
        hilbert3d(&x, &y, &z, &key, 33, 1);
      },
      testing::ExitedWithCode(2), "Maximum bit length= +32\n stop in hilbert3d");
}

TEST(Hilbert2d, QuadrantsAndGivenPoints) {
  const int q[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (int k = 0; k < 4; ++k) {
    double key = -1;
    hilbert2d(&q[k][0], &q[k][1], &key, 1, 1);
    EXPECT_EQ(key, k);
  }
  int x[2] = {2, 3}, y[2] = {3, 0};
  double keys[2];
  hilbert2d(x, y, keys, 2, 2);
  EXPECT_EQ(keys[0], 9);
  EXPECT_EQ(keys[1], 15);
}

TEST(Hilbert2dDeathTest, BitLengthAbove32StopsTheRun) {
  int x = 1, y = 2;
  double key = 0;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        hilbert2d(&x, &y, &key, 33, 1);
      },
      testing::ExitedWithCode(2), "Maximum bit length= +32\n stop in hilbert2d");
}

TEST(Hilbert1d, KeyIsTheCoordinate) {
  int x[3] = {0, 5, -3};
  double keys[3];
  hilbert1d(x, keys, 3);
  EXPECT_EQ(keys[0], 0.0);
  EXPECT_EQ(keys[1], 5.0);
  EXPECT_EQ(keys[2], -3.0);
}

}  // namespace
}  // namespace orvane
