// Friedmann tables and growth factor against closed forms and against integrals computed here
// by a different method (Simpson's rule in a smoothing variable).
#include "run/friedman.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "support/fortran_format.hpp"

namespace orvane {
namespace {

constexpr std::int32_t ntable = 1000;
constexpr double alpha = 1e-6;  // the step parameter of the run start

struct Tables {
  FArray<double, 1> aexp, hexp, tau, t;
  Tables() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    aexp.allocate({0}, {ntable}, "frw_aexp", nan);
    hexp.allocate({0}, {ntable}, "frw_hexp", nan);
    tau.allocate({0}, {ntable}, "frw_tau", nan);
    t.allocate({0}, {ntable}, "frw_t", nan);
  }
  void build(double om, double ol, double ok, double a_min) {
    friedman(om, ol, ok, alpha, a_min, aexp, hexp, tau, t, ntable);
  }
};

// Composite Simpson rule of g over [lo, hi] with n (even) intervals.
template <typename G>
double simpson(G g, double lo, double hi, int n) {
  const double h = (hi - lo) / n;
  double s = g(lo) + g(hi);
  for (int k = 1; k < n; ++k) s += (k % 2 ? 4.0 : 2.0) * g(lo + k * h);
  return s * h / 3.0;
}

// E(a)^2 a^2 of a model with matter, vacuum and curvature.
double a2e2(double a, double om, double ol) { return om / a + ol * a * a + (1.0 - om - ol); }

// Conformal time from today to a: da/dtau = a^2 da/dt = a^3 E(a), so tau(a) = -int_a^1 da /
// (a^2 sqrt(a^2 E^2)); written in u = sqrt(a), a = u^2, as the integrals below.
double tau_of(double a, double om, double ol) {
  const auto g = [&](double u) {
    const double x = u * u;
    return 2.0 * u / (x * x * std::sqrt(a2e2(x, om, ol)));
  };
  return -simpson(g, std::sqrt(a), 1.0, 20000);
}

// Proper time from today to a: dt = da / (a E(a)).
double t_of(double a, double om, double ol) {
  const auto g = [&](double u) {
    const double x = u * u;
    return 2.0 * u / std::sqrt(a2e2(x, om, ol));
  };
  return -simpson(g, std::sqrt(a), 1.0, 20000);
}

// Growing mode E(a) int_0^a da' / (a' E(a'))^3, integrated in u = sqrt(a').
double growth_of(double a, double om, double ol) {
  const auto g = [&](double u) {
    const double x = u * u;
    const double y = a2e2(x, om, ol);  // (a E)^2
    return 2.0 * u / (y * std::sqrt(y));
  };
  return std::sqrt(a2e2(a, om, ol)) / a * simpson(g, 0.0, std::sqrt(a), 20000);
}

class Cosmology : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_m = omega_m;
    saved_l = omega_l;
    debug = false;
  }
  void TearDown() override {
    omega_m = saved_m;
    omega_l = saved_l;
    debug = false;
  }
  double saved_m = 0, saved_l = 0;
};

TEST_F(Cosmology, MatterOnlyTablesFollowTheClosedForms) {
  Tables tb;
  tb.build(1.0, 0.0, 0.0, 0.01);
  EXPECT_EQ(tb.aexp(0), 1.0);
  EXPECT_EQ(tb.tau(0), 0.0);
  EXPECT_EQ(tb.t(0), 0.0);
  EXPECT_EQ(tb.hexp(0), 1.0);
  for (int j = 1; j <= ntable; ++j) {
    const double a = tb.aexp(j);
    ASSERT_LT(a, tb.aexp(j - 1)) << j;
    EXPECT_NEAR(tb.tau(j), 2.0 - 2.0 / std::sqrt(a), 1e-9 * std::fabs(tb.tau(j)) + 1e-12) << j;
    EXPECT_NEAR(tb.hexp(j), std::sqrt(a), 1e-13) << j;
    // t comes from its own integration, whose expansion factor drifts from the tau one by a few
    // parts in 10^6 over the run.
    EXPECT_NEAR(tb.t(j), 2.0 / 3.0 * (std::pow(a, 1.5) - 1.0), 1e-6) << j;
  }
  EXPECT_LT(tb.aexp(ntable), 0.01);
  EXPECT_GT(tb.aexp(ntable), 0.01 * (1.0 - 2.0 * alpha));
  EXPECT_NEAR(-tb.t(ntable), 2.0 / 3.0, 1e-3);  // age, up to the missing part below a = 0.01

  // Lookup between samples: tau at a = 0.02 and back.
  const int i = frw_index(tb.aexp, 0.02, ntable);
  ASSERT_GT(i, 1);
  EXPECT_LE(tb.aexp(i), 0.02);
  EXPECT_GT(tb.aexp(i - 1), 0.02);
  const double tau = frw_interpolate(tb.tau, tb.aexp, 0.02, i);
  // Linear interpolation between samples 0.46% apart in a: |tau''| da^2 / 8 = 2.8e-5 here.
  EXPECT_NEAR(tau, 2.0 - 2.0 / std::sqrt(0.02), 4e-5);
  EXPECT_NEAR(frw_interpolate(tb.aexp, tb.tau, tau, i), 0.02, 1e-12);
  EXPECT_NEAR(frw_interpolate(tb.hexp, tb.tau, tau, i), std::sqrt(0.02), 1e-5);
}

TEST_F(Cosmology, AgeLineUnderDebug) {
  Tables tb;
  debug = true;
  ::testing::internal::CaptureStdout();
  tb.build(0.3, 0.7, 1.0 - (0.3 + 0.7), 0.01);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " Age of the Universe (in unit of 1/H0)=" + fmt_es(-tb.t(ntable), 10, 3) + "\n");
  // Flat (0.3, 0.7): t(a) = 2/(3 sqrt(ol)) asinh(sqrt(ol/om) a^1.5) since the big bang.
  const auto since_bang = [](double a) {
    return 2.0 / (3.0 * std::sqrt(0.7)) * std::asinh(std::sqrt(0.7 / 0.3) * std::pow(a, 1.5));
  };
  EXPECT_NEAR(since_bang(1.0), 0.9641, 1e-4);
  for (int j = 1; j <= ntable; j += 37)
    EXPECT_NEAR(tb.t(j), since_bang(tb.aexp(j)) - since_bang(1.0), 1e-6) << j;
  EXPECT_NEAR(-tb.t(ntable), since_bang(1.0) - since_bang(0.01), 1e-6);
}

struct Model {
  double om, ol;
};

class Models : public Cosmology, public ::testing::WithParamInterface<Model> {};

TEST_P(Models, TablesMatchIndependentIntegrals) {
  const Model m = GetParam();
  Tables tb;
  tb.build(m.om, m.ol, 1.0 - (m.om + m.ol), 0.05);
  for (int j = 50; j <= ntable; j += 50) {
    const double a = tb.aexp(j);
    EXPECT_NEAR(tb.tau(j), tau_of(a, m.om, m.ol), 1e-8 * std::fabs(tb.tau(j))) << j;
    EXPECT_NEAR(tb.t(j), t_of(a, m.om, m.ol), 2e-6) << j;
    EXPECT_NEAR(tb.hexp(j), a * std::sqrt(a2e2(a, m.om, m.ol)), 1e-12) << j;
  }
}

TEST_P(Models, GrowthMatchesIndependentIntegral) {
  const Model m = GetParam();
  omega_m = m.om;
  omega_l = m.ol;
  for (double a : {0.01, 0.1, 0.37, 0.8, 1.0}) {
    const double d = growth_of(a, m.om, m.ol);
    EXPECT_NEAR(d1a(a), d, 2e-6 * d) << a;
    // f = dln D / dln a from a centred difference of the independent growth factor.
    const double h = 1e-3;
    const double f = (std::log(growth_of(a * std::exp(h), m.om, m.ol)) -
                      std::log(growth_of(a * std::exp(-h), m.om, m.ol))) /
                     (2.0 * h);
    EXPECT_NEAR(fpeebl(a), f, 2e-5) << a;
  }
}

INSTANTIATE_TEST_SUITE_P(Friedmann, Models,
                         ::testing::Values(Model{1.0, 0.0}, Model{0.3, 0.7}, Model{0.25, 0.75},
                                           Model{0.3, 0.0}, Model{0.5, 0.3}, Model{0.2, 0.9}));

TEST_F(Cosmology, MatterOnlyGrowthIsLinear) {
  omega_m = 1.0;
  omega_l = 0.0;
  for (double a : {1e-3, 0.02, 0.5, 1.0, 2.0}) {
    // Within a few times the Romberg tolerance of 1e-6.
    EXPECT_NEAR(d1a(a), 0.4 * a, 1e-5 * 0.4 * a) << a;
    EXPECT_NEAR(fpeebl(a), 1.0, 1e-5) << a;
  }
}

TEST_F(Cosmology, FlatLambdaGrowthToday) {
  omega_m = 0.3;
  omega_l = 0.7;
  // Early on D1 = 0.4 a / omega_m; today the growth is suppressed to g = 2.5 omega_m D1(1).
  EXPECT_NEAR(d1a(1e-3), 0.4e-3 / 0.3, 1e-3 * 0.4e-3 / 0.3);
  EXPECT_NEAR(2.5 * 0.3 * d1a(1.0), 0.779, 1e-3);
  EXPECT_NEAR(fpeebl(1.0), 0.513, 1e-3);
  // The growth factor from a = 0.01 to 0.02 is 2 to within the onset of the vacuum term.
  EXPECT_NEAR(d1a(0.02) / d1a(0.01), 2.0, 1e-4);
}

TEST_F(Cosmology, SumOfParametersMustBeOne) {
  Tables tb;
  tb.build(0.3, 0.7, 1.0 - (0.3 + 0.7), 0.5);  // the sum test passes
  ORVANE_EXPECT_STOP(tb.build(0.3, 0.7, 2.220446049250313e-16, 0.5),
                     " Error: non-physical cosmological constants\n"
                     " O_mat_0,O_vac_0,O_k_0= 0.3 0.7 2.220446049250313e-16\n"
                     " The sum must be equal to 1.0, but \n"
                     " O_mat_0\\+O_vac_0\\+O_k_0= 1.0000000000000002\n");
  ORVANE_EXPECT_STOP(tb.build(1.0, 0.1, 0.0, 0.5),
                     "O_mat_0,O_vac_0,O_k_0= 1 0.1 0\n.*O_mat_0\\+O_vac_0\\+O_k_0= 1.1\n");
  ORVANE_EXPECT_STOP(tb.build(std::nan(""), 0.0, 0.0, 0.5), "non-physical cosmological constants");
}

TEST_F(Cosmology, EverySampleSetNearAndAfterToday) {
  // About 100 steps from today to a_min: fewer than samples.
  Tables tb;
  tb.build(1.0, 0.0, 0.0, 0.9999);
  for (int j = 1; j <= ntable; ++j) {
    ASSERT_TRUE(std::isfinite(tb.aexp(j)) && std::isfinite(tb.hexp(j)) &&
                std::isfinite(tb.tau(j)) && std::isfinite(tb.t(j)))
        << j;
    ASSERT_LT(tb.aexp(j), tb.aexp(j - 1)) << j;
    ASSERT_LT(tb.tau(j), tb.tau(j - 1)) << j;
    EXPECT_NEAR(tb.tau(j), 2.0 - 2.0 / std::sqrt(tb.aexp(j)), 1e-12) << j;
    EXPECT_NEAR(tb.hexp(j), std::sqrt(tb.aexp(j)), 1e-12) << j;
  }
  EXPECT_LT(tb.aexp(ntable), 0.9999);
  EXPECT_GT(tb.aexp(ntable), 0.9999 * (1.0 - 2.0 * alpha));

  // After today: no step is taken and every sample holds the present state.
  Tables late;
  late.build(1.0, 0.0, 0.0, 1.5);
  for (int j = 0; j <= ntable; ++j) {
    EXPECT_EQ(late.aexp(j), 1.0) << j;
    EXPECT_EQ(late.hexp(j), 1.0) << j;
    EXPECT_EQ(late.tau(j), 0.0) << j;
    EXPECT_EQ(late.t(j), 0.0) << j;
  }
}

TEST_F(Cosmology, NonPositiveSmallestExpansionFactorStops) {
  Tables tb;
  ORVANE_EXPECT_STOP(tb.build(1.0, 0.0, 0.0, 0.0),
                     "Error: the Friedmann tables need a positive smallest expansion factor");
  ORVANE_EXPECT_STOP(tb.build(1.0, 0.0, 0.0, -0.1), "found aexp= -0.1 ");
}

TEST_F(Cosmology, ModelWithoutPastStops) {
  // A closed vacuum-dominated model whose expansion rate vanishes before a_min.
  Tables tb;
  ORVANE_EXPECT_STOP(tb.build(0.05, 1.5, 1.0 - (0.05 + 1.5), 0.01),
                     "the Friedmann equation has no solution");
}

TEST(TableLookup, FollowsTheIndexRule) {
  FArray<double, 1> key, q;
  key.allocate({0}, {4}, "key");
  q.allocate({0}, {4}, "q");
  const double k[] = {1.0, 0.8, 0.6, 0.4, 0.2};
  for (int i = 0; i <= 4; ++i) {
    key(i) = k[i];
    q(i) = 10.0 * k[i] + 1.0;  // linear in the key: interpolation is exact
  }
  EXPECT_EQ(frw_index(key, 1.3, 4), 1);  // above the table
  EXPECT_EQ(frw_index(key, 0.8, 4), 1);  // at sample 1
  EXPECT_EQ(frw_index(key, 0.7, 4), 2);
  EXPECT_EQ(frw_index(key, 0.6, 4), 2);
  EXPECT_EQ(frw_index(key, 0.5, 4), 3);
  EXPECT_EQ(frw_index(key, 0.3, 4), 4);  // none in 2..3: the last pair
  EXPECT_EQ(frw_index(key, 0.1, 4), 4);  // below the table: extrapolated
  for (double v : {1.3, 0.9, 0.7, 0.45, 0.3, 0.1})
    EXPECT_NEAR(frw_interpolate(q, key, v, frw_index(key, v, 4)), 10.0 * v + 1.0, 1e-13) << v;
}

int evaluations = 0;
double counted_inverse_sqrt(double x) {
  ++evaluations;
  return x > 0.0 ? 1.0 / std::sqrt(x) : 0.0;
}

TEST(Rombint, IntegratesSmoothFunctions) {
  EXPECT_NEAR(rombint([](double x) { return x * x * x * x; }, 0.0, 1.0, 1e-10), 0.2, 1e-14);
  EXPECT_NEAR(rombint([](double x) { return std::sin(x); }, 0.0, M_PI, 1e-10), 2.0, 1e-10);
  EXPECT_NEAR(rombint([](double x) { return std::exp(x); }, 1.0, 0.0, 1e-10), 1.0 - M_E, 1e-10);
}

TEST(Rombint, NonConvergingIntegrandWarnsAndReturnsLastEstimate) {
  evaluations = 0;
  ::testing::internal::CaptureStdout();
  const double r = rombint(counted_inverse_sqrt, 0.0, 1.0, 1e-6);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Two end points, then 1, 2, 4, ... 2^15 new points: 16 refinements.
  EXPECT_EQ(evaluations, 2 + 65535);
  EXPECT_NEAR(r, 2.0, 0.02);
  EXPECT_EQ(out.rfind(" Rombint failed to converge; integral, error= ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_F(Cosmology, GrowthAtNonPositiveExpansionFactorStops) {
  omega_m = 1.0;
  omega_l = 0.0;
  ORVANE_EXPECT_STOP(d1a(0.0), "^ a= 0\n");
  ORVANE_EXPECT_STOP(d1a(-0.5), "^ a= -0.5\n");
  // A vacuum-dominated model where y < 0 at small a.
  omega_m = 0.0;
  omega_l = 2.0;
  ORVANE_EXPECT_STOP(d1a(0.1), "^ y= -?[0-9.e-]+\n");
}

TEST(FreeFormat, ShortestRoundTrip) {
  EXPECT_EQ(free_real(0.3), "0.3");
  EXPECT_EQ(free_real(1.0), "1");
  EXPECT_EQ(free_real(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(free_real(-2.5e-7), "-2.5e-07");
}

}  // namespace
}  // namespace orvane
