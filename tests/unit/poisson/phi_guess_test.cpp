// The interpolation of the parent potential refuses a sub-step counter other than 1 or 2.
#include <gtest/gtest.h>

#include "common/death.hpp"
#include "poisson/phi_guess.hpp"

namespace orvane::test {
namespace {

TEST(InterpolPhi, BadSubStepCounterStopsTheRun) {
  BatchVector<std::int32_t> cells{};
  ChildValues values;
  for (int icount : {0, 3})
    ORVANE_EXPECT_STOP(interpol_phi(cells, values, 1, 2, icount), "icount has bad value");
}

}  // namespace
}  // namespace orvane::test
