// The fluid parameter groups in whole runs: every error of a file reported before the namelist
// stop, the fatal stops of the fluid reader, and the switches the groups turn on.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

// Every namelist in these tests starts with this text, and its closing newline lets the groups
// under test be appended directly. The last test also searches it for the exact text
// ngridmax=1000, so a change to that value has to be made there too.
const char* const run_and_mesh =
    "&RUN_PARAMS nstepmax=1 /\n&AMR_PARAMS levelmin=3 levelmax=5 ngridmax=1000 /\n&OUTPUT_PARAMS foutput=0 /\n";

// Compares whole lines, so the leading space of a message counts, and a message joined to other
// text on its line is not found.
bool has_line(const std::string& output, const std::string& line) {
  const auto lines = lines_of(output);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One namelist holds mistakes in five groups, and the run must report them all in a single pass
// before it stops.
TEST(FluidGroupsRun, EveryErrorReportedThenTheNamelistStop) {
  ScratchDirectory dir("fluid_errors");
  dir.write("run.nml", std::string(run_and_mesh) +
                           "&INIT_PARAMS nregion=101 /\n"
                           "&REFINE_PARAMS ivar_refine=7 /\n"
                           "&BOUNDARY_PARAMS nboundary=2 bound_type=1,5 ibound_min=-1,1 "
                           "ibound_max=-1,1 jbound_min=-1 /\n"
                           "&COOLING_PARAMS metal=.true. ind_rsink=0 /\n"
                           "&SF_PARAMS sf_virial=.true. /\n");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
  EXPECT_EQ(r.status, 2);
  // The order is that of the reports, not of the groups in the file: the &BOUNDARY_PARAMS messages
  // come last although that group stands before &COOLING_PARAMS and &SF_PARAMS.
  const std::vector<std::string> expected = {
      " Error in the namelist: nregion=101 is more than the 100 regions the region keys hold",
      " Error in the namelist: ivar_refine=7 names no fluid variable (1 to 5, or below 1 for no "
      "test)",
      " Error: metals need nvar >= nhydro+1",
      " Modify hydro_parameters and recompile",
      " Error: sf_virial needs passive variables (nvar >= nhydro+1), which this build does not "
      "hold",
      " Error in the namelist",
      " Check ind_rsink",
      " Error in the namelist: bound_type(2)=5 is not a boundary kind (1 reflexive, 2 zero "
      "gradient, 3 imposed state; 0 or less leaves the region out)",
      " Error in the namelist",
      " Check boundary conditions along Y direction 1",
      " Too many errors in the namelist",
      " Aborting...",
  };
  const auto lines = lines_of(r.output);
  // Other output may come before and after the block, but from its first line on the lines must
  // follow one another without a gap, so an extra, repeated or reordered message fails the
  // comparison.
  auto first = std::find(lines.begin(), lines.end(), expected[0]);
  ASSERT_NE(first, lines.end()) << r.output;
  // The range built below runs expected.size() lines past first, so a shorter output has to stop
  // the test here.
  ASSERT_GE(static_cast<std::size_t>(lines.end() - first), expected.size()) << r.output;
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(expected.size())), expected)
      << r.output;
}

TEST(FluidGroupsRun, FatalStops) {
  struct Case {
    const char* what;
    const char* groups;
    std::string line;
    int printed_by;  // processes that print the line
  };
  // Each list of groups holds what the reader asks for before the stop under test: without
  // &REFINE_PARAMS, for example, the run ends with the message of the second case.
  const Case cases[] = {
      {"obsolete group", "&INIT_PARAMS /\n&REFINE_PARAMS /\n&PHYSICS_PARAMS /\n",
       " ERROR: the namelist contains the old physics_params. It has been depreciated in favor "
       "of the sections feedback_, cooling_, sf_ and units_params.",
       1},
      {"no refinement group", "&INIT_PARAMS /\n",
       " You need to set up namelist &REFINE_PARAMS in parameter file.", 1},
      {"malformed cooling group", "&INIT_PARAMS /\n&REFINE_PARAMS /\n&COOLING_PARAMS cooling=yes /\n",
       " Error reading namelist &COOLING_PARAMS. Check formatting.", 1},
      {"too many boundary regions", "&INIT_PARAMS /\n&REFINE_PARAMS /\n&BOUNDARY_PARAMS nboundary=101 /\n",
       " Error: nboundary>MAXBOUND", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("fluid_stop");
    dir.write("run.nml", std::string(run_and_mesh) + c.groups);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 3, {"run.nml"}, dir.path());
    EXPECT_EQ(r.status, 2);
    // Count the message itself: the launcher may merge the lines of two processes into one.
    int printed = 0;
    // The next search starts one character after the last match, so a repeated message is counted
    // even within one line: three processes printing the nboundary message give 3.
    for (std::size_t at = r.output.find(c.line); at != std::string::npos; at = r.output.find(c.line, at + 1))
      ++printed;
    EXPECT_EQ(printed, c.printed_by) << r.output;
    // A fatal stop ends the run by itself, without the closing lines that follow the collected
    // errors in the test above.
    EXPECT_FALSE(has_line(r.output, " Too many errors in the namelist")) << r.output;
  }
}

// Three runs share one directory, each overwriting run.nml, and differ in the process count, the
// &SF_PARAMS group and the particle slots.
TEST(FluidGroupsRun, CompleteFileReadsAndStarFormationNeedsParticles) {
  const std::string groups =
      "&INIT_PARAMS filetype='ascii' nregion=1 d_region=1.0 p_region=1.0 /\n"
      "&REFINE_PARAMS jeans_refine=4,4 err_grad_d=0.1 /\n"
      "&BOUNDARY_PARAMS nboundary=2 bound_type=2,2 ibound_min=-1,1 ibound_max=-1,1 /\n"
      "&FEEDBACK_PARAMS f_w=0.5 /\n&COOLING_PARAMS z_ave=0.1 /\n&UNITS_PARAMS /\n";
  ScratchDirectory dir("fluid_complete");
  dir.write("run.nml", std::string(run_and_mesh) + groups);
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has_line(r.output, " Run completed")) << r.output;
  // A positive star-formation efficiency switches particles on, and with f_w the kinetic
  // feedback. Without particle slots that is an error of the namelist.
  dir.write("run.nml", std::string(run_and_mesh) + groups + "&SF_PARAMS eps_star=0.01 /\n");
  const auto s = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path());
  EXPECT_EQ(s.status, 2);
  EXPECT_TRUE(has_line(s.output, " Error in the namelist: pic needs particle slots: set npartmax or "
                                 "nparttot in &AMR_PARAMS"))
      << s.output;
  std::string with_slots = std::string(run_and_mesh) + groups + "&SF_PARAMS eps_star=0.01 /\n";
  // The 13 is the length of ngridmax=1000. If that text is not found, replace gets npos as its
  // position and throws std::out_of_range.
  with_slots.replace(with_slots.find("ngridmax=1000"), 13, "ngridmax=1000 nparttot=100");
  dir.write("run.nml", with_slots);
  // Only nparttot=100 differs from the refused namelist, so a completed run shows that the missing
  // slots alone caused the stop.
  const auto p = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path());
  EXPECT_EQ(p.status, 0) << p.output;
  EXPECT_TRUE(has_line(p.output, " Run completed")) << p.output;
}

}  // namespace
}  // namespace orvane::test
