// The star log: its header and record layouts to the character, no log before the first
// snapshot or without sf_log_properties, and a file started afresh by the first open of a run
// (a stale file of an earlier run loses its records) and appended to by every later open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "amr/amr_commons.hpp"
#include "common/run_program.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/star_log.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(StarLog, HeaderAndRecordLayouts) {
  const std::string header = star_log_header();
  EXPECT_EQ(header, "# event id  ilevel  mp  xp1  xp2  xp3  vp1  vp2  vp3  u1  u2  u3  u4  u5  tag   ");
  EXPECT_EQ(header.size(), 80u);
  const double x[3] = {0.03125, 0.53125, 1.0}, v[3] = {-0.5, 0.0, 123456.789};
  const double gas[5] = {0.32272344274599374, -1e-300, 2.5e-7, 0.0, 100.0};
  const std::string r = star_log_record(0, 2147483647, 12, 7.87899030142e-06, x, v, gas, 1);
  EXPECT_EQ(r.size(), 329u);
  const std::string want = std::string("         0") + "2147483647" + "        12" +
                           "      0.787899030142E-05" + "      0.312500000000E-01" +
                           "      0.531250000000E+00" + "      0.100000000000E+01" +
                           "     -0.500000000000E+00" + "      0.000000000000E+00" +
                           "      0.123456789000E+06" + "      0.322723442746E+00" +
                           "     -0.100000000000-299" + "      0.250000000000E-06" +
                           "      0.000000000000E+00" + "      0.100000000000E+03" + "         1" + " ";
  EXPECT_EQ(r, want);
}

class StarLogFiles : public testing::Test {
 protected:
  void SetUp() override {
    myid = ncpu = 1;
    previous = fs::current_path();
    fs::current_path(dir.path());
    sf_log_properties = true;
  }
  void TearDown() override {
    fs::current_path(previous);
    sf_log_properties = false;
    output_number = 1;
  }
  test::ScratchDirectory dir{"star_log_files"};
  fs::path previous;
};

TEST_F(StarLogFiles, OpenedOnlyOnceASnapshotExists) {
  struct Case {
    bool log;
    int output_number;
    bool opened;
  };
  for (const Case& c : {Case{true, 1, false}, Case{false, 3, false}, Case{true, 3, true}}) {
    sf_log_properties = c.log;
    output_number = c.output_number;
    fs::create_directory("output_00002");
    StarLog log;
    log.open();
    EXPECT_EQ(log.is_open(), c.opened);
    log.close();
    EXPECT_EQ(fs::exists("output_00002/stars_00002.out00001"), c.opened);
    EXPECT_FALSE(fs::exists("output_00000"));
  }
}

TEST_F(StarLogFiles, FirstOpenOfTheRunStartsTheFileLaterOpensAppend) {
  output_number = 8;
  fs::create_directory("output_00007");
  const fs::path path = "output_00007/stars_00007.out00001";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("stale record of an earlier run\n", f);
    std::fclose(f);
  }
  for (const char* text : {"first", "second"}) {
    StarLog log;
    log.open();
    log.line(text);
    log.close();
  }
  // A log opened without records still holds its header.
  StarLog empty;
  empty.open();
  empty.close();
  EXPECT_EQ(test::file_bytes(path), star_log_header() + "\nfirst\nsecond\n");
  // Removed since, the file is started again with its header.
  fs::remove(path);
  StarLog again;
  again.open();
  again.line("third");
  again.close();
  EXPECT_EQ(test::file_bytes(path), star_log_header() + "\nthird\n");
}

}  // namespace
}  // namespace orvane
