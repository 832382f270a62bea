// Comoving distances of the light cone against closed forms and an independent quadrature over
// redshift; the flatness check and the line of a Romberg integral that does not converge.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/death.hpp"
#include "lightcone/cone_distance.hpp"

namespace orvane {
namespace {

// c/H0 times the integral over redshift of 1/E(z), E^2 = om (1+z)^3 + ok (1+z)^2 + ol, by
// Simpson's rule on 200000 intervals.
double quadrature_distance(double z, double om, double ol, double h100) {
  const double ok = 1.0 - om - ol;
  const auto f = [&](double zz) {
    const double a = 1.0 + zz;
    return 1.0 / std::sqrt(om * a * a * a + ok * a * a + ol);
  };
  const int n = 200000;
  const double h = z / n;
  double s = f(0.0) + f(z);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * f(i * h);
  return 2997.9246 / h100 * s * h / 3.0;
}

double cone_distance(double z, double om, double ol, double h100) {
  double om0, oml, omk, c_over_h0;
  init_cosmo_cone(om, ol, h100, om0, oml, omk, c_over_h0);
  return coord_distance(z, om0, oml, omk, c_over_h0);
}

TEST(ConeDistance, AgainstClosedFormsAndQuadrature) {
  struct Case {
    const char* what;
    double om, ol, h100, z, expected;
  };
  const double c70 = 2997.9246 / 0.7;
  const Case cases[] = {
      {"Einstein-de Sitter, z = 3: the Hubble distance", 1.0, 0.0, 0.7, 3.0, c70},
      {"Einstein-de Sitter, z = 0.5", 1.0, 0.0, 1.0, 0.5, 2.0 * 2997.9246 * (1.0 - 1.0 / std::sqrt(1.5))},
      {"Einstein-de Sitter, z = 8", 1.0, 0.0, 0.5, 8.0, 2.0 * 2997.9246 / 0.5 * (1.0 - 1.0 / 3.0)},
      {"LCDM, z = 0.2", 0.3, 0.7, 0.7, 0.2, quadrature_distance(0.2, 0.3, 0.7, 0.7)},
      {"LCDM, z = 1", 0.3, 0.7, 0.7, 1.0, quadrature_distance(1.0, 0.3, 0.7, 0.7)},
      {"LCDM, z = 1.5", 0.3, 0.7, 0.7, 1.5, quadrature_distance(1.5, 0.3, 0.7, 0.7)},
      {"LCDM, z = 3", 0.27, 0.73, 0.71, 3.0, quadrature_distance(3.0, 0.27, 0.73, 0.71)},
      {"z = 0", 0.3, 0.7, 0.7, 0.0, 0.0},
      {"z < 0: minus the distance of |z|", 0.3, 0.7, 0.7, -1.0, -quadrature_distance(1.0, 0.3, 0.7, 0.7)},
      {"curvature 5e-7 accepted and integrated", 0.3, 0.7 - 5e-7, 0.7, 1.5,
       quadrature_distance(1.5, 0.3, 0.7 - 5e-7, 0.7)},
      {"curvature -5e-7 accepted and integrated", 0.3, 0.7 + 5e-7, 0.7, 1.5,
       quadrature_distance(1.5, 0.3, 0.7 + 5e-7, 0.7)},
  };
  for (const Case& c : cases) {
    const double d = cone_distance(c.z, c.om, c.ol, c.h100);
    if (c.expected == 0.0)
      EXPECT_EQ(d, 0.0) << c.what;
    else
      EXPECT_NEAR(d / c.expected, 1.0, 1e-10) << c.what;
  }
  // The curvature term is used, not dropped: its distance differs from the flat model's.
  const double flat = cone_distance(1.5, 0.3, 0.7, 0.7);
  EXPECT_GT(std::fabs(cone_distance(1.5, 0.3, 0.7 + 5e-7, 0.7) / flat - 1.0), 1e-8);
}

TEST(ConeDistance, FlatnessCheckAndHubbleDistance) {
  double om0, oml, omk, c_over_h0;
  init_cosmo_cone(0.3, 0.7 + 5e-7, 0.7, om0, oml, omk, c_over_h0);
  EXPECT_EQ(om0, 0.3);
  EXPECT_EQ(oml, 0.7 + 5e-7);
  EXPECT_EQ(omk, 1.0 - (0.3 + (0.7 + 5e-7)));
  EXPECT_EQ(c_over_h0, 2997.9246 / 0.7);
  ORVANE_EXPECT_STOP(init_cosmo_cone(0.3, 0.71, 0.7, om0, oml, omk, c_over_h0),
                     "ERROR in propagate_photons, init_cosmo.\n"
                     "This routine works only for flat universes, omega0\\+Lambda=1.\n");
}

TEST(ConeDistance, RombergWithoutConvergencePrintsOneLineAndGoesOn) {
  double value = 0, error = 0;
  const double t1 = 2.0 / std::sqrt(2.0);
  // A negative tolerance no estimate can meet: all 22 passes run.
  testing::internal::CaptureStdout();
  intgfunceo(t1, 2.0, -1.0, value, error, 0.3, 0.7, 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "IntgfuncEo did not converge: too many iterations\n");
  double converged = 0, converged_error = 0;
  testing::internal::CaptureStdout();
  intgfunceo(t1, 2.0, 1e-12, converged, converged_error, 0.3, 0.7, 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NEAR(value, converged, 1e-12 * converged);
  EXPECT_LE(converged_error, 1e-12 * converged);
  EXPECT_GE(error, 0.0);
}

TEST(ConeDistance, IntegrandOfTheFlatModel) {
  // u = (t/2)^2 = a: 1/sqrt(om + ok a + ol a^3).
  EXPECT_DOUBLE_EQ(funceo(1.0, 0.3, 0.7, 0.0), 1.0 / std::sqrt(0.3 + 0.7 / 64.0));
  EXPECT_DOUBLE_EQ(funceo(2.0, 0.3, 0.7, 0.1), 1.0 / std::sqrt(1.1));
}

}  // namespace
}  // namespace orvane
