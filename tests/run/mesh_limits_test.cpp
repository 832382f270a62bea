// The refinement drivers at the limit of the grid slots, and their verbose lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

bool has_line(const std::string& output, const std::string& line) {
  const auto lines = lines_of(output);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(MeshLimits, NoMoreFreeMemoryExactlyAtTheLimit) {
  ScratchDirectory dir("mesh_limits");
  struct Case {
    const char* mode;
    const char* ngridmax;
    bool stops;
    const char* last_line;
  };
  // The base level has one eligible cell; the fine case 8 eligible cells in one batch and
  // position after 9 grids are in use.
  const Case cases[] = {{"base", "1", true, ""},       {"base", "2", false, " done with 1 free slots"},
                        {"fine", "17", true, ""},      {"fine", "18", false, " done with 1 free slots"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.ngridmax);
    for (int nproc : {1, 2}) {
      const auto r = run_orvane(ORVANE_MESH_PROBE_EXE, nproc, {c.mode, c.ngridmax}, dir.path());
      if (c.stops) {
        // Every process that runs out prints the two lines; the launcher may merge the lines of
        // two processes, so only their presence is checked.
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(" No more free memory"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(" Increase ngridmax"), std::string::npos);
      } else if (nproc == 1) {
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has_line(r.output, c.last_line)) << r.output;
      }
    }
  }
}

TEST(MeshLimits, VerboseLinesOfTheBaseLevel) {
  ScratchDirectory dir("mesh_verbose");
  const auto r = run_orvane(ORVANE_MESH_PROBE_EXE, 1, {"base", "10"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> expected = {
      "  Entering refine_coarse", "  Entering authorize_coarse", "   ==> Make      1 sub-grids",
      "   ==> Kill      0 sub-grids", "  Entering refine_coarse", "  Entering authorize_coarse",
      "   ==> Make      0 sub-grids", "   ==> Kill      0 sub-grids"};
  auto lines = lines_of(r.output);
  auto it = std::find(lines.begin(), lines.end(), expected[0]);
  ASSERT_NE(it, lines.end()) << r.output;
  for (const auto& line : expected) {
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(*it++, line);
  }
}

}  // namespace
}  // namespace orvane::test
