// The memory report: the resident-set field of the process status, and its printout.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "amr/amr_commons.hpp"
#include "common/run_program.hpp"
#include "run/memory_report.hpp"

using namespace orvane;

namespace {

// A status line with the given executable name and resident-set field.
std::string status_line(const std::string& name, const std::string& rss) {
  std::ostringstream s;
  s << "4242 (" << name << ") S";
  for (int field = 4; field <= 23; ++field) s << ' ' << field * 10;
  s << ' ' << rss;
  for (int field = 25; field <= 52; ++field) s << ' ' << 0;
  return s.str();
}

// VmRSS of /proc/self/status, in kB.
long vmrss_kb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb;
      in >> kb;
      return kb;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return -1;
}

}  // namespace

TEST(MemoryReport, ReadsTheResidentSetField) {
  myid = 1;
  test::ScratchDirectory dir("getmem");
  struct Case {
    std::string name, rss;
    float pages;
  };
  const Case cases[] = {
      {"orvane_threaded", "123456", 123456.0f},
      // Blanks and parentheses in the executable name do not shift the fields.
      {"my program (v2) x", "777", 777.0f},
      {"a)b", "42", 42.0f},
  };
  for (const Case& c : cases) {
    const auto path = dir.write("stat", status_line(c.name, c.rss) + "\n");
    float mem = -1;
    getmem(mem, path.string());
    EXPECT_EQ(mem, c.pages) << c.name;
  }
}

TEST(MemoryReport, MissingAndUnreadableStatus) {
  myid = 1;
  test::ScratchDirectory dir("getmem_bad");
  float mem = -1;
  ::testing::internal::CaptureStdout();
  getmem(mem, (dir.path() / "no_such_file").string());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mem, 0.0f);
  for (const std::string& text : {std::string("1 (x) S 2 3\n"), status_line("x", "12a"), std::string("")}) {
    const auto path = dir.write("stat", text);
    mem = -1;
    ::testing::internal::CaptureStdout();
    getmem(mem, path.string());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " Problem in checking free memory\n") << text;
    EXPECT_EQ(mem, 0.0f);
  }
}

TEST(MemoryReport, OwnProcessMatchesItsStatus) {
  // The resident set of this process, in 4096-byte pages, against VmRSS in kB.
  std::vector<char> block(64 << 20, 1);  // 64 MB touched, so the figure is well above noise
  float mem = 0;
  getmem(mem);
  const long kb = vmrss_kb();
  ASSERT_GT(kb, 0);
  EXPECT_GT(mem, 16384.0f);
  EXPECT_NEAR(mem * 4.0, static_cast<double>(kb), 0.02 * kb + 512);
  EXPECT_EQ(block[12345], 1);
}

TEST(MemoryReport, PrintedUnits) {
  struct Case {
    float pages;
    const char* line;
  };
  const Case cases[] = {
      {262144.0f, " Used memory:   1024.0 MB"},  // 2^30 bytes is not above the GB threshold
      {300.0f, " Used memory:      1.2 MB"},
      {1.0f, " Used memory:      4.0 kB"},
      {0.0f, ""},
      {0.25f, ""},  // 1024 bytes is not above 1 kB
      {262145.0f, " Used memory:    1.000 GB"},
      {3.0f * 262144.0f * 1024.0f, " Used memory:    3.000 TB"},
      {5000000.0f, " Used memory:   19.073 GB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(used_memory_line(c.pages), c.line) << c.pages;
    ::testing::internal::CaptureStdout();
    writemem(c.pages);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, c.line[0] ? std::string(c.line) + "\n" : "") << c.pages;
  }
}
