// The implicit cooling solver on tables made by hand: no cell, one implicit step when the
// cooling time is long, the square-root law above 1e9 K handing over to the table in the same
// call, the density clamped at both ends of the axis, the self-shielding factor in the lookup
// alone, and the three fatal stops.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/death.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "unit/cooling/hand_tables.hpp"

namespace orvane {
namespace {

using test::constant_rate;
using test::hand_table;

const double precoeff = 0.76 * 4828647010693281.0;  // scaled time per second and H/cm^3

struct Cells {
  std::vector<double> nh, t2, z, boost, dt2;
  explicit Cells(std::vector<double> n, std::vector<double> t, double b = 1.0)
      : nh(std::move(n)), t2(std::move(t)), z(nh.size(), 0.0), boost(nh.size(), b), dt2(nh.size(), -7.0) {}
  void solve(double dt) {
    solve_cooling(nh.data(), t2.data(), z.data(), boost.data(), dt, dt2.data(), static_cast<int>(nh.size()));
  }
};

class SolveCooling : public testing::Test {
 protected:
  void SetUp() override { x = 0.76; }
};

TEST_F(SolveCooling, NoCellReadsAndWritesNothing) {
  cool_table = COOLING_TABLE{};  // no table at all: nothing may be read
  hand_table(2, 1e-10, 1e6, 2, 0.01, 1e9, constant_rate(-23.0));
  double untouched = -7.0;
  solve_cooling(nullptr, nullptr, nullptr, nullptr, 1e10, &untouched, 0);
  EXPECT_EQ(untouched, -7.0);
}

// A power law Lambda = 10^a T^s: with a cooling time much longer than the step the cell takes
// one implicit step of the whole scaled step, exactly.
TEST_F(SolveCooling, LongCoolingTimeTakesOneImplicitStep) {
  const double a = -30.0, s = 0.5;
  hand_table(17, 1e-10, 1e6, 23, 0.01, 1e9, constant_rate(a, s));
  Cells c({1.0, 0.01, 100.0}, {1e4, 3e5, 2e2});
  const double dt = 1e8;
  c.solve(dt);
  for (std::size_t i = 0; i < c.nh.size(); ++i) {
    const double tau = c.t2[i], t_max = precoeff * dt * c.nh[i];
    const double lam = std::pow(10.0, a + s * std::log10(tau)), lam_p = lam / tau * s;
    ASSERT_LT(4.0 * lam / tau * t_max, 1.0) << "the step must be shorter than the cooling time";
    const double one_step = tau * (1.0 - t_max * lam / tau + lam_p * t_max) / (1.0 + lam_p * t_max);
    EXPECT_NEAR(c.dt2[i], one_step - tau, 1e-12 * tau) << i;
    EXPECT_LT(c.dt2[i], 0.0);
  }
}

// Above 1e9 K: dtau/dt = -1.562e-27 sqrt(tau), so sqrt(tau) falls by 0.781e-27 per unit of
// scaled time. Below it the table holds a constant rate of 1e-23.
TEST_F(SolveCooling, SquareRootLawAboveTheTableThenTheTable) {
  const double lam_table = 1e-23;
  hand_table(5, 1e-10, 1e6, 12, 0.01, 1e9, constant_rate(std::log10(lam_table)));
  const double tau0 = 4e9, nh = 1.0;
  auto final_tau = [&](double t_max) {
    Cells c({nh}, {tau0});
    c.solve(t_max / (precoeff * nh));
    return tau0 + c.dt2[0];
  };
  auto hot_law = [&](double t) { return std::pow(std::sqrt(tau0) - 0.781e-27 * t, 2); };
  // A step of 1 % of the cooling time: one sub-step, the change right to 1 % (a coefficient
  // 10 % off would miss by 10 %).
  const double short_step = 0.01 * tau0 / (1.562e-27 * std::sqrt(tau0));
  EXPECT_NEAR((final_tau(short_step) - tau0) / (hot_law(short_step) - tau0), 1.0, 1e-2);
  // Half-way to 1e9 K, and on into the table for the time it took to get there: sub-steps of up
  // to a quarter of tau, first order, within 10 %. Staying on the hot law below 1e9 K would end
  // at 2.5e8 K instead of 8e8 K.
  const double t_cross = (std::sqrt(tau0) - std::sqrt(1e9)) / 0.781e-27;
  EXPECT_NEAR(final_tau(0.5 * t_cross) / hot_law(0.5 * t_cross), 1.0, 0.1);
  EXPECT_NEAR(final_tau(1.5 * t_cross) / (1e9 - lam_table * 0.5 * t_cross), 1.0, 0.1);
}

// The rate depends on the density bin only, log10 Lambda = -25 + 0.1 i over the bins i of the
// axis from 1e-4 to 1e2 (0.6 dex). With a constant rate the sub-steps lower T2 by Lambda t_max
// in all, which gives back the rate the solver used.
TEST_F(SolveCooling, DensityClampedAndBoostOnlyInTheLookup) {
  test::PowerLaw by_bin;
  by_bin.log_rate = [](int i, int) { return -25.0 + 0.1 * i; };
  hand_table(11, 1e-4, 1e2, 12, 0.01, 1e9, by_bin);
  const double t2 = 1e5;
  // A step of the same scaled length for every density: a change of about 10 %.
  const double t_max = 0.1 * t2 / std::pow(10.0, -24.4);
  auto rate_used = [&](double nh, double boost) {
    Cells c({nh}, {t2}, boost);
    const double dt = t_max / (precoeff * nh);
    c.solve(dt);
    return -c.dt2[0] / (precoeff * dt * nh);
  };
  auto rate_at = [](double log_nh) { return std::pow(10.0, -25.0 + 0.1 * ((log_nh + 4.0) / 0.6 + 1.0)); };
  // Below the axis and above it: the edge bins with weight 1.
  for (double b : {1e5, 1e6, 1e20}) EXPECT_NEAR(rate_used(1.0, b) / rate_at(-4.0), 1.0, 1e-12) << b;
  for (double b : {1e-3, 1e-8}) EXPECT_NEAR(rate_used(1.0, b) / rate_at(2.0), 1.0, 1e-12) << b;
  // Inside: linear in log10 of the rate between the bins.
  EXPECT_NEAR(rate_used(std::pow(10.0, -1.3), 1.0) / rate_at(-1.3), 1.0, 1e-12);
  // The factor moves the lookup only: nH = 1 at boost 0.1 reads the rate of nH = 10, and its
  // step in scaled time is that of nH = 1 (with nH/boost the change would be ten times larger).
  EXPECT_NEAR(rate_used(1.0, 0.1) / rate_at(1.0), 1.0, 1e-12);
  EXPECT_NEAR(rate_used(1.0, 0.1) / rate_used(10.0, 1.0), 1.0, 1e-12);
}

// Compton terms are per nH (of the cell, not of the lookup).
TEST_F(SolveCooling, ComptonTermsDividedByTheCellsDensity) {
  hand_table(11, 1e-4, 1e2, 12, 0.01, 1e9, constant_rate(-300.0), {}, constant_rate(-24.0));
  const double t2 = 1e5, dt = 0.1 * t2 / (1e-24 * precoeff);
  for (double nh : {0.1, 1.0, 10.0}) {
    Cells c({nh}, {t2}, nh);  // the lookup always at nH/boost = 1
    c.solve(dt);
    EXPECT_NEAR(-c.dt2[0] / (precoeff * dt * nh) * nh / 1e-24, 1.0, 1e-12) << nh;
  }
}

TEST_F(SolveCooling, FatalStops) {
  hand_table(5, 1e-10, 1e6, 12, 0.01, 1e9, constant_rate(-23.0));
  {
    Cells c({1.0, 1.0}, {1e4, 0.0});
    ORVANE_EXPECT_STOP(c.solve(1e10), "^ ERROR in solve_cooling :\n Initial temperature is negative\n$");
  }
  {
    // A constant rate of 1e-20 lowers tau by a quarter per pass and covers only tau0/Lambda of
    // scaled time in all: the pass count runs out.
    hand_table(5, 1e-10, 1e6, 12, 0.01, 1e9, constant_rate(-20.0));
    Cells c({1.0, 1.0}, {1e4, 2e4});
    ORVANE_EXPECT_STOP(c.solve(1e10),
                       "^ Too many iterations in solve_cooling 501 2\n 1 [0-9.Ee+-]+ 1e\\+04 1 3\n"
                       " 2 [0-9.Ee+-]+ 2e\\+04 1 3\n$");
  }
  {
    // A rate that is not a number leaves a final temperature that is not positive.
    hand_table(5, 1e-10, 1e6, 12, 0.01, 1e9, constant_rate(NAN));
    Cells c({1.0}, {1e4});
    ORVANE_EXPECT_STOP(c.solve(1e10), "^ ERROR in solve_cooling :\n Final temperature is negative\n$");
  }
}

}  // namespace
}  // namespace orvane
