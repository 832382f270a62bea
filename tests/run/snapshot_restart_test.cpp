// The mesh restart's refusals and the snapshot directory's creation errors, each a fatal stop
// with its message and exit status 2, run on several processes; the program's refusals of a
// snapshot that does not fit its parameters; and a run stopped and restarted, which continues
// exactly as the run that went straight on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

bool has_line(const std::string& output, const std::string& line) {
  const auto lines = lines_of(output);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool has_line_starting(const std::string& output, const std::string& start) {
  for (const std::string& line : lines_of(output))
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// Names and sizes of every file below `dir`.
std::map<std::string, std::uintmax_t> listing(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? e.file_size() : 0;
  return files;
}

std::string params(const std::string& run, const std::string& amr, const std::string& output) {
  return "&RUN_PARAMS " + run + " /\n&AMR_PARAMS " + amr + " /\n&INIT_PARAMS /\n&REFINE_PARAMS /\n" +
         "&OUTPUT_PARAMS " + output + " /\n";
}

ProgramResult probe(int nproc, const std::vector<std::string>& args, const fs::path& dir) {
  return run_orvane(ORVANE_SNAPSHOT_PROBE_EXE, nproc, args, dir);
}

TEST(SnapshotRestart, RefusalsStopWithTheirMessageAndWriteNothing) {
  ScratchDirectory dir("snapshot_refusals");
  dir.write("params.nml", "&RUN_PARAMS\n/\n");
  const auto w = probe(2, {"write", "hilbert", "4", "2000", "1"}, dir.path());
  ASSERT_EQ(w.status, 0) << w.output;
  const auto before = listing(dir.path());

  struct Case {
    int nproc;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // lines the output must hold ("^" marks a line start)
  };
  const std::string header = "         ndim   nx   ny   nz nlevelmax   ngridmax nboundary";
  const Case cases[] = {
      {1, {"read", "1", "hilbert", "4", "2000", "1"},
       {" Number of processes not compatible", " ncpu should be set equal to 2"}},
      {4, {"read", "1", "hilbert", "4", "2000", "1"},
       {" Restart failed:", " File output_00001/amr_00001.out00003 not found"}},
      {2, {"read", "2", "hilbert", "4", "2000", "1"},
       {" Restart failed:", " File output_00002/amr_00002.out00001 not found"}},
      {2, {"read", "1", "hilbert", "3", "2000", "1"},
       {" File amr.tmp is not compatible with namelist", header,
        "namelist =   3    1    1    1         3    2000          0", " Restart failed"}},
      {2, {"read", "1", "hilbert", "4", "20", "1"},
       {" File amr.tmp is not compatible with namelist", header,
        "namelist =   3    1    1    1         4      20          0"}},
      {2, {"read", "1", "planar", "4", "2000", "1"}, {" Ordering is uncompatible"}},
      {2, {"read", "1", "hilbert", "4", "2000", "2"},
       {"^ Error: file output_00001/amr_00001.out0000"}},
  };
  for (const Case& c : cases) {
    std::string trace = std::to_string(c.nproc) + " processes:";
    for (const auto& a : c.args) trace += " " + a;
    SCOPED_TRACE(trace);
    const auto r = probe(c.nproc, c.args, dir.path());
    EXPECT_EQ(r.status, 2) << r.output;
    for (const std::string& line : c.lines) {
      if (line[0] == '^') {
        EXPECT_TRUE(has_line_starting(r.output, line.substr(1))) << r.output;
      } else {
        EXPECT_TRUE(has_line(r.output, line)) << line << "\n" << r.output;
      }
    }
    EXPECT_FALSE(has_line_starting(r.output, " restart read"));
    EXPECT_EQ(listing(dir.path()), before);
  }

  // The same file read with more slots and levels is accepted.
  const auto ok = probe(2, {"read", "1", "hilbert", "6", "4000", "1"}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_TRUE(has_line_starting(ok.output, " Restarting at t=")) << ok.output;
  EXPECT_TRUE(has_line_starting(ok.output, " restart read")) << ok.output;
  EXPECT_FALSE(has_line_starting(ok.output, " restart read 0 grids"));
  for (const std::string& line : lines_of(ok.output))
    if (line.rfind(" restart read", 0) == 0) {
      EXPECT_NE(line.find("with 0 faults"), std::string::npos) << line;
    }
}

TEST(SnapshotRestart, DamagedFileIsNamedWithItsRecord) {
  ScratchDirectory dir("snapshot_damaged");
  dir.write("params.nml", "&RUN_PARAMS\n/\n");
  ASSERT_EQ(probe(2, {"write", "hilbert", "4", "2000", "1"}, dir.path()).status, 0);
  const fs::path file = dir.path() / "output_00001" / "amr_00001.out00002";
  struct Case {
    const char* what;
    std::uintmax_t keep;  // bytes kept; 0: change a byte count instead
    const char* message;
  };
  const std::uintmax_t size = fs::file_size(file);
  const std::string original = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const Case cases[] = {
      {"cut in the grid blocks", size - 100, ""},
      {"cut in the header", 30, ", record 3: the file ends inside the record"},
      {"wrong byte count of record 2", 0, ", record 2: expected 4 bytes, found 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = original;
    if (c.keep > 0) {
      bytes.resize(c.keep);
    } else {
      bytes[12] = 5;  // the leading byte count of record 2
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const auto r = probe(2, {"read", "1", "hilbert", "4", "2000", "1"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.output;
    const std::string start = " Error reading file output_00001/amr_00001.out00002, record ";
    EXPECT_TRUE(has_line_starting(r.output, start)) << r.output;
    if (*c.message) { EXPECT_NE(r.output.find(std::string(c.message)), std::string::npos) << r.output; }
  }
}

TEST(SnapshotRestart, DirectoryCreationErrors) {
  ScratchDirectory dir("snapshot_dirs");
  dir.write("params.nml", "&RUN_PARAMS\n/\n");
  // An existing snapshot directory is reused.
  for (int pass = 0; pass < 2; ++pass) {
    const auto r = probe(2, {"dump", "1"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "output_00001" / "amr_00001.out00002"));

  // A regular file of the directory's name.
  dir.write("output_00003", "not a directory\n");
  const auto f = probe(2, {"dump", "3"}, dir.path());
  EXPECT_EQ(f.status, 2) << f.output;
  EXPECT_TRUE(has_line(f.output, " Error - Could not create output_00003: a file of that name "
                                 "exists and is not a directory"))
      << f.output;

  // Snapshot 100000 has no five-digit name.
  const auto big = probe(2, {"dump", "100000"}, dir.path());
  EXPECT_EQ(big.status, 2) << big.output;
  EXPECT_TRUE(has_line_starting(big.output, " Error: snapshot 100000 cannot be written")) << big.output;
  EXPECT_FALSE(fs::exists(dir.path() / "output_*****"));
  const auto last = probe(1, {"dump", "99999"}, dir.path());
  EXPECT_EQ(last.status, 0) << last.output;
  EXPECT_TRUE(fs::exists(dir.path() / "output_99999" / "info_99999.txt"));
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RestartRun, ProgramRefusesSnapshotsThatDoNotFit) {
  ScratchDirectory dir("restart_refusals");
  dir.write("params.nml", "&RUN_PARAMS\n/\n");
  const auto w = run_orvane(ORVANE_SNAPSHOT_PROBE_EXE, 2, {"write", "hilbert", "5", "20000", "1"}, dir.path());
  ASSERT_EQ(w.status, 0) << w.output;
  const std::string amr = "levelmin=2 levelmax=5 ngridmax=20000";
  dir.write("run.nml", params("nstepmax=2 ncontrol=1", amr, "foutput=0"));
  dir.write("levels.nml", params("nstepmax=2", "levelmin=2 levelmax=4 ngridmax=20000", "foutput=0"));
  dir.write("planar.nml", params("nstepmax=2 ordering='planar'", amr, "foutput=0"));
  const auto before = listing(dir.path());

  struct Case {
    int nproc;
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {1, {"run.nml", "1"}, " Number of processes not compatible"},
      {4, {"run.nml", "1"}, " File output_00001/amr_00001.out00003 not found"},
      {2, {"levels.nml", "1"}, " File amr.tmp is not compatible with namelist"},
      {2, {"planar.nml", "1"}, " Ordering is uncompatible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " on " + std::to_string(c.nproc));
    const auto r = run_orvane(ORVANE_THREADED_EXE, c.nproc, c.args, dir.path());
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(has_line(r.output, c.line)) << r.output;
    EXPECT_EQ(listing(dir.path()), before);
  }
  const auto ok = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml", "1"}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_TRUE(has_line(ok.output, " Run completed")) << ok.output;
  EXPECT_TRUE(has_line_starting(ok.output, " Restarting at t=")) << ok.output;
}

// The lines of a log that a restart must reproduce: the step and mesh lines from the first
// " Main step" after `skip` of them on, without the timing lines.
std::vector<std::string> step_lines(const std::string& output, int skip) {
  std::vector<std::string> out;
  int main_steps = 0;
  for (const auto& line : lines_of(output)) {
    if (line.rfind(" Main step", 0) == 0) ++main_steps;
    if (main_steps <= skip) continue;
    for (const char* start : {" Main step", " Fine step", " Level ", " Mesh structure", " Run completed"})
      if (line.rfind(start, 0) == 0) out.push_back(line.substr(0, line.find(" mem=")));
  }
  return out;
}

TEST(RestartRun, StoppedAndRestartedRunEqualsTheStraightRun) {
  struct Case {
    const char* what;
    std::string first_amr, restart_amr;
    bool same_files;  // the key bounds follow levelmax, so only the log is compared then
  };
  const std::string small = "levelmin=3 levelmax=5 ngridmax=3000";
  const Case cases[] = {
      {"same parameters", small, small, true},
      {"larger ngridmax", small, "levelmin=3 levelmax=5 ngridmax=6000", true},
      {"larger levelmax", small, "levelmin=3 levelmax=7 ngridmax=3000", false},
  };
  for (const Case& c : cases)
    for (int nproc : {1, 4}) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(nproc));
      ScratchDirectory straight("restart_straight"), stopped("restart_stopped");
      straight.write("run.nml", params("nstepmax=4 ncontrol=1", c.restart_amr, "foutput=2"));
      stopped.write("first.nml", params("nstepmax=2 ncontrol=1", c.first_amr, "foutput=2"));
      stopped.write("second.nml", params("nstepmax=4 ncontrol=1", c.restart_amr, "foutput=2"));
      const auto a = run_orvane(ORVANE_THREADED_EXE, nproc, {"run.nml"}, straight.path());
      if (has_line(a.output, " Error: foutput>0 asks for snapshots (set foutput=0 to run without "
                             "them), which this version does not have yet"))
        GTEST_SKIP() << "the run loop does not write snapshots yet";
      ASSERT_EQ(a.status, 0) << a.output;
      const auto b1 = run_orvane(ORVANE_THREADED_EXE, nproc, {"first.nml"}, stopped.path());
      ASSERT_EQ(b1.status, 0) << b1.output;
      // The last snapshot of the first part is the restart point.
      int last = 0;
      for (int n = 1; n <= 9; ++n)
        if (fs::exists(stopped.path() / ("output_0000" + std::to_string(n)))) last = n;
      ASSERT_GT(last, 0) << b1.output;
      const auto b2 = run_orvane(ORVANE_THREADED_EXE, nproc, {"second.nml", std::to_string(last)}, stopped.path());
      ASSERT_EQ(b2.status, 0) << b2.output;
      // The restart point is coarse step 2: the restarted log repeats the straight one from the
      // summary of that step on.
      EXPECT_EQ(step_lines(b2.output, 0), step_lines(a.output, 1));
      if (!c.same_files) continue;
      int compared = 0;
      for (int n = last + 1; n <= 9; ++n) {
        const fs::path d = "output_0000" + std::to_string(n);
        if (!fs::exists(straight.path() / d)) continue;
        for (const auto& e : fs::directory_iterator(straight.path() / d)) {
          const std::string name = e.path().filename().string();
          if (name.rfind("amr_", 0) != 0) continue;
          EXPECT_EQ(file_bytes(e.path()), file_bytes(stopped.path() / d / name)) << d / name;
          ++compared;
        }
      }
      EXPECT_GE(compared, nproc) << "mesh files of the snapshots after the restart";
    }
}

}  // namespace
}  // namespace orvane::test
