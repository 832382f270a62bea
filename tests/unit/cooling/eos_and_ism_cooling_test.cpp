// The barotropic forms at their edges, and the interstellar-medium cooling: its rate functions,
// the equilibrium it settles on, its repairs and warnings, and the cap on the sub-steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "cooling/cooling_ism.hpp"
#include "cooling/cooling_parameters.hpp"
#include "cooling/eos.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {
namespace {

const double per_gram = 0.76 * 6.022141003613887e23;  // H atoms per gram of gas

TEST(BarotropicEos, FormsAtTheirEdges) {
  struct Case {
    const char* form;
    double rho1, rho2, rho3, p1, p2, p3;
    double nh;        // cm^-3
    double expected;  // in units of t2_eos
  };
  const double d1 = 1e-3 / per_gram;  // nH = 1e-3 cm^-3
  const Case cases[] = {
      {"custom", d1, 1e50, 1e50, 5.0 / 3.0, 1, 1, 1e-3 * (1.0 - 1e-12), 1.0},
      {"custom", d1, 1e50, 1e50, 5.0 / 3.0, 1, 1, 1e-3, 1.0},
      {"custom", d1, 1e50, 1e50, 5.0 / 3.0, 1, 1, 8e-3, 4.0},
      {"custom", 1e50, 1e50, 1e50, 1.0, 1, 1, 1e8, 1.0},
      {"2nd_collapse", 1e50, 1e50, 1e50, 0.6, 0.3, 0.2, 1e4, 1.0},
      {"2nd_collapse", d1, d1, d1, 0.6, 0.3, 0.2, 1e-3, std::sqrt(2.0) * std::pow(2.0, 0.3) * std::pow(2.0, 0.2)},
      {"double_polytrope", d1, 1e50, 1e50, 1.0, 1, 1, 3e5, 2.0},
      {"double_polytrope", d1, 1e50, 1e50, 1.0, 1, 1, 1e-9, 2.0},
      {"double_polytrope", d1, 1e50, 1e50, 2.0, 1, 1, 3e-3, 4.0},
      {"polytrope", d1, 1e50, 1e50, 5.0 / 3.0, 1, 1, 8e-3, 4.0},
      {"polytrope", 1e50, 1e50, 1e50, 1.0, 1, 1, 1e3, 1.0},
      {"isothermal", d1, d1, d1, 3.0, 3, 3, 1e5, 1.0},
      {"isothermal    ", d1, d1, d1, 3.0, 3, 3, 1e5, 1.0},  // trailing blanks do not count
  };
  x = 0.76;
  t2_eos = 40.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " at " + std::to_string(c.nh));
    barotropic_eos_form = c.form;
    polytrope_rho(1) = c.rho1;
    polytrope_rho(2) = c.rho2;
    polytrope_rho(3) = c.rho3;
    polytrope_index(1) = c.p1;
    polytrope_index(2) = c.p2;
    polytrope_index(3) = c.p3;
    set_polytrope_nh();
    EXPECT_NEAR(barotropic_eos_temperature(c.nh) / 40.0, c.expected, 1e-12);
  }
  // The names: letter case and leading blanks count.
  for (const char* name : {"legacy", "custom", "2nd_collapse", "double_polytrope", "polytrope", "isothermal", "legacy  "})
    EXPECT_TRUE(known_barotropic_eos_form(name)) << name;
  for (const char* name : {"Custom", " polytrope", "ISOTHERMAL", "", "poly"})
    EXPECT_FALSE(known_barotropic_eos_form(name)) << name;
  barotropic_eos_form = "Polytrope";
  set_polytrope_nh();
  ORVANE_EXPECT_STOP(barotropic_eos_temperature(1.0), "^ unknown barotropic eos form\n$");
  barotropic_eos_form = "legacy";
  polytrope_rho.fill(1e50);
  polytrope_index.fill(1.0);
  t2_eos = 10.0;
}

class IsmCooling : public testing::Test {
 protected:
  void SetUp() override {
    mu_gas = 1.0;
    gamma = 5.0 / 3.0;
    smallr = 1e-10;
    rt = false;
  }
  void TearDown() override {
    gamma = 1.4;
    mu_gas = 1.0;
    rt = false;
  }
  static double final_t(double t2, double nh, double dt) {
    double d = 0.0;
    solve_cooling_ism(&nh, &t2, dt, &d, 1);
    return t2 + d;
  }
};

// The equilibrium at nH = 10: the root of cooling_low(T, 10), found by bisection.
TEST_F(IsmCooling, SettlesOnTheRootOfTheLowTemperatureRates) {
  double lo = 50.0, hi = 1000.0;
  ASSERT_GT(cooling_low(lo, 10.0), 0.0);
  ASSERT_LT(cooling_low(hi, 10.0), 0.0);
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (cooling_low(mid, 10.0) > 0.0 ? lo : hi) = mid;
  }
  EXPECT_NEAR(lo, 118.2, 0.1);
  EXPECT_NEAR(final_t(5000.0, 10.0, 3.15576e15) / lo, 1.0, 1e-6);  // 100 Myr
  // With mu_gas = 2 the same temperature is T2 = T/2.
  mu_gas = 2.0;
  EXPECT_NEAR(final_t(2500.0, 10.0, 3.15576e15) / (0.5 * lo), 1.0, 1e-6);
}

TEST_F(IsmCooling, EdgeCases) {
  // A start temperature of 0 (or below, or not a number) ends at 50 K without a word.
  for (double t0 : {0.0, -3.0}) EXPECT_EQ(final_t(t0, 1.0, 1e10), 50.0) << t0;
  mu_gas = 2.0;
  EXPECT_EQ(final_t(0.0, 1.0, 1e10), 25.0);
  mu_gas = 1.0;
  // No time, no change.
  EXPECT_EQ(final_t(3000.0, 1.0, 0.0), 3000.0);
  // 10035 K exactly takes the high-temperature fit, just below it the low one.
  const double l = std::log10(10035.0);
  EXPECT_EQ(cooling_high(10035.0, 2.0), -std::pow(10.0, std::fma(12.640000343322754, l, -75.55999755859375)) * 4.0);
  EXPECT_NE(cooling_low(10035.0, 2.0), cooling_high(10035.0, 2.0));
  // The pieces of the high fit at their single-precision bounds: 4.35 is 4.349999904632568.
  const double b = 4.349999904632568;
  EXPECT_EQ(cooling_high(std::pow(10.0, b), 1.0), -std::pow(10.0, std::fma(1.7450000047683716, std::log10(std::pow(10.0, b)), -29.46299934387207)));
  EXPECT_EQ(cooling_high(1e6, 1.0), -std::pow(10.0, -21.809499740600586));
  EXPECT_EQ(cooling_high(1e8, 3.0), -std::pow(10.0, -22.440000534057617) * 3.0 * 3.0);
  // rt drops Lyman alpha: the difference is 7.3e-19 x exp(-118400/T) n^2.
  const double t = 9000.0, n = 1.0;
  const double with_lya = cooling_low(t, n);
  rt = true;
  const double without = cooling_low(t, n);
  const double xe = std::max(1.4e-4, std::min(0.1, 0.0048 * std::sqrt(std::sqrt(0.01 * t)) / n));
  EXPECT_NEAR((without - with_lya) / (7.3e-19 * xe * std::exp(-118400.0 / t)), 1.0, 1e-9);
}

// A sub-step changes T by at most 20 %: hot dense gas cooling fast.
TEST_F(IsmCooling, TwentyPercentLimit) {
  // One sub-step (a first estimate above 70 % of dt takes the step whole) at 10^4.3 K, where
  // the rate falls as T^-0.3: the implicit change is -T/2.7, capped at 20 %.
  const double t0 = std::pow(10.0, 4.3), n = 1e3;
  const double cv = n / (gamma - 1.0) * 1.380649e-16;
  const double r = cooling_high(t0, n), r2 = cooling_high(t0 * (1.0 + 1e-5), n);
  const double d_first = std::fabs(0.1 * cv / ((r2 - r) / (t0 * 1e-5)));
  const double dt = 1.4 * d_first;  // d_first > 0.7 dt
  const double dT = r / (cv / (dt * 1.000000000001) - (r2 - r) / (t0 * 1e-5));
  ASSERT_GT(std::fabs(dT), 0.2 * t0);
  EXPECT_NEAR(final_t(t0, n, dt), 0.8 * t0, 1e-6 * t0);
}

TEST_F(IsmCooling, RepairsWithTheirWarnings) {
  ORVANE_EXPECT_STOP(
      {
        std::printf("T = %.6f\n", final_t(5000.0, 0.0, 1e12));
        std::fflush(stdout);
        std::exit(2);
      },
      "^ WARNING: problem density in calc_temp 0\nT = [0-9.]+\n$");
}

// The step control grows sub-steps by at most 10^0.1: a time step 10^300 times the first
// sub-step needs some 3000 of them, beyond the cap.
TEST_F(IsmCooling, TooManySubSteps) {
  ORVANE_EXPECT_STOP(final_t(5000.0, 10.0, 1e300),
                     "^ ERROR in solve_cooling_ism : too many sub-steps\n n = 1e\\+01 T = [0-9.e+-]+\n$");
}

}  // namespace
}  // namespace orvane
