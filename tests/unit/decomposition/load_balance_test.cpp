// Work multipliers of the levels for the load balancer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "amr/amr_parameters.hpp"
#include "decomposition/load_balance.hpp"

namespace orvane {
namespace {

struct CostCase {
  const char* name;
  bool weighting;
  int levelmin, nlevelmax;
  // Multiplies the counts of the levels finer than 4 only: with levelmin 3, level 5 expects 2 * 2
  // = 4, or 2 * 1 = 2 when this is 1.
  int nsubcycle_at_4;  // sub-steps of level 4 (2 on every other level)
  int level;
  std::int64_t expected;
};

TEST(NiterCost, WorkPerLevel) {
  const CostCase cases[] = {
      {"without weighting every level counts once", false, 3, 8, 2, 8, 1},
      {"two sub-steps per level: two levels above levelmin count four times", true, 3, 8, 2, 5, 4},
      {"levelmin counts once", true, 3, 8, 2, 3, 1},
      {"below levelmin nothing", true, 3, 8, 2, 2, 0},
      {"one sub-step on level 4 leaves level 5 at the count of level 4", true, 3, 8, 1, 5, 2},
      {"beyond 32 bits", true, 1, 40, 2, 35, std::int64_t{1} << 34},
      {"held at 2^40 far down", true, 1, 60, 2, 60, std::int64_t{1} << 40},
  };
  for (const CostCase& c : cases) {
    SCOPED_TRACE(c.name);
    cost_weighting = c.weighting;
    levelmin = c.levelmin;
    nlevelmax = c.nlevelmax;
    // The table is shared by the cases, so refilling it clears the level 4 value left by the
    // previous one.
    nsubcycle.fill(2);
    nsubcycle(4) = c.nsubcycle_at_4;
    // Capture must start before the fill, which prints the warning, and end before the next case,
    // since gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    fill_niter_cost();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(niter_cost(c.level), c.expected);
    // Depends on the level span, not on the level checked: 40 - 1 = 39 warns, 8 - 3 = 5 stays
    // silent.
    const bool deep = c.weighting && c.nlevelmax - c.levelmin > 32;
    EXPECT_EQ(out, deep ? " Warning load_balance: niter_cost may need to become a kind=8 integer\n" : "");
  }
  nsubcycle.fill(2);
}

}  // namespace
}  // namespace orvane
