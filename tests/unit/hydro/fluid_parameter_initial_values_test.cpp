// Before any parameter file is read, every fluid setting holds its built-in default: code that
// runs without the reader (the solver kernels and their tests) sees the same values as a run
// whose file leaves the groups out. This program reads no file, so it sees the initial values.
#include <gtest/gtest.h>

#include "unit/hydro/fluid_key_tables.hpp"

namespace orvane::test {
namespace {

TEST(FluidParameterInitialValues, EqualTheDefaults) {
  for (const auto& keys : {init_keys(), refine_keys(), hydro_keys(), units_keys(), sf_keys(),
                           feedback_keys(), cooling_keys(), boundary_state_keys()})
    expect_values(keys, false);
  // The derived values of a file without boundary regions, star formation or equation of state.
  EXPECT_FALSE(has_boundaries);
  EXPECT_EQ(nboundary, 0);
  EXPECT_EQ(bound_type(1), 0);
  EXPECT_EQ(nx * ny * nz, 1);
  EXPECT_EQ(coarse_imin + coarse_imax + coarse_jmin + coarse_jmax + coarse_kmin + coarse_kmax, 0);
  EXPECT_FALSE(star);
  EXPECT_EQ(t2_eos, 10.0);
  EXPECT_EQ(iscalar_delay, 6);
  EXPECT_EQ(iscalar_next, 6);
  for (int l : {1, 50, 100}) {
    EXPECT_EQ(jeans_refine(l), -1.0);
    EXPECT_EQ(r_refine(l), -1.0);
    EXPECT_EQ(m_refine(l), -1.0);
    EXPECT_EQ(a_refine(l), 1.0);
    EXPECT_EQ(exp_refine(l), 2.0);
    EXPECT_EQ(region_type(l), "square");
    EXPECT_EQ(length_z(l), 1e10);
  }
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(polytrope_rho(i), 1e50);
    EXPECT_EQ(polytrope_index(i), 1.0);
  }
}

}  // namespace
}  // namespace orvane::test
