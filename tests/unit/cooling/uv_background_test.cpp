// The ultraviolet background: the closed forms of the power law, the numerical integrals of the
// 1/nu spectrum against an independent quadrature, the floors of the fitted models beyond their
// redshift ranges, the intensity profile and the falling floor.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "cooling/cooling_module.hpp"

namespace orvane {
namespace {

class UvBackground : public testing::Test {
 protected:
  void SetUp() override { cooling_module_defaults(); }
  // Selects one model, as set_model does.
  static void select(int model) {
    uv_model_1 = model == 1;
    uv_model_2 = model == 2;
    uv_model_3 = model == 3;
    uv_model_5 = model == 5;
    uv_model_6 = model == 6;
  }
};

constexpr double e1 = 2.17863974068e-11, e2 = 3.93927160642e-11, e3 = 8.71840418656e-11;

TEST_F(UvBackground, PowerLawClosedForms) {
  select(2);
  realistic_ne_flag = false;
  j0min = 1e-30;
  struct Case {
    double alpha, j0, aexp;
  };
  // Between z = 3 and z = 2 the profile is 1: the rates are those of J0 itself.
  for (const Case& c : {Case{1.0, 1e-21, 0.3}, Case{1.7, 3e-22, 0.3}, Case{0.5, 2e-23, 0.26}}) {
    SCOPED_TRACE(c.alpha);
    uv_alpha = c.alpha;
    j0_norm = c.j0;
    double ion[3], heat[3];
    set_rates(ion, heat, c.aexp);
    const double a = c.alpha, j = c.j0;
    const double he1 = std::exp(-0.5923972774598022 * a), he2 = std::exp(-1.3903023825174294 * a);
    EXPECT_EQ(ion[0], j * 1.26e10 / (a + 3.0));
    EXPECT_EQ(ion[1], j * he1 * (1.66 / (a + 2.05) - 0.66 / (a + 3.05)) * 1.48e10);
    EXPECT_EQ(ion[2], j * he2 * 3.34e9 / (a + 3.0));
    EXPECT_EQ(heat[0], j * 0.291 / ((a + 2.0) * (a + 3.0)));
    EXPECT_EQ(heat[1], j * he1 * (1.66 / (a + 1.05) - 2.32 / (a + 2.05) + 0.66 / (a + 3.05)) * 0.584);
    EXPECT_EQ(heat[2], j * he2 * 0.292 / ((a + 2.0) * (a + 3.0)));
  }
}

// The photo-ionisation cross-sections, written out again for the quadrature.
double cross_section(double e, int s) {
  const double es[3] = {e1, e2, e3};
  const double x = e / es[s - 1];
  if (s == 2) return 7.42e-18 * (1.66 * std::pow(x, -2.05) - 0.66 * std::pow(x, -3.05));
  const double eps = std::sqrt(x - 1.0);
  return (s == 1 ? 6.3e-18 : 1.58e-18) * std::pow(x, -4) *
         std::exp(4.0 - 4.0 * std::atan(eps) / eps) / (1.0 - std::exp(-6.2831853 / eps));
}

// Composite Simpson rule in u = ln(e/es) over [1e-9, 12] (the integrands fall as e^-3 or faster).
double quadrature(const std::function<double(double)>& f) {
  const int n = 200000;
  const double lo = 1e-9, hi = 12.0, h = (hi - lo) / n;
  double sum = f(lo) + f(hi);
  for (int k = 1; k < n; ++k) sum += f(lo + k * h) * (k % 2 ? 4.0 : 2.0);
  return sum * h / 3.0;
}

TEST_F(UvBackground, OneOverNuIntegralsAgreeWithQuadrature) {
  select(1);
  realistic_ne_flag = false;
  j0min = 1e-30;
  const double j = 1e-21, h = 6.6260702e-27;
  const double es[3] = {e1, e2, e3};
  for (int s = 1; s <= 3; ++s) {
    SCOPED_TRACE(s);
    // Photons per second per atom: 4 pi J(e)/(h e) sigma de, with J(e) = J e1/e.
    auto ion = [&](double u) {
      const double e = es[s - 1] * std::exp(u);
      return 4.0 * M_PI * j * e1 / e * cross_section(e, s) / h;
    };
    auto heat = [&](double u) { return ion(u) * (es[s - 1] * std::exp(u) - es[s - 1]); };
    // The sums are right-point rules in u with steps du = ln 1.01 weighted 0.01: to second
    // order in du they give (0.01/du) (I - du f(0)/2).
    const double du = std::log(1.01), w = 0.01 / du;
    const double i_ion = quadrature(ion), i_heat = quadrature(heat);
    EXPECT_NEAR(taux_rad(s, j) / (w * (i_ion - du * ion(1e-12) / 2.0)), 1.0, 2e-4);
    EXPECT_NEAR(heat_rad(s, j) / (w * i_heat), 1.0, 2e-4);
    // The amplitude never falls below the floor.
    j0min = 2.0 * j;
    EXPECT_EQ(taux_rad(s, j), taux_rad(s, 0.0));
    EXPECT_NEAR(heat_rad(s, j) / (w * i_heat), 2.0, 4e-4);
    j0min = 1e-30;
  }
  double ion[3], heat[3];
  j0_norm = j;
  set_rates(ion, heat, 0.3);
  for (int s = 1; s <= 3; ++s) {
    EXPECT_EQ(ion[s - 1], taux_rad(s, j));
    EXPECT_EQ(heat[s - 1], heat_rad(s, j));
  }
}

TEST_F(UvBackground, FittedModelsGiveTheFloorBeyondTheirRange) {
  realistic_ne_flag = false;
  j0min = 3e-24;
  z_reion_cool = 7.0;
  struct Case {
    int model;
    double z_end;
  };
  for (const Case& c : {Case{3, 15.0}, Case{5, 8.5}, Case{6, 7.0}}) {
    SCOPED_TRACE(c.model);
    select(c.model);
    for (double z : {c.z_end, c.z_end + 1e-9, c.z_end * 2.0, 1e4}) {
      double ion[3], heat[3];
      set_rates(ion, heat, 1.0 / (1.0 + z));
      for (int s = 1; s <= 3; ++s) {
        EXPECT_EQ(ion[s - 1], taux_rad_theuns(s, j0min)) << z;
        EXPECT_EQ(heat[s - 1], heat_rad_theuns(s, j0min)) << z;
      }
    }
    // Inside the range the fit rises above this floor.
    double ion[3], heat[3];
    set_rates(ion, heat, 1.0 / 3.0);
    EXPECT_GT(ion[0], taux_rad_theuns(1, j0min));
  }
}

TEST_F(UvBackground, ReionisationFitToday) {
  select(6);
  double ion[3], heat[3];
  set_rates(ion, heat, 1.0);
  EXPECT_NEAR(ion[0] / std::pow(10.0, -13.5857), 1.0, 1e-12);
  EXPECT_NEAR(heat[0] / std::pow(10.0, -24.8422), 1.0, 1e-12);
  // After today models 5 and 6 stay at their z = 0 value, model 3 follows its quadratic.
  double later[3], later_heat[3];
  set_rates(later, later_heat, 2.0);
  EXPECT_EQ(later[0], ion[0]);
  select(3);
  set_rates(ion, heat, 1.0);
  set_rates(later, later_heat, 2.0);
  EXPECT_NEAR(later[0] / ion[0], std::exp(2.795 * -0.5 - 0.5589 * 0.25), 1e-12);
}

TEST_F(UvBackground, IntensityProfile) {
  realistic_ne_flag = false;
  j0min = 1e-40;
  j0_norm = 1.0;
  z_reion_cool = 8.5;
  const double a_reion = 1.0 / 9.5;
  EXPECT_EQ(j0simple(std::nextafter(a_reion, 0.0)), 1e-40);
  EXPECT_DOUBLE_EQ(j0simple(a_reion), 4.0 / 9.5);  // jumps from nothing to 0.42
  EXPECT_NEAR(j0simple(std::nextafter(0.25, 0.0)), 1.0, 1e-15);
  EXPECT_EQ(j0simple(0.25), 1.0);
  EXPECT_EQ(j0simple(std::nextafter(1.0 / 3.0, 0.0)), 1.0);
  EXPECT_NEAR(j0simple(0.3333333333333334), 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(j0simple(1.0), 1.0 / 27.0);
  // The floor holds everywhere.
  j0min = 0.5;
  EXPECT_EQ(j0simple(1.0), 0.5);
  EXPECT_EQ(j_nu(2.0 * e1, 0.1), 0.25);
}

TEST_F(UvBackground, FallingFloor) {
  select(2);
  j0_norm = 0.0;
  double ion[3], heat[3];
  set_rates(ion, heat, astart_onezone);
  EXPECT_EQ(j0min, j0min_found);
  set_rates(ion, heat, 10.0 * astart_onezone);
  EXPECT_DOUBLE_EQ(j0min, j0min_found / 100.0);
  // Model 2 on the floor alone.
  EXPECT_EQ(ion[0], taux_rad_theuns(1, j0min));
  // Without the flag the floor stays.
  realistic_ne_flag = false;
  j0min = 1e-29;
  set_rates(ion, heat, 1.0);
  EXPECT_EQ(j0min, 1e-29);
}

TEST_F(UvBackground, UnknownSpeciesHaveNoRate) {
  for (int s : {0, 4})
    for (auto f : {taux_rad, heat_rad, taux_rad_theuns, heat_rad_theuns, taux_rad_madau,
                   heat_rad_madau, taux_rad_weinbergint, heat_rad_weinbergint, taux_rad_reionfit,
                   heat_rad_reionfit})
      EXPECT_EQ(f(s, 1.0), 0.0);
  EXPECT_EQ(sigma_rad(2.0 * e1, 4), 0.0);
}

}  // namespace
}  // namespace orvane
