// The unbinding group in whole runs: every refusal of the reader as its exact lines with exit
// status 2 before any snapshot directory exists, and a run without the group that goes on with
// the defaults and writes its unbinding file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// A particle run with the clump finder on the dark matter and unbinding; `run` is added to
// RUN_PARAMS, `groups` at the end.
std::string params(const std::string& run, const std::string& groups) {
  return "&RUN_PARAMS pic=.true. poisson=.true. hydro=.false. nstepmax=1 " + run +
         " /\n&AMR_PARAMS levelmin=4 levelmax=4 ngridmax=2000 nparttot=1000 boxlen=100.0 /\n"
         "&OUTPUT_PARAMS foutput=1 /\n&INIT_PARAMS initfile(1)='ics' /\n"
         "&MERGER_PARAMS gal_center1=0.0,0.0,0.0 gal_center2=0.0,0.0,0.0 vgal1=0.0,0.0,0.0 "
         "vgal2=0.0,0.0,0.0 ic_part_file_gal1='ic_part1' ic_part_file_gal2='ic_part2' /\n"
         "&CLUMPFIND_PARAMS ivar_clump=0 density_threshold=1e-3 /\n" +
         groups;
}

// The lines of `output` from the first one equal to first on.
std::vector<std::string> lines_from(const std::string& output, const std::string& first) {
  const auto lines = lines_of(output);
  return std::vector<std::string>(std::find(lines.begin(), lines.end(), first), lines.end());
}

TEST(UnbindingGroupRun, RefusalsStopBeforeAnySnapshot) {
  const std::string on = "clumpfind=.true. unbind=.true.";
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"unbind without clumpfind", params("unbind=.true.", "&UNBINDING_PARAMS /\n"),
       {" You want particle unbinding, but didn't turn on clump finding.",
        " set clumpfind=.true. or unbind=.false. in your namelist."}},
      {"unbind without particles",
       "&RUN_PARAMS hydro=.true. clumpfind=.true. unbind=.true. /\n&AMR_PARAMS levelmin=3 levelmax=3 "
       "ngridmax=1000 /\n&INIT_PARAMS /\n&HYDRO_PARAMS /\n&CLUMPFIND_PARAMS density_threshold=1 /\n"
       "&UNBINDING_PARAMS /\n",
       {" Error in the namelist: unbind=.true. with pic=.false.: the unbinding needs particles (set "
        "pic=.true. or unbind=.false.)"}},
      {"no pass limit", params(on, "&UNBINDING_PARAMS repeat_max=0 /\n"),
       {" Error in the namelist: repeat_max=0 should be at least 1"}},
      {"no bins", params(on, "&UNBINDING_PARAMS nmassbins=0 /\n"),
       {" Error in the namelist: nmassbins=0 should be at least 1"}},
      {"negative convergence limit", params(on, "&UNBINDING_PARAMS conv_limit=-0.5 /\n"),
       {" Error in the namelist: conv_limit=-0.5 should be a finite number not below 0"}},
      {"malformed group", params(on, "&UNBINDING_PARAMS logbins=3 /\n"),
       {" Error reading namelist &UNBINDING_PARAMS. Check formatting."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("unbinding_groups");
    dir.write("run.nml", c.file);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.output;
    const auto found = lines_from(r.output, c.lines.front());
    ASSERT_GE(found.size(), c.lines.size()) << r.output;
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + long(c.lines.size())), c.lines) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "output_00001"));
  }
}

TEST(UnbindingGroupRun, MissingGroupKeepsTheDefaults) {
  ScratchDirectory dir("unbinding_missing_group");
  dir.write("run.nml", params("clumpfind=.true. unbind=.true.", ""));
  dir.write("Vcirc1.dat", "0 0\n80 200\n");
  dir.write("Vcirc2.dat", "0 0\n80 200\n");
  fs::create_directories(dir.path() / "ics");
  std::vector<Particle> g;
  for (int i = 0; i < 40; ++i) g.push_back(Particle{{0.5 * (i % 4), 0.5 * (i / 4 % 4), 0.0}, {0, 0, 0}, 0.01});
  write_galaxy(dir.path() / "ics/ic_part1", g);
  write_galaxy(dir.path() / "ics/ic_part2", {});
  const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\n You did not set up namelist &UNBDINGING_PARAMS in parameter file.\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\n Finished unbinding.\n"), std::string::npos) << r.output;
  // One record of the 40 particles.
  EXPECT_EQ(file_bytes(dir.path() / "output_00001/unbinding_00001.out00001").size(), 8u + 4u * 40u);
}

}  // namespace
}  // namespace orvane::test
