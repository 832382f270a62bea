// The run of a mesh without physics: start-up, the coarse-step loop and the recursive level
// step, the progress lines, the end of the run and the wall-clock budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

bool has_line(const std::string& output, const std::string& line) {
  const auto lines = lines_of(output);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> matching(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(output))
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// A parameter file for a run without physics: a sphere refined above levelmin.
std::string params(const std::string& run, const std::string& amr, const std::string& refine,
                   const std::string& output = "foutput=0") {
  return "&RUN_PARAMS " + run + " /\n&AMR_PARAMS " + amr + " /\n&INIT_PARAMS /\n&REFINE_PARAMS " +
         refine + " /\n&OUTPUT_PARAMS " + output + " /\n";
}

const std::string sphere = "x_refine=3*0.5 y_refine=3*0.5 z_refine=3*0.5 r_refine=0.3,0.2,0.1";

TEST(RunLoop, PureMeshRunOnOneTwoAndFourProcesses) {
  std::vector<std::string> reference;
  for (int nproc : {1, 2, 4}) {
    SCOPED_TRACE(nproc);
    ScratchDirectory dir("run_pure_mesh");
    dir.write("run.nml", params("nstepmax=10 ncontrol=1", "levelmin=4 levelmax=6 ngridmax=20000", sphere));
    const auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"run.nml"}, dir.path(), 2);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has_line(r.output, " Initial mesh structure")) << r.output;
    EXPECT_TRUE(has_line(r.output, " Starting time integration"));
    EXPECT_TRUE(has_line(r.output, " Run completed"));
    EXPECT_EQ(matching(r.output, " Total elapsed time:").size(), 1u);
    const auto main_steps = matching(r.output, " Main step=");
    ASSERT_EQ(main_steps.size(), 10u);
    EXPECT_EQ(main_steps.back().substr(0, 18), " Main step=     10");
    EXPECT_FALSE(matching(r.output, " Fine step=").empty());
    EXPECT_FALSE(matching(r.output, " Time elapsed since last coarse step:").empty());
    EXPECT_NE(matching(r.output, " Time elapsed since last coarse step:")[0].find(" mus/pt"), std::string::npos);
    // The mesh lines, the same on every process count.
    std::vector<std::string> totals;
    const auto lines = lines_of(r.output);
    auto it = std::find(lines.begin(), lines.end(), " Initial mesh structure");
    ASSERT_NE(it, lines.end());
    for (++it; it != lines.end() && it->rfind(" Level ", 0) == 0; ++it) totals.push_back(it->substr(0, 27));
    if (reference.empty())
      reference = totals;
    else
      EXPECT_EQ(totals, reference);
  }
  // The uniform levels up to levelmin. Above it the geometric region only narrows the mass
  // criterion, which needs gas or gravity: a run without either refines no further.
  const std::vector<std::string> uniform = {" Level  1 has          1 gr", " Level  2 has          8 gr",
                                            " Level  3 has         64 gr", " Level  4 has        512 gr"};
  EXPECT_EQ(reference, uniform);
}

TEST(RunLoop, EndOfRun) {
  struct Case {
    const char* what;
    std::string run, output;
    int last_main_step;
  };
  // Without physics every coarse step lasts boxlen / smallc = 1e10.
  const Case cases[] = {
      {"nstepmax", "nstepmax=3", "foutput=0", 3},
      {"tend", "nstepmax=100", "foutput=0 tend=3.5e10", 4},
      {"last tout", "nstepmax=100", "foutput=0 tout=1e10,2e10", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("run_end");
    dir.write("run.nml", params(c.run, "levelmin=2 levelmax=3 ngridmax=2000", "", c.output));
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has_line(r.output, " Run completed"));
    const auto main_steps = matching(r.output, " Main step=");
    ASSERT_FALSE(main_steps.empty());
    EXPECT_EQ(std::stoi(main_steps.back().substr(11, 7)), c.last_main_step) << r.output;
  }
}

// foutput = 5: snapshots in coarse steps 0, 5 and 10 of a ten-step run.
TEST(RunLoop, SnapshotsEveryFoutputSteps) {
  ScratchDirectory dir("run_foutput");
  dir.write("run.nml", params("nstepmax=10", "levelmin=2 levelmax=3 ngridmax=2000", "", "foutput=5"));
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* d : {"output_00001", "output_00002", "output_00003"})
    EXPECT_TRUE(std::filesystem::exists(dir.path() / d / (std::string("info_") + (d + 7) + ".txt"))) << d;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "output_00004"));
}

TEST(RunLoop, WallClockBudgetEndsTheRun) {
  ScratchDirectory dir("run_walltime");
  dir.write("run.nml", params("nstepmax=100", "levelmin=2 levelmax=3 ngridmax=2000", "",
                              "foutput=0 walltime_hrs=1e-9 minutes_dump=0"));
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has_line(r.output, " Dumping snapshot before walltime runs out")) << r.output;
  EXPECT_FALSE(has_line(r.output, " Run completed"));
  EXPECT_EQ(matching(r.output, " Total elapsed time:").size(), 1u);
  EXPECT_LE(matching(r.output, " Main step=").size(), 3u);
}

}  // namespace
}  // namespace orvane::test
