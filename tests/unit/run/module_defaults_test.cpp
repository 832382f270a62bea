// The shared state that holds before any parameter is read (no reader runs in this program).
#include <gtest/gtest.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "support/random.hpp"

namespace orvane {
namespace {

TEST(ModuleDefaults, InitialValuesBeforeAnyParameter) {
  for (int l = 1; l <= MAXLEVEL; ++l) EXPECT_EQ(nsubcycle(l), 2) << l;
  EXPECT_EQ(overload, 1);
  EXPECT_EQ(nthr, 1);
  EXPECT_EQ(npartmax, 0);
  const RandomState unseeded = {-1, -1, -1, -1};
  EXPECT_EQ(localseed, unseeded);
  EXPECT_EQ(tracer_seed, unseeded);
  EXPECT_FALSE(gauss_saved_valid);
}

}  // namespace
}  // namespace orvane
