// The multigrid potential is the same on 1, 2 and 4 processes and 1 and 4 threads to 1e-12,
// with the same cycle counts and errors: a uniform level and a refined patch solved from the
// potential of its parent levels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

void expect_same_solves(const std::string& mode) {
  ScratchDirectory dir("multigrid_" + mode);
  std::vector<std::string> reference;
  for (const auto& [np, threads] : std::vector<std::pair<int, int>>{{1, 1}, {1, 4}, {2, 1}, {2, 4}, {4, 1}, {4, 4}}) {
    SCOPED_TRACE(testing::Message() << np << " processes, " << threads << " threads");
    const ProgramResult r = run_orvane(ORVANE_MULTIGRID_PROBE_EXE, np, {mode}, dir.path(), threads);
    ASSERT_EQ(r.status, 0) << r.output;
    // The solver's lines and the potential; the timer report of the end of the run left out.
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(r.output))
      if (line.find("==>") != std::string::npos || line.find("CAUTION") != std::string::npos ||
          (!line.empty() && line.find_first_not_of("0123456789.eE+-") == std::string::npos))
        lines.push_back(line);
    if (reference.empty()) {
      reference = lines;
      ASSERT_GT(reference.size(), 2000u) << r.output;
      continue;
    }
    ASSERT_EQ(lines.size(), reference.size()) << r.output;
    int differing = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (lines[k].find("==>") != std::string::npos || lines[k].find("CAUTION") != std::string::npos) {
        EXPECT_EQ(lines[k], reference[k]);
      } else if (std::abs(std::stod(lines[k]) - std::stod(reference[k])) > 1e-12 && ++differing < 5) {
        ADD_FAILURE() << "line " << k << ": " << lines[k] << " against " << reference[k];
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(MultigridEquality, UniformLevel) { expect_same_solves("uniform"); }
TEST(MultigridEquality, RefinedPatchAndItsParents) { expect_same_solves("patch"); }

}  // namespace
}  // namespace orvane::test
