// The analytic gravity fields: every acceleration model, the two density models (the disc's
// density against the divergence of its field), the point-mass potential and the batch rules.
#include "poisson/gravity_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "amr/amr_parameters.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane {
namespace {

// The tests set global model parameters or the multipole, pass a small batch to gravana, rho_ana
// or phi_ana, and compare the result with a closed form, a symmetry or a numerical derivative.
// Those globals are shared state: SetUp restores the Poisson defaults, then set_force and set_rho
// overwrite the leading elements, and elements beyond the given list keep their earlier values.
// Because fz evaluates whichever force model is selected at that moment, set_force has to come
// before it. Batches and parameter arrays count from 1.
class GravityFields : public testing::Test {
 protected:
  void SetUp() override {
    poisson_params_defaults();
    boxlen = 1.0;
    cosmo = false;
  }
  void TearDown() override { poisson_params_defaults(); }
  static void set_force(int type, std::initializer_list<double> p) {
    gravity_force_ana_type = type;
    int k = 1;
    for (double v : p) gravity_force_ana_params(k++) = v;
  }
  static void set_rho(int type, std::initializer_list<double> q) {
    gravity_rho_ana_type = type;
    int k = 1;
    for (double v : q) gravity_rho_ana_params(k++) = v;
  }
  static double fz(double z) {
    BatchPositions x, f;
    x(1, 1) = 0.3;
    x(1, 2) = 0.7;
    x(1, 3) = z;
    gravana(x, f, 0.1, 1);
    return f(1, 3);
  }
};

BatchPositions positions(int n) {
  BatchPositions x;
  for (int i = 1; i <= n; ++i) {
    x(i, 1) = 0.031 * i;
    x(i, 2) = 1.0 - 0.027 * i;
    // With n = 32 the heights run from 0.305 at i = 1 to 0.708 at i = 32 and pass through 0.5 at i
    // = 16, so a batch has points on both sides of that plane.
    x(i, 3) = 0.5 + 0.013 * (i - n / 2);
  }
  return x;
}

TEST_F(GravityFields, UniformFieldEverywhere) {
  set_force(1, {0.5, -2.0, 3.25});
  const BatchPositions x = positions(32);
  BatchPositions f;
  gravana(x, f, 0.1, 32);
  for (int i = 1; i <= 32; ++i) {
    EXPECT_EQ(f(i, 1), 0.5);
    EXPECT_EQ(f(i, 2), -2.0);
    EXPECT_EQ(f(i, 3), 3.25);
  }
}

TEST_F(GravityFields, SoftenedPointMass) {
  set_force(2, {2.5, 0.01, 0.4, 0.5, 0.6});
  BatchPositions x, f;
  x(1, 1) = 0.4, x(1, 2) = 0.5, x(1, 3) = 0.6;          // the centre
  x(2, 1) = 0.4 + 600.0, x(2, 2) = 0.5 - 800.0, x(2, 3) = 0.6;  // r = 1000
  x(3, 1) = 0.4, x(3, 2) = 0.5, x(3, 3) = 0.6 - 2000.0;
  gravana(x, f, 0.1, 3);
  for (int d = 1; d <= 3; ++d) EXPECT_EQ(f(1, d), 0.0);
  const double r[2] = {1000.0, 2000.0};
  for (int i = 2; i <= 3; ++i) {
    const double g = std::sqrt(f(i, 1) * f(i, 1) + f(i, 2) * f(i, 2) + f(i, 3) * f(i, 3));
    // At 1000 and 2000 the softening of 0.01 is at most 1e-5 of the distance, so the
    // inverse-square law g = 2.5 / r^2 must hold within the tolerance.
    EXPECT_NEAR(g * r[i - 2] * r[i - 2] / 2.5, 1.0, 1e-9);
    // Towards the centre.
    for (int d = 1; d <= 3; ++d) EXPECT_LE(f(i, d) * (x(i, d) - x(1, d)), 0.0);
  }
}

TEST_F(GravityFields, DiscFieldPointsToTheMidPlane) {
  set_force(3, {1.0, 0.5, 300.0});
  // A box other than the unit one shows that the mid-plane follows boxlen / 2 and is not fixed at
  // 0.5.
  boxlen = 2.0;
  const BatchPositions x = positions(31);  // entry 16 lies on z = 0.5; move the batch to the plane
  BatchPositions xs = x, f;
  for (int i = 1; i <= 31; ++i) xs(i, 3) = x(i, 3) + 0.5;  // mid-plane z = boxlen/2 = 1 at i = 16
  gravana(xs, f, 0.1, 31);
  for (int i = 1; i <= 31; ++i) {
    EXPECT_EQ(f(i, 1), 0.0);
    EXPECT_EQ(f(i, 2), 0.0);
    const double z = xs(i, 3) - 1.0;
    if (z == 0.0) {
      EXPECT_EQ(f(i, 3), 0.0);
    } else {
      EXPECT_LT(f(i, 3) * z, 0.0);
    }
  }
  EXPECT_DOUBLE_EQ(fz(1.3), -fz(0.7));
}

TEST_F(GravityFields, DiscDensityIsTheSourceOfItsField) {
  // The same parameters for both models: rho = -(1/4 pi) dg_z/dz (G = 1 in these units).
  set_force(3, {1.0, 0.5, 300.0});
  set_rho(3, {1.0, 0.5, 300.0});
  const double z0 = 300.0 * 3.0856776e18 / 3.0856776e21;  // 300 pc in kpc
  // The step scales with the disc height: z0 = 0.3 gives h = 3e-5.
  const double h = 1e-4 * z0;
  for (double z : {0.0, 0.1 * z0, 0.7 * z0, 1.5 * z0, 4.0 * z0}) {
    for (double side : {1.0, -1.0}) {
      const double zz = 0.5 + side * z;
      BatchPositions x;
      BatchVector<double> d;
      x(1, 1) = 0.2, x(1, 2) = 0.9, x(1, 3) = zz;
      rho_ana(x, d, 0.1, 1);
      // The x and y components of this field are zero, so the central difference in z is the whole
      // divergence.
      const double divergence = (fz(zz + h) - fz(zz - h)) / (2.0 * h);
      // The tolerance is relative to the density, so a negative density fails as well.
      EXPECT_NEAR(d(1), -divergence / (4.0 * M_PI), 1e-6 * d(1)) << z;
    }
  }
}

TEST_F(GravityFields, CappedCusp) {
  set_rho(2, {0.05, 0.5, 0.5, 0.5});
  BatchPositions x;
  BatchVector<double> d;
  const double r[4] = {0.0, 0.02, 0.05, 0.3};
  for (int i = 1; i <= 4; ++i) x(i, 1) = 0.5 + r[i - 1], x(i, 2) = 0.5, x(i, 3) = 0.5;
  rho_ana(x, d, 0.1, 4);
  // Inside the core radius 0.05 the profile 1 / (r (1 + r)^2) is held at its value there, about
  // 18.14, which keeps r = 0 finite.
  const double cap = 1.0 / (0.05 * 1.05 * 1.05);
  EXPECT_EQ(d(1), cap);
  EXPECT_EQ(d(2), cap);
  EXPECT_DOUBLE_EQ(d(3), cap);
  EXPECT_DOUBLE_EQ(d(4), 1.0 / (0.3 * 1.3 * 1.3));
}

TEST_F(GravityFields, NoModelNoFieldAndEmptyBatches) {
  set_force(4, {1, 1, 1});
  set_rho(4, {1, 1, 1});
  const BatchPositions x = positions(5);
  BatchPositions f;
  BatchVector<double> d;
  gravana(x, f, 0.1, 5);
  rho_ana(x, d, 0.1, 5);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(d(i), 0.0);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(f(i, k), 0.0);
  }
  // n = 0 writes nothing.
  set_force(1, {7, 7, 7});
  set_rho(2, {0.1, 0, 0, 0});
  // The marker -9 differs from the field value 7 and from a density, so a write to entry 1 would
  // show.
  f(1, 1) = -9.0;
  d(1) = -9.0;
  gravana(x, f, 0.1, 0);
  rho_ana(x, d, 0.1, 0);
  EXPECT_EQ(f(1, 1), -9.0);
  EXPECT_EQ(d(1), -9.0);
}

TEST_F(GravityFields, PointMassPotential) {
  BatchVector<double> r, p;
  r(1) = 0.5, r(2) = 4.0, r(3) = 0.0;
  multipole.fill(0.0);
  p(1) = p(2) = p(3) = 1.0;
  phi_ana(r, p, 3);
  // The third radius is 0, so a zero mass must give 0 there too and not NaN.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(p(i), 0.0);
  multipole(1) = 3.0;
  phi_ana(r, p, 2);
  // The potential is -M / r: -3 / 0.5 = -6, and -3 / 4 = -0.75 for the next entry.
  EXPECT_EQ(p(1), -6.0);
  EXPECT_EQ(p(2), -0.75);
  // The fixture does not reset multipole, so the test clears it itself.
  multipole.fill(0.0);
}

}  // namespace
}  // namespace orvane
