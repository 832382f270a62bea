// Stellar masses of haloes: the relation's parameters today, a halo of the characteristic
// mass, the scatter band around the relation, and a generator that is seeded only once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/units.hpp"
#include "mergertree/stellar_mass.hpp"

namespace orvane {
namespace {

struct Params {
  double alpha, gamma, delta, log_eps, log_m1, scatter, unit;
};

Params params_now() {
  aexp = 1.0;
  Params p{};
  calc_stellar_mass_params(p.alpha, p.gamma, p.delta, p.log_eps, p.log_m1, p.scatter, p.unit);
  return p;
}

double draw(const Params& p, double m) {
  return stellar_mass(m, p.alpha, p.gamma, p.delta, p.log_eps, p.log_m1, p.scatter, p.unit);
}

TEST(StellarMass, ParametersToday) {
  seed_stellar_mass(1, 2);
  const Params p = params_now();
  EXPECT_EQ(p.alpha, -1.4119999408721924);
  EXPECT_EQ(p.log_m1, 11.513999938964844);
  EXPECT_EQ(p.log_eps, -1.7769999504089355);
  EXPECT_EQ(p.delta, 3.507999897003174);
  EXPECT_EQ(p.gamma, 0.3160000145435333);
  EXPECT_EQ(p.scatter, 0.21799999475479126);
  double l, t, d, v, n, T2;
  units(l, t, d, v, n, T2);
  EXPECT_DOUBLE_EQ(p.unit, d * l * l * l / 1.9891e33);
}

// log10 of the stellar mass without scatter, from the relation with exact constants.
double relation(const Params& p, double m) {
  auto f = [&](double x) {
    return -std::log10(std::pow(10.0, p.alpha * x) + 1.0) +
           p.delta * std::pow(std::log10(1.0 + std::exp(x)), p.gamma) / (1.0 + std::exp(std::pow(10.0, -x)));
  };
  const double x = std::log10(m * p.unit) - p.log_m1;
  return p.log_eps + p.log_m1 + f(x) - f(0.0);
}

TEST(StellarMass, ScatterBandAroundTheRelation) {
  seed_stellar_mass(7, 11);
  const Params p = params_now();
  const double m1 = std::pow(10.0, p.log_m1) / p.unit;  // the characteristic halo mass
  EXPECT_NEAR(relation(p, m1), p.log_eps + p.log_m1, 1e-12);
  for (double m : {m1, 1e-3 * m1, 0.1 * m1, 30.0 * m1, 1e4 * m1}) {
    double lowest = 1.0, highest = -1.0, sum = 0.0;
    const int n = 4000;
    for (int k = 0; k < n; ++k) {
      // s = (log10 M* - relation) / xi, uniform on (-1, 1) up to the single-precision constants.
      const double s = (std::log10(draw(p, m)) - relation(p, m)) / p.scatter;
      ASSERT_LT(std::abs(s), 1.0 + 1e-6) << m;
      lowest = std::min(lowest, s);
      highest = std::max(highest, s);
      sum += s;
    }
    EXPECT_LT(lowest, -0.99);
    EXPECT_GT(highest, 0.99);
    EXPECT_NEAR(sum / n, 0.0, 0.05);
  }
}

TEST(StellarMass, SeededOnlyOnce) {
  seed_stellar_mass(3, 5);
  const Params p = params_now();
  const double first = draw(p, 1e3);
  params_now();  // must not reseed
  const double second = draw(p, 1e3);
  EXPECT_NE(first, second);
  seed_stellar_mass(3, 5);
  EXPECT_EQ(draw(p, 1e3), first);
  EXPECT_EQ(draw(p, 1e3), second);
}

}  // namespace
}  // namespace orvane
