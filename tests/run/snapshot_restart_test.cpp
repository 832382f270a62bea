// The mesh restart's refusals and the snapshot directory's creation errors, each a fatal stop
// with its message and exit status 2, run on several processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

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
      if (line[0] == '^')
        EXPECT_TRUE(has_line_starting(r.output, line.substr(1))) << r.output;
      else
        EXPECT_TRUE(has_line(r.output, line)) << line << "\n" << r.output;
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
    if (line.rfind(" restart read", 0) == 0) EXPECT_NE(line.find("with 0 faults"), std::string::npos) << line;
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
    if (*c.message) EXPECT_NE(r.output.find(std::string(c.message)), std::string::npos) << r.output;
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

}  // namespace
}  // namespace orvane::test
