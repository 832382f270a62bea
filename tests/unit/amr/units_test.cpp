// Code units with and without cosmology.
#include "amr/units.hpp"

#include <gtest/gtest.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "cooling/cooling_parameters.hpp"

namespace orvane {
namespace {

// Sets the global cosmology inputs, calls units and compares its six outputs with reference
// values. Most checks divide by the reference, so the tolerance is relative despite the huge range
// of magnitudes.
TEST(Units, PhysicalAndCosmological) {
  double l, t_, d, v, nH, T2;
  cosmo = false;
  x = 0.76;
  units(l, t_, d, v, nH, T2);
  EXPECT_EQ(l, 3.0856776e21);
  EXPECT_EQ(d, 6.770254178782395e-23);
  EXPECT_NEAR(t_ / 4.70437365268068e14, 1.0, 1e-13);
  EXPECT_NEAR(v / 6.55916776134841e6, 1.0, 1e-13);
  EXPECT_NEAR(T2 / 5.174439041578151e5, 1.0, 1e-13);
  EXPECT_NEAR(nH / 30.98628322414963, 1.0, 1e-13);

  cosmo = true;
  omega_m = 0.3;
  h0 = 70.0;
  aexp = 1.0;
  boxlen_ini = 100.0;
  units(l, t_, d, v, nH, T2);
  EXPECT_NEAR(d / 2.7636e-30, 1.0, 1e-4);
  // The box length is divided by h0 / 100, so 100 / 0.7 enters here; velocity is this length over
  // the time unit, 1e9.
  EXPECT_NEAR(l / 4.408110857142856e26, 1.0, 1e-13);
  EXPECT_NEAR(t_ / 4.408110857142857e17, 1.0, 1e-13);
  EXPECT_NEAR(v / 1e9, 1.0, 1e-13);
  EXPECT_NEAR(nH / 1.26485195469664e-6, 1.0, 1e-11);
  // The factors follow the expansion factor.
  aexp = 0.5;
  double l2, t2, d2, v2, nH2, T22;
  units(l2, t2, d2, v2, nH2, T22);
  EXPECT_DOUBLE_EQ(l2, 0.5 * l);
  // Density goes as the inverse cube of aexp: halving it gives a factor of 8.
  EXPECT_DOUBLE_EQ(d2, 8.0 * d);
  cosmo = false;
  aexp = 1.0;
}

}  // namespace
}  // namespace orvane
