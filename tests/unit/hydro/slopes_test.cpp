// Slope limiters: the elemental forms on the differences the limiters are defined by, and
// `uslope` on stencils (directions, slots, the multi-dimensional limiter, bad slope types).
#include "hydro/slopes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/death.hpp"
#include "hydro/hydro_parameters.hpp"
#include "kernel_settings.hpp"

namespace orvane {
namespace {

struct SlopeCase {
  double dl, dr;
  double minmod, moncen, vanleer, vanleer_bis;
};

const SlopeCase slope_cases[] = {
    {1.0, 3.0, 1.0, 2.0, 1.5, 1.5},       {1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
    {2.0, -1.0, 0.0, 0.0, 0.0, 0.0},  // a local extremum
    {-1.0, -3.0, -1.0, -2.0, -1.5, -1.5}, {3.0, 1.0, 1.0, 2.0, 1.5, 1.5},
    {0.0, 2.0, 0.0, 0.0, 0.0, 0.0},       {1.0, 10.0, 1.0, 2.0, 20.0 / 11.0, 1.5},
    {1.0, 1.2, 1.0, 1.1, 2.4 / 2.2, 1.1},
};

TEST(SlopeTypes, ElementalFormsOnTheirDefiningDifferences) {
  for (const SlopeCase& c : slope_cases) {
    SCOPED_TRACE(testing::Message() << "dl = " << c.dl << ", dr = " << c.dr);
    EXPECT_DOUBLE_EQ(slope_minmod(c.dl, c.dr), c.minmod);
    EXPECT_DOUBLE_EQ(slope_moncen(c.dl, c.dr), c.moncen);
    EXPECT_DOUBLE_EQ(slope_vanleer(c.dl, c.dr), c.vanleer);
    EXPECT_DOUBLE_EQ(slope_vanleer_bis(c.dl, c.dr), c.vanleer_bis);
    // theta = 1 is minmod, theta = 2 (or more) the monotonised central slope.
    EXPECT_DOUBLE_EQ(slope_minmod_or_average(c.dl, c.dr, 1.0), c.minmod);
    EXPECT_DOUBLE_EQ(slope_minmod_or_average(c.dl, c.dr, 2.0), c.moncen);
    EXPECT_DOUBLE_EQ(slope_minmod_or_average(c.dl, c.dr, 5.0), c.moncen);
  }
}

class Uslope : public testing::Test {
 protected:
  void SetUp() override { use_kernel_defaults(); }
  void TearDown() override { use_kernel_defaults(); }

  // Fills variable ivar of every slot with f(l, i, j, k) and every other variable with 1.
  void fill(int ivar, const std::function<double(int, int, int, int)>& f) {
    for (int v = 1; v <= nvar; ++v)
      for (int k = -1; k <= 4; ++k)
        for (int j = -1; j <= 4; ++j)
          for (int i = -1; i <= 4; ++i)
            for (int l = 1; l <= nvector; ++l)
              (*q)(l, i, j, k, v) = v == ivar ? f(l, i, j, k) : 1.0;
  }

  std::unique_ptr<StencilPrim> q = std::make_unique<StencilPrim>();
  CellSlopes dq;
};

TEST_F(Uslope, EachDirectionIsLimitedOnItsOwnDifferences) {
  // Along x the differences 1 and 3 around cell (1, 2, 0), along y -1 and -3, along z a
  // local maximum (2 and -1); every slot scaled by its number.
  auto profile = [](int l, int i, int j, int k) {
    const double x = i == 0 ? 0.0 : (i == 1 ? 1.0 : 4.0);
    const double y = j <= 1 ? 3.0 : (j == 2 ? 2.0 : -1.0);
    const double z = k <= -1 ? -2.0 : (k == 0 ? 0.0 : -1.0);
    return l * (x + y + z);
  };
  const double expected[][3] = {{1.0, -1.0, 0.0},   // minmod
                                {2.0, -2.0, 0.0},   // monotonised central
                                {1.5, -1.5, 0.0},   // van Leer
                                {1.5, -1.5, 0.0}};  // limited by 1.5
  const int types[] = {1, 2, 7, 8};
  for (int ivar = 1; ivar <= nvar; ++ivar) {
    fill(ivar, profile);
    for (int t = 0; t < 4; ++t) {
      slope_type = types[t];
      uslope(*q, dq, 1, 2, 0, nvector);
      for (int l = 1; l <= nvector; ++l)
        for (int v = 1; v <= nvar; ++v)
          for (int d = 1; d <= 3; ++d)
            ASSERT_DOUBLE_EQ(dq(l, v, d), v == ivar ? l * expected[t][d - 1] : 0.0)
                << "slope type " << types[t] << ", variable " << v << ", direction " << d;
    }
  }
}

TEST_F(Uslope, PositivityPreservingSlopesInALinearProfileAreTheCentralDifferences) {
  slope_type = 3;
  fill(5, [](int, int i, int j, int k) { return double(i + j + k); });
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 3; ++j)
      for (int i = 0; i <= 3; ++i) {
        uslope(*q, dq, i, j, k, nvector);
        for (int d = 1; d <= 3; ++d) ASSERT_DOUBLE_EQ(dq(7, 5, d), 1.0);
      }
}

TEST_F(Uslope, PositivityPreservingSlopesVanishAtALocalMaximum) {
  slope_type = 3;
  // A peak of the 3x3x3 block at (1, 1, 1) that still has non-zero central differences.
  fill(1, [](int, int i, int j, int k) {
    if (i == 1 && j == 1 && k == 1) return 10.0;
    return 0.5 * i + 0.25 * j - 0.125 * k;
  });
  uslope(*q, dq, 1, 1, 1, nvector);
  for (int d = 1; d <= 3; ++d) EXPECT_EQ(dq(1, 1, d), 0.0);
}

TEST_F(Uslope, PositivityPreservingSlopesKeepTheFacesWithinTheNeighbours) {
  slope_type = 3;
  // Along x the values 0, 1, 1.2 around cell 1: the central difference 0.6 would put the high
  // face at 1.3; the factor min(1, 0.2 / 0.3) brings it to 1.2, the largest neighbour.
  fill(1, [](int, int i, int, int) { return i <= 0 ? 0.0 : (i == 1 ? 1.0 : 1.2); });
  uslope(*q, dq, 1, 1, 1, nvector);
  EXPECT_DOUBLE_EQ(dq(3, 1, 1), 0.4);
  EXPECT_EQ(dq(3, 1, 2), 0.0);
  EXPECT_EQ(dq(3, 1, 3), 0.0);
}

TEST_F(Uslope, SlotsBeyondTheBatchAreLeftAloneExceptByTypeZero) {
  fill(2, [](int l, int i, int, int) { return double(l * i); });
  for (int type : {1, 2, 3, 7, 8}) {
    slope_type = type;
    dq.fill(-9.0);
    uslope(*q, dq, 1, 1, 1, 5);
    for (int l = 1; l <= nvector; ++l)
      EXPECT_EQ(dq(l, 2, 1), l <= 5 ? l : -9.0) << "slope type " << type << ", slot " << l;
  }
  slope_type = 0;
  dq.fill(-9.0);
  uslope(*q, dq, 1, 1, 1, 5);
  for (int l = 1; l <= nvector; ++l)
    for (int v = 1; v <= nvar; ++v)
      for (int d = 1; d <= 3; ++d) EXPECT_EQ(dq(l, v, d), 0.0);
}

TEST_F(Uslope, UnknownSlopeTypesStopTheRun) {
  fill(1, [](int, int, int, int) { return 1.0; });
  for (int type : {4, 5, 6, 9, -1}) {
    slope_type = type;
    ORVANE_EXPECT_STOP(uslope(*q, dq, 1, 1, 1, nvector), "^ Unknown slope type\n$");
  }
}

}  // namespace
}  // namespace orvane
