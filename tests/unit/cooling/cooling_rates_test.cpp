// The ionisation equilibrium and the rates: neutral and fully ionised gas, the hot-gas cooling
// against its own processes, the density independence of collisional equilibrium, the metal
// lines and their slope, and the stops of the solves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/death.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "unit/cooling/cooling_settings.hpp"

namespace orvane {
namespace {

class CoolingRates : public testing::Test {
 protected:
  // The start-up's defaults: model 2 with J0 = 0 on the falling floor, at aexp = 1.
  void SetUp() override {
    test::start_up_background();
    set_rates(ion, heat, 1.0);
  }
  struct State {
    double cool, heat, cool_com, heat_com, mu, species[6];
  };
  State at(double t2, double nh, double aexp = 1.0) {
    State s;
    cmp_cooling(t2, nh, ion, heat, s.cool, s.heat, s.cool_com, s.heat_com, s.mu, aexp,
                s.species);
    return s;
  }
  double ion[3], heat[3];
};

TEST_F(CoolingRates, NeutralAndIonisedGas) {
  const double yy = 0.24 / (4.0 * 0.76);
  const double mu_neutral = 1.0 / (0.76 * (1.0 + yy)), mu_ionised = 1.0 / (0.76 * (2.0 + 3.0 * yy));
  EXPECT_NEAR(mu_neutral, 1.21951, 1e-5);
  EXPECT_NEAR(mu_ionised, 0.588235, 1e-6);
  for (double nh : {1e-3, 1.0, 1e6}) {
    SCOPED_TRACE(nh);
    EXPECT_NEAR(at(0.01, nh).mu, mu_neutral, 1e-5);
    EXPECT_NEAR(at(1e9, nh).mu, mu_ionised, 1e-5);
  }
  // Hot gas: the electrons of hydrogen and of twice-ionised helium.
  const State hot = at(1e9, 1.0);
  EXPECT_NEAR(hot.species[0], 1.0 + 2.0 * yy, 1e-6);
  EXPECT_NEAR(hot.species[5], yy, 1e-6);
}

TEST_F(CoolingRates, HotGasCoolsByBremsstrahlungAndRecombination) {
  for (double nh : {1e-6, 1e-2, 1e3}) {
    SCOPED_TRACE(nh);
    const State s = at(1e9, nh);
    const double t = s.mu * 1e9;
    const double gaunt = 1.1 + 0.34 * std::exp(-std::pow(5.5 - std::log10(t), 2) / 3.0);
    const double ne = s.species[0], h2 = s.species[2], he2 = s.species[4], he3 = s.species[5];
    const double brems = 1.42e-27 * gaunt * std::sqrt(t) * ne * (h2 + he2 + 4.0 * he3);
    const double t3 = std::pow(t / 1e3, -0.2) / (1.0 + std::pow(t / 1e6, 0.7));
    const double recomb = ne * (8.7e-27 * std::sqrt(t) * t3 * h2 +
                                1.55e-26 * std::pow(t, 0.3647) * he2 +
                                3.48e-26 * std::sqrt(t) * t3 * he3);
    EXPECT_NEAR(s.cool / ((brems + recomb) / (nh * nh)), 1.0, 2e-4);
    // Compton terms against the microwave background, per hydrogen atom.
    EXPECT_NEAR(s.cool_com / (5.406e-36 * t * ne / nh), 1.0, 1e-3);
    // The heating is below its floor of 1e-30 today, above it at a = 0.1.
    EXPECT_EQ(s.heat_com, 1e-30);
    EXPECT_DOUBLE_EQ(at(1e9, nh, 0.1).heat_com, 1.4736756e-35 / 1e-5 * ne / nh);
  }
}

TEST_F(CoolingRates, CollisionalEquilibriumDoesNotDependOnDensity) {
  for (double t2 : {1e5, 3e5, 1e6, 1e7}) {
    SCOPED_TRACE(t2);
    const double h2 = at(t2, 1e-4).species[2] / 1e-4;
    for (double nh : {1e-2, 1.0, 1e3, 1e6}) EXPECT_NEAR(at(t2, nh).species[2] / nh, h2, 1e-3);
  }
}

TEST_F(CoolingRates, RateFactors) {
  // cc_mode doubles the collisional ionisation, cc_factor scales the H II recombination only.
  for (double t : {2e4, 1e6}) {
    cc_mode = 1.0;
    cc_factor = 1.0;
    const double ion1 = taux_ion(1, t), rec1 = taux_rec(1, t), cool1 = cool_ion(2, t);
    const double crec1 = cool_rec(1, t);
    cc_mode = 2.0;
    cc_factor = 0.75;
    EXPECT_DOUBLE_EQ(taux_ion(1, t), 2.0 * ion1);
    EXPECT_DOUBLE_EQ(cool_ion(2, t), 2.0 * cool1);
    EXPECT_DOUBLE_EQ(taux_rec(1, t), 0.75 * rec1);
    EXPECT_EQ(cool_rec(1, t), crec1);
  }
  for (int s : {0, 4}) {
    for (auto f : {taux_rec, taux_ion, cool_exc, cool_ion, cool_rec, cool_bre})
      EXPECT_EQ(f(s, 1e4), 0.0);
  }
}

TEST_F(CoolingRates, ElectronIterationIsBounded) {
  const double bad[3] = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
  double species[6], n_tot, mu;
  ORVANE_EXPECT_STOP(cmp_chem_eq(1e4, 1.0, bad, species, n_tot, mu),
                     " ERROR in cmp_chem_eq : too many iterations.\n T = 1e\\+04 nH = 1 ne = nan");
}

// Metal cooling and its slope at T2 with mu = 1, so that T = T2.
struct Metals {
  double cool, slope;
};
Metals metals(double t, double nh, double aexp) {
  Metals m;
  cmp_metals(t, nh, 1.0, m.cool, m.slope, aexp);
  return m;
}
double central_slope(double t, double nh, double aexp) {
  const double h = 1e-5;
  return (std::log10(metals(t * std::pow(10.0, h), nh, aexp).cool) -
          std::log10(metals(t * std::pow(10.0, -h), nh, aexp).cool)) /
         (2.0 * h);
}

TEST_F(CoolingRates, MetalLinesOutsideTheirRange) {
  for (double t : {0.5, 9.99, std::pow(10.0, 8.4967), 1e9}) {
    const Metals m = metals(t, 1.0, 1.0);
    EXPECT_EQ(m.cool, 1e-100) << t;
    EXPECT_EQ(m.slope, 0.0) << t;
  }
  EXPECT_GT(metals(10.0, 1.0, 1.0).cool, 1e-100);
  EXPECT_GT(metals(std::pow(10.0, 8.4966), 1.0, 1.0).cool, 1e-30);
}

TEST_F(CoolingRates, MetalSlopeMatchesTheCurve) {
  // A strong power-law background suppresses the lines.
  j0_norm = 1e-21;
  for (double nh : {1e-6, 1e-3, 1.0}) {
    // Below the fitted table the curve is analytic: the slope is its derivative.
    for (double t : {20.0, 300.0, 5000.0}) {
      SCOPED_TRACE(t);
      const Metals m = metals(t, nh, 0.3);
      EXPECT_LT(m.cool, metals(t, nh, 0.05).cool);  // no background before reionisation
      EXPECT_NEAR(m.slope, central_slope(t, nh, 0.3), 1e-3);
    }
    // On the table, between nodes, the suppression adds the slope of its own factor.
    for (double t : {2e4, 3e5, 1e7}) {
      SCOPED_TRACE(t);
      const double suppressed = metals(t, nh, 0.3).slope - metals(t, nh, 0.05).slope;
      const double expected = central_slope(t, nh, 0.3) - central_slope(t, nh, 0.05);
      EXPECT_NEAR(suppressed, expected, 1e-3);
    }
  }
}

TEST_F(CoolingRates, TabulatedBackgroundsDoNotSuppressTodayOrEarly) {
  for (int model : {3, 5, 6}) {
    uv_model_2 = false;
    uv_model_3 = model == 3;
    uv_model_5 = model == 5;
    uv_model_6 = model == 6;
    for (double t : {50.0, 2e5}) {
      const double bare = metals(t, 1e-4, 1.0).cool;
      EXPECT_EQ(metals(t, 1e-4, 1.5).cool, bare);             // z < 0
      EXPECT_EQ(metals(t, 1e-4, 1.0 / 10.5).cool, bare);      // z = 9.5
      EXPECT_LT(metals(t, 1e-4, 1.0 / 3.0).cool, 0.99 * bare);  // z = 2
    }
  }
}

}  // namespace
}  // namespace orvane
