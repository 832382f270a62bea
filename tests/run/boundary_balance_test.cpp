// Load balancing of a run with physical boundary regions: the Sod tube of the examples between
// its two outflow layers, rebalanced every two coarse steps. Until the waves reach the layers no
// mass crosses the box faces, so every coarse step conserves mass to round-off, and the runs on
// 1, 2 and 4 processes advance the same mesh and the same gas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

// The example parameter file with load balancing every 2 coarse steps, 20 coarse steps, and grid
// room for the whole mesh on one process.
std::string balanced_sod_parameters() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/namelist/sod.nml");
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  auto replace = [&s](const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    if (at == std::string::npos) return false;
    s.replace(at, from.size(), to);
    return true;
  };
  if (!replace("nremap=0\n", "nremap=2\nnstepmax=20\n")) return "";
  if (!replace("ngridmax=100000\n", "ngridmax=250000\n")) return "";
  return s;
}

struct SodRun {
  int status = -1;
  std::string output;
  std::vector<std::string> main_steps;  // the " Main step=" lines
  std::string last_fine_step;           // the last " Fine step=" line up to its "mem=" field
  std::map<int, long> grids;            // level -> grids of the last mesh structure
};

SodRun run_sod(const std::string& parameters, int nproc) {
  ScratchDirectory dir("boundary_balance_" + std::to_string(nproc));
  dir.write("sod.nml", parameters);
  const ProgramResult r = run_orvane(ORVANE_THREADED_EXE, nproc, {"sod.nml"}, dir.path());
  SodRun run;
  run.status = r.status;
  run.output = r.output;
  for (const std::string& line : lines_of(r.output)) {
    if (line.rfind(" Main step=", 0) == 0) run.main_steps.push_back(line);
    if (line.rfind(" Fine step=", 0) == 0) run.last_fine_step = line.substr(0, line.find(" mem="));
    if (line.rfind(" Mesh structure", 0) == 0) run.grids.clear();
    int level = 0;
    long n = 0;
    if (std::sscanf(line.c_str(), " Level %d has %ld grids", &level, &n) == 2) run.grids[level] = n;
  }
  return run;
}

// The value after `key` in a Main step line ("mcons=", "econs=", "epot=", "ekin=").
double field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(line.c_str() + at + key.size(), nullptr);
}

TEST(BoundaryBalanceRun, SodTubeConservesMassAndAgreesOnOneTwoAndFourProcesses) {
  const std::string parameters = balanced_sod_parameters();
  ASSERT_FALSE(parameters.empty()) << "the Sod example no longer holds nremap=0 and ngridmax=100000";
  std::map<int, SodRun> runs;
  for (int nproc : {1, 2, 4}) {
    SCOPED_TRACE("processes: " + std::to_string(nproc));
    SodRun& run = runs[nproc] = run_sod(parameters, nproc);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(" Run completed"), std::string::npos) << run.output;
    if (nproc > 1) {
      EXPECT_NE(run.output.find(" Load balancing AMR grid..."), std::string::npos) << run.output;
    }
    ASSERT_EQ(run.main_steps.size(), 20u) << run.output;
    for (const std::string& line : run.main_steps) {
      const double mcons = field(line, "mcons=");
      EXPECT_LT(std::fabs(mcons), 1e-8) << line;  // false for a NaN too
    }
  }
  const SodRun& one = runs[1];
  for (int nproc : {2, 4}) {
    SCOPED_TRACE("processes: " + std::to_string(nproc));
    const SodRun& run = runs[nproc];
    // The same mesh on every level, and the same time steps.
    EXPECT_EQ(run.grids, one.grids);
    EXPECT_EQ(run.last_fine_step, one.last_fine_step);
    // The conservation errors are round-off of different sums. The energies are printed with
    // three digits, and the gas energy of this tube lies on a rounding edge (1.375), so its last
    // digit may differ by one.
    const std::string& last = run.main_steps.back();
    const std::string& reference = one.main_steps.back();
    EXPECT_NEAR(field(last, "mcons="), field(reference, "mcons="), 1e-11) << last << "\n" << reference;
    EXPECT_NEAR(field(last, "econs="), field(reference, "econs="), 1e-11) << last << "\n" << reference;
    EXPECT_EQ(field(last, "epot="), field(reference, "epot="));
    EXPECT_NEAR(field(last, "ekin="), field(reference, "ekin="), 0.0100001) << last << "\n" << reference;
  }
}

}  // namespace
}  // namespace orvane::test
