// Start-up of the two programs: the start-up lines, the command line, the parameter-file errors
// and the two ways out of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

bool has_line(const std::string& output, const std::string& line) {
  const auto lines = lines_of(output);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines of `output` from the first one equal to `first` on.
std::vector<std::string> lines_from(const std::string& output, const std::string& first) {
  auto lines = lines_of(output);
  auto it = std::find(lines.begin(), lines.end(), first);
  return std::vector<std::string>(it, lines.end());
}

const char* const good_file =
    "&RUN_PARAMS\nnremap=2\nnstepmax=1\n/\n&AMR_PARAMS\nlevelmin=3\nlevelmax=6\nngridmax=10000\n/\n"
    "&INIT_PARAMS\n/\n&REFINE_PARAMS\n/\n&OUTPUT_PARAMS\nfoutput=0\n/\n";

TEST(Startup, ThreadedProgramLines) {
  ScratchDirectory dir("startup_threaded");
  dir.write("run.nml", good_file);
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path(), 3);
  const auto lines = lines_of(r.output);
  ASSERT_GE(lines.size(), 21u) << r.output;
  // Banner: ten lines of one blank and 63 characters, the version line among them, then a gap.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(lines[i].size(), 64u) << lines[i];
    EXPECT_EQ(lines[i][0], ' ');
  }
  EXPECT_EQ(lines[8 - 1], "                           Version 3.0                          ");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[11], " Working with nproc =    2 and nthr =   3 for ndim = 3");
  EXPECT_EQ(lines[12], " Using solver = hydro with nvar =  5");
  EXPECT_EQ(lines[13], "");
  const char* labels[] = {" compile date    = ", " compile command = ", " patch dir       = ",
                          " remote repo     = ", " local branch    = ", " last commit     = "};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[14 + i].rfind(labels[i], 0), 0u) << lines[14 + i];
  EXPECT_TRUE(std::regex_match(lines[14], std::regex(R"( compile date    = \d\d/\d\d/\d\d-\d\d:\d\d:\d\d)")));
  EXPECT_NE(lines[15].find("EXEC=orvane_threaded"), std::string::npos);
  EXPECT_EQ(lines[20], "");
  EXPECT_TRUE(has_line(r.output, " Run completed"));
  EXPECT_EQ(r.status, 0);
}

TEST(Startup, ProgramWithoutThreadsLines) {
  ScratchDirectory dir("startup_flat");
  dir.write("run.nml", good_file);
  const auto r = run_orvane(ORVANE_FLAT_EXE, 2, {"run.nml"}, dir.path(), 3);
  EXPECT_TRUE(has_line(r.output, " Working with nproc =     2 for ndim = 3")) << r.output;
  EXPECT_TRUE(has_line(r.output, " Using solver = hydro with nvar =  5"));
}

TEST(Startup, CommandLine) {
  ScratchDirectory dir("startup_cli");
  const std::string long_name(81, 'a');
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{},
       {" You should type: orvane3d input.nml [nrestart]",
        " File input.nml should contain a parameter namelist", " nrestart is optional"}},
      {{"nofile.nml"}, {" File nofile.nml does not exist"}},
      {{long_name + ".nml"},
       {" Error: the parameter file name is longer than 80 characters: " + long_name + ".nml"}},
  };
  for (const auto& c : cases) {
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, c.args, dir.path());
    EXPECT_EQ(r.status, 2) << r.output;
    const auto tail = lines_from(r.output, c.lines[0]);
    ASSERT_GE(tail.size(), c.lines.size()) << r.output;
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(tail[i], c.lines[i]);
  }
}

TEST(Startup, RestartNumber) {
  ScratchDirectory dir("startup_restart");
  dir.write("run.nml", good_file);
  struct Case {
    std::string arg;
    std::string line;
  };
  const Case cases[] = {{"4", " Error: Could not find restart file"},
                        {"x3", " Error: the restart number 'x3' is not a snapshot number (0 to 99999)"}};
  for (const auto& c : cases) {
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml", c.arg}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has_line(r.output, c.line)) << r.output;
  }
  // Snapshot 2 has an info file: a restart from 7 goes on past the search.
  dir.write("output_00002/info_00002.txt", "");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml", "7"}, dir.path());
  EXPECT_FALSE(has_line(r.output, " Error: Could not find restart file")) << r.output;
  EXPECT_FALSE(has_line(r.output, " Building initial AMR grid"));  // a restart builds no new mesh
}

// Every error of a file is reported in one run, then the namelist stop.
TEST(Startup, ParameterFileErrors) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> lines;
    std::string absent = "";  // a line that must not be printed
  };
  const Case cases[] = {
      {"no RUN_PARAMS", "&AMR_PARAMS levelmax=4 ngridmax=100 /\n&INIT_PARAMS /\n&REFINE_PARAMS /\n",
       {" You need to set up namelist &RUN_PARAMS in parameter file."}},
      {"no AMR_PARAMS", "&RUN_PARAMS /\n",
       {" You need to set up namelist &AMR_PARAMS in parameter file."}},
      {"a malformed group",
       "&RUN_PARAMS\nhydro=.true.\n&AMR_PARAMS levelmax=4 ngridmax=100 /\n&INIT_PARAMS /\n"
       "&REFINE_PARAMS /\n&HYDRO_PARAMS /\n",
       {" Error reading namelist &RUN_PARAMS. Check formatting.",
        " run.nml, line 3: unexpected '&' inside the group",
        " run.nml, line 1: group &RUN_PARAMS begins here and is not closed by '/' or '&end'"}},
      {"a group left open before a group read earlier, which is still found",
       "&RUN_PARAMS /\n&OUTPUT_PARAMS\nfoutput=2\n&AMR_PARAMS levelmax=4 ngridmax=100 /\n&INIT_PARAMS /\n"
       "&REFINE_PARAMS /\n",
       {" Error reading namelist &OUTPUT_PARAMS. Check formatting.",
        " run.nml, line 4: unexpected '&' inside the group",
        " run.nml, line 2: group &OUTPUT_PARAMS begins here and is not closed by '/' or '&end'"},
       " You need to set up namelist &AMR_PARAMS in parameter file."},
      {"a group left open at the end of the file",
       "&RUN_PARAMS /\n&AMR_PARAMS levelmax=4 ngridmax=100 /\n&INIT_PARAMS /\n&REFINE_PARAMS /\n"
       "&OUTPUT_PARAMS\nfoutput=2\n",
       {" Error reading namelist &OUTPUT_PARAMS. Check formatting.",
        " run.nml, line 7: group &OUTPUT_PARAMS is not closed by '/'",
        " run.nml, line 5: group &OUTPUT_PARAMS begins here and is not closed by '/' or '&end'"}},
      {"an open quote, which ends at the next group",
       "&RUN_PARAMS ordering='hilbert\n&AMR_PARAMS levelmax=4 ngridmax=100 /\n&INIT_PARAMS /\n"
       "&REFINE_PARAMS /\n&OUTPUT_PARAMS tout=1 /\n",
       {" Error reading namelist &RUN_PARAMS. Check formatting.",
        " run.nml, line 1: text value is not closed by its quote"},
       " You need to set up namelist &AMR_PARAMS in parameter file."},
      {"an undeclared key and a value of the wrong type, both reported",
       "&RUN_PARAMS\nhydro_solver=.true.\n/\n&AMR_PARAMS levelmax=4.5 ngridmax=100 /\n"
       "&OUTPUT_PARAMS tout=2,1 /\n",
       {" Error reading namelist &RUN_PARAMS. Check formatting.",
        " run.nml, line 2: unknown key 'hydro_solver'",
        " Error reading namelist &AMR_PARAMS. Check formatting.",
        " run.nml, line 4: value '4.5' of key 'levelmax' is not a 32-bit integer",
        " Error: tout list not increasing."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("startup_errors");
    dir.write("run.nml", c.text);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
    EXPECT_EQ(r.status, 2);
    auto tail = lines_from(r.output, c.lines[0]);
    ASSERT_FALSE(tail.empty()) << r.output;
    // The group messages in order (other lines of derived checks may stand between them).
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      auto it = std::find(tail.begin() + at, tail.end(), line);
      ASSERT_NE(it, tail.end()) << line << "\n" << r.output;
      at = static_cast<std::size_t>(it - tail.begin());
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(has_line(r.output, c.absent)) << r.output;
    }
    const auto end = lines_from(r.output, " Too many errors in the namelist");
    ASSERT_GE(end.size(), 2u) << r.output;
    EXPECT_EQ(end[1], " Aborting...");
  }
}

TEST(Startup, SwitchOfAnUnbuiltSubsystemStops) {
  struct Case {
    const char* run;    // keys of RUN_PARAMS
    const char* init;   // keys of INIT_PARAMS
    const char* quist;  // keys of QUIST_PARAMS
    const char* line;
  };
  const Case cases[] = {
      {"rt=.true.", "", "",
       " Error: rt=.true. asks for radiative transfer, which is not part of this program"},
      {"ravit=.true.", "", "",
       " Error: ravit=.true. asks for the radiative-transfer coupling, which is not part of this "
       "program"},
      {"", "filetype='quist'", "",
       " Error: filetype='quist' asks for the gas of disc particle files, which is not part of "
       "this program"},
      {"", "", "ic_mask_ivar=1",
       " Error: ic_mask_ivar and ic_mask_ptype act only on the gas of disc particle files, which "
       "this program does not load"},
      {"", "", "ic_mask_ptype=0",
       " Error: ic_mask_ivar and ic_mask_ptype act only on the gas of disc particle files, which "
       "this program does not load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDirectory dir("startup_switch");
    dir.write("run.nml", std::string("&RUN_PARAMS ") + c.run +
                             " /\n&AMR_PARAMS levelmax=4 ngridmax=100 /\n&INIT_PARAMS " + c.init +
                             " /\n&REFINE_PARAMS /\n&QUIST_PARAMS " + c.quist + " /\n");
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has_line(r.output, c.line)) << r.output;
  }
}

TEST(Stop, FatalStopOnOneProcessEndsTheJob) {
  ScratchDirectory dir("stop");
  const auto r = run_orvane(ORVANE_STOP_PROBE_EXE, 4, {"stop", "3"}, dir.path());
  EXPECT_EQ(r.status, 2);
  for (int p = 1; p <= 4; ++p)
    EXPECT_TRUE(has_line(r.output, " process " + std::to_string(p) + " is running")) << r.output;
  EXPECT_TRUE(has_line(r.output, " process 3 stops"));
  const auto normal = run_orvane(ORVANE_STOP_PROBE_EXE, 4, {}, dir.path());
  EXPECT_EQ(normal.status, 0) << normal.output;
}

// The repository address in the build information never carries a user name or a token.
TEST(BuildInformation, RepositoryAddressWithoutCredentials) {
  ScratchDirectory dir("buildinfo");
  const std::string repo = (dir.path() / "repo").string();
  const auto init = run_program({"git", "init", "-q", "-b", "main", repo}, dir.path());
  ASSERT_EQ(init.status, 0) << init.output;
  // The build texts read the project's CMakeLists.txt and patch directory.
  dir.write("repo/CMakeLists.txt", "project(x)\n");
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {{"https://someone:s3cret@example.org/group/code.git", "https://example.org/group/code.git"},
                        {"https://token@example.org/code.git", "https://example.org/code.git"},
                        {"git@example.org:group/code.git", "example.org:group/code.git"},
                        {"https://example.org/code.git", "https://example.org/code.git"}};
  for (const auto& c : cases) {
    run_program({"git", "-C", repo, "remote", "remove", "origin"}, dir.path());
    ASSERT_EQ(run_program({"git", "-C", repo, "remote", "add", "origin", c.url}, dir.path()).status, 0);
    const std::string header = (dir.path() / "values.hpp").string();
    const auto r = run_program({"cmake", "-DOUT=" + header, "-DSOURCE_DIR=" + repo,
                                "-DBUILD_COMMAND=x", "-DPATCH_DIR=p", "-P",
                                std::string(ORVANE_SOURCE_DIR) + "/cmake/write_buildinfo.cmake"},
                               dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(header);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(std::string("#define ORVANE_REMOTE_REPO \"") + c.shown + "\""), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace orvane::test
