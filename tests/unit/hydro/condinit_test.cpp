// Analytic initial conditions: the region recipe (floor state, square regions of every shape,
// point regions with their cloud-in-cell weights, several regions in order), the conversion to
// conservative variables, the choice of recipe and the isothermal gas layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/run_program.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace orvane {
namespace {

// One analytic region as a test states it, with arrays counted from 0. The lengths are full
// widths, not semi-axes, so a length of 0.4 about a centre at 0.5 reaches from 0.3 to 0.7. The
// state is primitive (velocities and pressure, not momenta and energy).
struct Region {
  const char* type;
  double centre[3];
  double length[3];
  double exponent;
  double state[5];  // d, u, v, w, p
};

class RegionCondinit : public ::testing::Test {
 protected:
  void SetUp() override {
    myid = 1;
    // The defaults come first because the kind and the regions belong to this group: a reset after
    // them would undo the choice made below or by set_regions.
    init_params_defaults();
    gamma = 1.4;
    smallr = 1e-10;
    smallc = 1e-10;
    boxlen = 1.0;
    condinit_kind = "region";
  }
  // Replaces the active region list. Entries past the new nregion keep what they held, so nregion
  // alone decides how many count; an empty list sets it to 0. Vector index k - 1 goes to region k
  // because the parameter arrays count from 1.
  void set_regions(const std::vector<Region>& regions) {
    nregion = static_cast<int>(regions.size());
    for (int k = 1; k <= nregion; ++k) {
      const Region& r = regions[k - 1];
      region_type(k) = r.type;
      x_center(k) = r.centre[0];
      y_center(k) = r.centre[1];
      z_center(k) = r.centre[2];
      length_x(k) = r.length[0];
      length_y(k) = r.length[1];
      length_z(k) = r.length[2];
      exp_region(k) = r.exponent;
      d_region(k) = r.state[0];
      u_region(k) = r.state[1];
      v_region(k) = r.state[2];
      w_region(k) = r.state[3];
      p_region(k) = r.state[4];
    }
  }
  // Primitive state at the given points.
  std::vector<std::vector<double>> states(const std::vector<std::vector<double>>& points, double dx) {
    // The batch arrays count cells and variables from 1 while the point list counts from 0, hence
    // the shifts. All points go in one batch, so their number must not exceed its size.
    CellPositions x;
    CellStates q;
    const int n = static_cast<int>(points.size());
    for (int i = 1; i <= n; ++i)
      for (int d = 1; d <= 3; ++d) x(i, d) = points[i - 1][d - 1];
    // Calls the recipe directly, which yields primitive variables; condinit is the entry that
    // converts them to conservative ones.
    region_condinit(x, q, dx, n);
    std::vector<std::vector<double>> out;
    for (int i = 1; i <= n; ++i) out.push_back({q(i, 1), q(i, 2), q(i, 3), q(i, 4), q(i, 5)});
    return out;
  }
};

// The floor is smallr * smallc^2 / gamma with the values from SetUp, the pressure at which the
// sound speed equals smallc at density smallr. Changing any of the three there means changing this
// number too.
const double floor_pressure = 1e-10 * 1e-20 / 1.4;

TEST_F(RegionCondinit, NoRegionGivesTheFloorState) {
  // With nregion at 0 no region overwrites anything, so what comes back is the starting state on
  // which the other tests build.
  set_regions({});
  for (const auto& q : states({{0.1, 0.2, 0.3}, {0.9, 0.9, 0.9}}, 0.1)) {
    EXPECT_EQ(q[0], 1e-10);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 0.0);
    EXPECT_DOUBLE_EQ(q[4], floor_pressure);
  }
}

// Inside (state of the region) or outside (floor) of a single square region of each shape.
TEST_F(RegionCondinit, SquareRegionShapes) {
  struct Case {
    const char* what;
    double exponent;
    double length[3];
    std::vector<double> point;
    bool inside;
  };
  const double big = 1e10;
  // The offsets from the centre are divided by half the length and then combined with the
  // exponent. The diagonal point at 0.6 has 0.1 / 0.2 = 0.5 per axis and 3 * 0.25 = 0.75 < 1,
  // inside; at 0.65 it is 3 * 0.5625 = 1.69, outside. The box corner has 0.95 per axis: a true
  // 10-norm would sum to about 1.8 and put it outside, so this case proves that the largest offset
  // is used from exponent 10 on. The surface points 0.75 and 0.25 are exact in binary, so they
  // test the strict comparison without rounding.
  const Case cases[] = {
      {"default widths cover the box", 2.0, {big, big, big}, {0.99, 0.01, 0.5}, true},
      {"ellipsoid: on the x semi-axis, inside", 2.0, {0.4, 0.2, 0.2}, {0.5 + 0.199, 0.5, 0.5}, true},
      {"ellipsoid: past the y semi-axis", 2.0, {0.4, 0.2, 0.2}, {0.5, 0.5 + 0.101, 0.5}, false},
      {"ellipsoid: box corner direction is outside", 2.0, {0.4, 0.4, 0.4}, {0.65, 0.65, 0.65}, false},
      {"ellipsoid: diagonal inside", 2.0, {0.4, 0.4, 0.4}, {0.6, 0.6, 0.6}, true},
      {"octahedron: |x|+|y|+|z| < 1 inside", 1.0, {2.0, 2.0, 2.0}, {0.5 + 0.3, 0.5 + 0.3, 0.5 + 0.3}, true},
      {"octahedron: |x|+|y|+|z| > 1 outside", 1.0, {2.0, 2.0, 2.0}, {0.5 + 0.4, 0.5 + 0.4, 0.5 + 0.3}, false},
      {"exponent 10 is the exact box: corner inside", 10.0, {0.4, 0.4, 0.4}, {0.69, 0.31, 0.69}, true},
      {"exponent 12 is the exact box: past one face", 12.0, {0.4, 0.4, 0.4}, {0.71, 0.5, 0.5}, false},
      {"a cell on the surface (r = 1) is outside", 10.0, {0.5, 0.5, 0.5}, {0.75, 0.5, 0.5}, false},
      {"a cell on the ellipsoid surface is outside", 2.0, {0.5, 1.0, 1.0}, {0.75, 0.5, 0.5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_regions({{"square", {0.5, 0.5, 0.5}, {c.length[0], c.length[1], c.length[2]}, c.exponent,
                  {2.0, 0.1, -0.2, 0.3, 5.0}}});
    const auto q = states({c.point}, 0.01)[0];
    if (c.inside) {
      // Exact equality holds because a square region assigns its state; adding it to the floor
      // would be a different operation, kept for point regions.
      EXPECT_EQ(q, (std::vector<double>{2.0, 0.1, -0.2, 0.3, 5.0}));
    } else {
      EXPECT_EQ(q[0], 1e-10);
      EXPECT_DOUBLE_EQ(q[4], floor_pressure);
    }
  }
}

TEST_F(RegionCondinit, PointRegionSharesItsAmountsWithCloudInCellWeights) {
  const double dx = 0.25;
  // Density and pressure of a point region are amounts to be divided by this volume, 1/64, so 3
  // becomes 192 in a cell that takes everything. Velocities are weighted but not divided.
  const double vol = dx * dx * dx;
  // A point at a cell centre: the cell takes everything, its face neighbours (one dx away) nothing.
  set_regions({{"point", {0.375, 0.375, 0.375}, {1, 1, 1}, 2.0, {3.0, 1.0, 2.0, 4.0, 8.0}}});
  auto q = states({{0.375, 0.375, 0.375}, {0.625, 0.375, 0.375}, {0.375, 0.125, 0.375}}, dx);
  EXPECT_DOUBLE_EQ(q[0][0], 1e-10 + 3.0 / vol);
  EXPECT_DOUBLE_EQ(q[0][1], 1.0);
  EXPECT_DOUBLE_EQ(q[0][2], 2.0);
  EXPECT_DOUBLE_EQ(q[0][3], 4.0);
  EXPECT_DOUBLE_EQ(q[0][4], floor_pressure + 8.0 / vol);
  // The weight falls linearly to zero at a distance of one dx, so these neighbours must keep the
  // floor exactly, not just closely.
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(q[i][0], 1e-10);
    EXPECT_EQ(q[i][1], 0.0);
  }
  // A point on the corner shared by eight cells: each gets 1/8, and the mass adds up.
  set_regions({{"point", {0.5, 0.5, 0.5}, {1, 1, 1}, 2.0, {3.0, 1.0, 0.0, 0.0, 8.0}}});
  std::vector<std::vector<double>> corners;
  // The three bits of k choose the lower or upper cell centre along x, y and z, giving the eight
  // cells around the corner. Each is 0.125 away per axis, half a dx, so its weight is 0.5^3 = 1/8.
  for (int k = 0; k < 8; ++k)
    corners.push_back({k & 1 ? 0.625 : 0.375, k & 2 ? 0.625 : 0.375, k & 4 ? 0.625 : 0.375});
  q = states(corners, dx);
  double mass = 0.0;
  for (const auto& s : q) {
    EXPECT_DOUBLE_EQ(s[0], 1e-10 + 3.0 / 8.0 / vol);
    EXPECT_DOUBLE_EQ(s[1], 1.0 / 8.0);
    EXPECT_DOUBLE_EQ(s[4], floor_pressure + 1.0 / vol);
    // The floor is taken off first because it is not part of the point's mass. Each cell then
    // holds 24 / 64 = 0.375, and eight of them give back 3.
    mass += (s[0] - 1e-10) * vol;
  }
  EXPECT_DOUBLE_EQ(mass, 3.0);
}

TEST_F(RegionCondinit, RegionsApplyInOrder) {
  // Along x the left region spans 0 to 0.5 and the middle one 0.4 to 0.6, so the four sample
  // points lie in left only, in both, in middle only and in neither. The point region sits on the
  // second sample, and the third is one dx away, where its weight vanishes.
  const Region background{"square", {0.5, 0.5, 0.5}, {1e10, 1e10, 1e10}, 2.0, {1.0, 0.0, 0.0, 0.0, 1.0}};
  const Region left{"square", {0.25, 0.5, 0.5}, {0.5, 1e10, 1e10}, 10.0, {0.125, 0.0, 0.0, 0.0, 0.1}};
  const Region middle{"square", {0.5, 0.5, 0.5}, {0.2, 0.2, 0.2}, 10.0, {7.0, 1.0, 0.0, 0.0, 9.0}};
  const Region point{"point", {0.45, 0.5, 0.5}, {1, 1, 1}, 2.0, {0.0, 0.0, 0.0, 0.0, 0.5}};
  const Region nothing{"sphere", {0.5, 0.5, 0.5}, {1e10, 1e10, 1e10}, 2.0, {99.0, 9.0, 9.0, 9.0, 99.0}};
  const std::vector<std::vector<double>> points = {{0.1, 0.5, 0.5}, {0.45, 0.5, 0.5}, {0.55, 0.5, 0.5}, {0.9, 0.5, 0.5}};
  const double dx = 0.1;
  struct Case {
    const char* what;
    std::vector<Region> regions;
    std::vector<double> density;  // at the four points
    std::vector<double> pressure;
  };
  // In the point case the density amount is 0, so only the pressure changes: 0.1 + 0.5 / 0.1^3 =
  // 500.1 in the second cell. The two lists with left and middle exchanged differ only at 0.45,
  // the one sample in the overlap.
  const Case cases[] = {
      {"background, then the left half", {background, left}, {0.125, 0.125, 1.0, 1.0}, {0.1, 0.1, 1.0, 1.0}},
      {"a later square wipes out an earlier one in the overlap",
       {background, left, middle},
       {0.125, 7.0, 7.0, 1.0},
       {0.1, 9.0, 9.0, 1.0}},
      {"the earlier square loses only inside the later one", {background, middle, left}, {0.125, 0.125, 7.0, 1.0}, {0.1, 0.1, 9.0, 1.0}},
      {"a point region adds to what the squares gave",
       {background, left, point},
       {0.125, 0.125, 1.0, 1.0},
       {0.1, 0.1 + 0.5 / 1e-3, 1.0, 1.0}},
      {"a square after the point wipes it out", {background, point, middle}, {1.0, 7.0, 7.0, 1.0}, {1.0, 9.0, 9.0, 1.0}},
      {"an unknown region type does nothing", {background, nothing}, {1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_regions(c.regions);
    const auto q = states(points, dx);
    for (int i = 0; i < 4; ++i) {
      EXPECT_DOUBLE_EQ(q[i][0], c.density[i]) << "point " << i;
      EXPECT_DOUBLE_EQ(q[i][4], c.pressure[i]) << "point " << i;
    }
  }
}

TEST_F(RegionCondinit, CondinitGivesConservativeVariablesAndLeavesOtherRows) {
  set_regions({{"square", {0.5, 0.5, 0.5}, {1e10, 1e10, 1e10}, 2.0, {2.0, 3.0, -1.0, 0.5, 0.8}}});
  CellPositions x;
  CellStates u;
  // Fills one row more than condinit is asked to convert, with a value that no result can equal by
  // chance, so that a write past the count shows up in row 32.
  for (int i = 1; i <= 32; ++i) {
    for (int d = 1; d <= 3; ++d) x(i, d) = 0.5;
    for (int v = 1; v <= 5; ++v) u(i, v) = -7.0;
  }
  condinit(x, u, 0.1, 31);
  for (int i = 1; i <= 31; ++i) {
    EXPECT_EQ(u(i, 1), 2.0);
    EXPECT_EQ(u(i, 2), 6.0);
    EXPECT_EQ(u(i, 3), -2.0);
    EXPECT_EQ(u(i, 4), 1.0);
    // Total energy is kinetic plus internal: 0.5 * 2 * 10.25 + 0.8 / (1.4 - 1) = 12.25. The
    // momenta above are density times velocity, such as 2 * 3 = 6.
    EXPECT_DOUBLE_EQ(u(i, 5), 0.5 * 2.0 * (9.0 + 1.0 + 0.25) + 0.8 / 0.4);
  }
  for (int v = 1; v <= 5; ++v) EXPECT_EQ(u(32, v), -7.0);
}

TEST_F(RegionCondinit, GasLayerAboutTheMidPlane) {
  condinit_kind = "ana_disk_potential";
  // The layer is centred on half the box, so this side puts the mid-plane at 500 and the three
  // heights at 0, 150 and -300.
  boxlen = 1000.0;
  mu_gas = 1.2;
  // Density and pressure of 1 are decoys that the layer must replace; only the velocity 0.5 should
  // survive.
  set_regions({{"square", {0, 0, 0}, {1e10, 1e10, 1e10}, 2.0, {1.0, 0.5, 0.0, 0.0, 1.0}}});
  CellPositions x;
  CellStates u;
  const double z[3] = {500.0, 650.0, 200.0};
  for (int i = 1; i <= 3; ++i) {
    x(i, 1) = x(i, 2) = 10.0;
    x(i, 3) = z[i - 1];
  }
  condinit(x, u, 10.0, 3);
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  // Only scale_v is used: its square brings the expected pressure into code units.
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  for (int i = 1; i <= 3; ++i) {
    const double dz = z[i - 1] - 500.0;
    // With a width of 150 the Gaussian factors are 1, exp(-0.5) = 0.607 and exp(-2) = 0.135, so
    // the densities are about 0.66, 0.40 and 0.089.
    const double rho = 0.66 * std::exp(-dz * dz / (2.0 * 150.0 * 150.0));
    const double p = rho * 665157036359.8809 / (1.2 * scale_v * scale_v);
    EXPECT_DOUBLE_EQ(u(i, 1), rho);
    EXPECT_DOUBLE_EQ(u(i, 2), rho * 0.5);  // the velocity comes from the regions
    EXPECT_DOUBLE_EQ(u(i, 5), 0.5 * rho * 0.25 + p / 0.4);
  }
}

// The region recipe is the default: an unknown kind (the match is case-sensitive) uses it and
// says so at the first call only; the merger set-up stops without its parameter group. Each case runs in a fresh
// process, where condinit has not been called yet (after the line of the test program's main).
TEST(CondinitKind, UnknownKindFallsBackToRegionsAndMergerStops) {
  // The threadsafe style runs the test program anew for each death test, so the state behind the
  // once-only message starts fresh each time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto calls = [](const char* kind) {
    // Sends standard output to standard error, because EXPECT_EXIT matches its pattern against
    // standard error alone.
    dup2(2, 1);
    myid = 1;
    init_params_defaults();
    gamma = 1.4;
    condinit_kind = kind;
    // The region keeps its default type, centre and widths of 1e10, so it covers the cell at 0.5
    // and the density printed is 2.
    nregion = 1;
    d_region(1) = 2.0;
    p_region(1) = 1.0;
    CellPositions x;
    CellStates u;
    for (int d = 1; d <= 3; ++d) x(1, d) = 0.5;
    // Three calls with one message expected: the pattern runs on to the density line and the end
    // of the text, so a repeated message would fail.
    for (int call = 0; call < 3; ++call) condinit(x, u, 0.1, 1);
    std::printf(" density %g\n", u(1, 1));
    std::fflush(stdout);
    std::exit(0);
  };
  EXPECT_EXIT(calls("Merger"), testing::ExitedWithCode(0),
              "\\.cc\n \\[condinit\\] Void or invalid condinit_kind, using default IC\n density 2\n$");
  EXPECT_EXIT(calls("region"), testing::ExitedWithCode(0), "\\.cc\n density 2\n$");
  // The merger recipe reads its own group first; this program has no parameter file.
  EXPECT_EXIT(calls("merger"), testing::ExitedWithCode(2),
              " You need to set up namelist &MERGER_PARAMS in parameter file");
}

}  // namespace
}  // namespace orvane
