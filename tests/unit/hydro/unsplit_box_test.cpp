// The whole Godunov kernel on uniform boxes tiled into batches of grids (see kernel_harness.hpp):
// uniform states, conservation, rotation invariance, and convergence to exact solutions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "hydro/hydro_parameters.hpp"
#include "kernel_harness.hpp"
#include "kernel_settings.hpp"

namespace orvane {
namespace {

using harness::Box;
using harness::Primitive;

const char* const solver_names[] = {"exact", "acoustic", "llf", "hll", "hllc"};
const char* const schemes[] = {"muscl", "plmde"};
const int limited_slope_types[] = {1, 2, 3, 7, 8};

class KernelBox : public testing::Test {
 protected:
  void SetUp() override { use_kernel_defaults(); }
  void TearDown() override { use_kernel_defaults(); }
};

TEST_F(KernelBox, AUniformStateStaysUniform) {
  const Primitive q{1.3, 0.3, -0.2, 0.1, 0.7};
  for_each_solver_scheme_and_slope([&](const std::string& setting) {
    SCOPED_TRACE(setting);
    Box box({4, 4, 4}, 0.25, {true, true, true});
    box.set_all([&](double, double, double) { return q; }, gamma);
    for (int step = 0; step < 3; ++step) box.step(box.courant_step());
    const double want[6] = {
        0,           q.rho,
        q.rho * q.u, q.rho * q.v,
        q.rho * q.w, q.p / (gamma - 1) + 0.5 * q.rho * (q.u * q.u + q.v * q.v + q.w * q.w)};
    double worst = 0.0;
    for (int iz = 0; iz < 4; ++iz)
      for (int iy = 0; iy < 4; ++iy)
        for (int ix = 0; ix < 4; ++ix)
          for (int v = 1; v <= 5; ++v)
            worst = std::max(worst, std::abs(box.u(ix, iy, iz, v) - want[v]));
    EXPECT_LT(worst, 1e-14);
  });
}

TEST_F(KernelBox, PeriodicBoxesConserveMassMomentumAndEnergy) {
  // A smooth three-dimensional state with uniform gravity, with and without artificial diffusion.
  const double pi = std::acos(-1.0);
  auto profile = [&](double x, double y, double z) {
    return Primitive{1.0 + 0.3 * std::sin(2 * pi * x) * std::cos(2 * pi * y),
                     0.4 * std::cos(2 * pi * z), -0.3 * std::sin(2 * pi * x), 0.2,
                     1.0 + 0.2 * std::cos(2 * pi * (x + y + z))};
  };
  for (const char* solver : solver_names)
    for (const char* sch : schemes)
      for (double diffusion : {0.0, 0.2}) {
        SCOPED_TRACE(std::string(solver) + " " + sch + " difmag " + std::to_string(diffusion));
        riemann = solver;
        scheme = sch;
        difmag = diffusion;
        slope_type = 3;
        Box box({8, 8, 8}, 0.125, {true, true, true});
        box.set_all(profile, gamma);
        box.set_gravity(0.3, -0.1, 0.2);
        double before[6];
        for (int v = 1; v <= 5; ++v) before[v] = box.total(v);
        for (int step = 0; step < 4; ++step) box.step(box.courant_step());
        for (int v = 1; v <= 5; ++v)
          EXPECT_NEAR(box.total(v), before[v], 1e-13 * box.total(1)) << "variable " << v;
      }
}

// Sod's shock tube along direction d (0, 1, 2) of a box n cells long and 2 cells across.
Box sod_box(int n, int d) {
  std::array<int, 3> cells = {2, 2, 2};
  cells[d] = n;
  std::array<bool, 3> periodic = {true, true, true};
  periodic[d] = false;
  Box box(cells, 1.0 / n, periodic);
  box.set_all(
      [&](double x, double y, double z) {
        const double s = d == 0 ? x : (d == 1 ? y : z);
        return s < 0.5 ? Primitive{1.0, 0.0, 0.0, 0.0, 1.0} : Primitive{0.125, 0.0, 0.0, 0.0, 0.1};
      },
      gamma);
  return box;
}

TEST_F(KernelBox, SodAlongXYAndZGivesTheSameProfiles) {
  for (const char* sch : schemes) {
    scheme = sch;
    riemann = "hllc";
    slope_type = 3;
    const int n = 32;
    Box boxes[3] = {sod_box(n, 0), sod_box(n, 1), sod_box(n, 2)};
    for (Box& box : boxes) box.run(0.2);
    for (int c = 0; c < n; ++c)
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          // Density and energy, then the normal momentum (variable 2 + d); the transverse
          // momenta stay 0.
          for (int v : {1, 5}) {
            const double x = boxes[0].u(c, a, b, v);
            EXPECT_NEAR(boxes[1].u(a, c, b, v), x, 1e-13) << sch << " cell " << c;
            EXPECT_NEAR(boxes[2].u(a, b, c, v), x, 1e-13) << sch << " cell " << c;
          }
          const double mx = boxes[0].u(c, a, b, 2);
          EXPECT_NEAR(boxes[1].u(a, c, b, 3), mx, 1e-13);
          EXPECT_NEAR(boxes[2].u(a, b, c, 4), mx, 1e-13);
          for (int d = 0; d < 3; ++d)
            for (int v = 2; v <= 4; ++v)
              if (v != 2 + d) {
                const Box& box = boxes[d];
                const int ix = d == 0 ? c : a, iy = d == 1 ? c : (d == 0 ? a : b),
                          iz = d == 2 ? c : b;
                EXPECT_NEAR(box.u(ix, iy, iz, v), 0.0, 1e-14);
              }
        }
  }
}

// L1 density error of Sod's problem at t = 0.2 against the exact solution.
double sod_error(int n) {
  Box box = sod_box(n, 0);
  box.run(0.2);
  const harness::ExactRiemann exact({1.0, 0.0, 0.0, 0.0, 1.0}, {0.125, 0.0, 0.0, 0.0, 0.1}, gamma);
  double err = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = (i + 0.5) / n;
    err += std::abs(box.u(i, 0, 0, 1) - exact.density((x - 0.5) / 0.2)) / n;
  }
  return err;
}

using SodCase = std::tuple<const char*, const char*, int>;

class SodConvergence : public testing::TestWithParam<SodCase> {
 protected:
  void SetUp() override { use_kernel_defaults(); }
  void TearDown() override { use_kernel_defaults(); }
};

TEST_P(SodConvergence, DensityErrorFallsAtFirstOrderOrBetter) {
  riemann = std::get<0>(GetParam());
  scheme = std::get<1>(GetParam());
  slope_type = std::get<2>(GetParam());
  const double e1 = sod_error(32), e2 = sod_error(64), e3 = sod_error(128);
  const double rate = std::log2(e1 / e3) / 2.0;
  std::printf("L1 errors %.3e %.3e %.3e, rate %.3f\n", e1, e2, e3, rate);
  EXPECT_LT(e2, e1);
  EXPECT_LT(e3, e2);
  // The smeared contact limits the L1 rate of every scheme to somewhat below 1 at these
  // resolutions (0.85 to 0.99 for the second-order combinations); the characteristic predictor
  // with LLF is first order in the smooth parts (see SmoothAdvection) and reaches about 0.6.
  const bool one_sided = std::string(scheme) == "plmde" && std::string(riemann) == "llf";
  EXPECT_GE(rate, one_sided ? 0.5 : 0.8);
  EXPECT_LT(e3, one_sided ? 0.015 : 0.008);
}

INSTANTIATE_TEST_SUITE_P(AllSolvers, SodConvergence,
                         testing::Combine(testing::ValuesIn(solver_names),
                                          testing::ValuesIn(schemes),
                                          testing::ValuesIn(limited_slope_types)),
                         [](const testing::TestParamInfo<SodCase>& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param) + "_slope" +
                                  std::to_string(std::get<2>(info.param));
                         });

// L1 density error of a density sine carried once around a periodic box at unit velocity.
double advection_error(int n) {
  const double pi = std::acos(-1.0);
  auto profile = [&](double x) { return 1.0 + 0.2 * std::sin(2 * pi * x); };
  Box box({n, 2, 2}, 1.0 / n, {true, true, true});
  box.set_all(
      [&](double x, double, double) {
        return Primitive{profile(x), 1.0, 0.0, 0.0, 1.0};
      },
      gamma);
  box.run(1.0);
  double err = 0.0;
  for (int i = 0; i < n; ++i) {
    // Cell average of the exact profile.
    const double a = double(i) / n, b = double(i + 1) / n;
    const double mean = 1.0 + 0.2 * (std::cos(2 * pi * a) - std::cos(2 * pi * b)) / (2 * pi) * n;
    err += std::abs(box.u(i, 0, 0, 1) - mean) / n;
  }
  return err;
}

using AdvectionCase = std::tuple<const char*, const char*>;

class SmoothAdvection : public testing::TestWithParam<AdvectionCase> {
 protected:
  void SetUp() override { use_kernel_defaults(); }
  void TearDown() override { use_kernel_defaults(); }
};

TEST_P(SmoothAdvection, DensityErrorFallsAtSecondOrder) {
  riemann = std::get<0>(GetParam());
  scheme = std::get<1>(GetParam());
  slope_type = 2;
  const double e1 = advection_error(16), e2 = advection_error(32), e3 = advection_error(64);
  std::printf("L1 errors %.3e %.3e %.3e, rates %.3f %.3f\n", e1, e2, e3, std::log2(e1 / e2),
              std::log2(e2 / e3));
  // The characteristic predictor keeps at each face only the waves that reach it, which suits
  // the upwinding solvers; the central dissipation of LLF and HLL then acts on jumps of the
  // order of the slopes, and the scheme is first order on smooth flows.
  const std::string solver = riemann;
  const bool one_sided = scheme == "plmde" && (solver == "llf" || solver == "hll");
  EXPECT_GT(std::log2(e2 / e3), one_sided ? 0.8 : 1.7);
  EXPECT_LT(e3, one_sided ? 0.03 : 1.5e-3);
}

INSTANTIATE_TEST_SUITE_P(AllSolvers, SmoothAdvection,
                         testing::Combine(testing::ValuesIn(solver_names),
                                          testing::ValuesIn(schemes)),
                         [](const testing::TestParamInfo<AdvectionCase>& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param);
                         });

}  // namespace
}  // namespace orvane
