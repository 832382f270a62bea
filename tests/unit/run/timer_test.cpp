// Timer table and the one-process report, driven with given times.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "amr/amr_commons.hpp"
#include "common/death.hpp"
#include "common/run_program.hpp"
#include "run/timer.hpp"

using namespace orvane;

namespace {

void clear_timers() {
  ntimer = 0;
  itimer = 0;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string pad(const std::string& s, std::size_t n) {
  std::string t = s;
  t.resize(n, ' ');
  return t;
}

}  // namespace

TEST(Timer, SwitchingPhasesAccumulates) {
  clear_timers();
  timer_switch("a", "start", 10.0);
  timer_switch("b", "start", 12.0);
  timer_switch("a", "start", 15.0);
  EXPECT_EQ(ntimer, 2);
  EXPECT_EQ(itimer, 1);
  EXPECT_EQ(timer_total(1), 2.0);
  EXPECT_EQ(timer_total(2), 3.0);
  EXPECT_EQ(timer_label(1), pad("a", 72));
  // "stop" charges the running timer and leaves nothing running; the stop label is registered.
  timer_switch("c", "stop", 16.5);
  EXPECT_EQ(itimer, 0);
  EXPECT_EQ(ntimer, 3);
  EXPECT_EQ(timer_total(1), 3.5);
  EXPECT_EQ(timer_total(3), 0.0);
  timer_switch("b   ", "start", 20.0);  // trailing blanks name the same timer
  timer_switch("a", "start", 21.25);
  EXPECT_EQ(ntimer, 3);
  EXPECT_EQ(timer_total(2), 4.25);
  EXPECT_EQ(findit("b"), 2);
  EXPECT_EQ(findit("zz"), 0);
  // Between the first start and the last switch the phases partition the time, apart from
  // the gap with nothing running (16.5 to 20).
  EXPECT_EQ(timer_total(1) + timer_total(2) + timer_total(3), 21.25 - 10.0 - 3.5);
}

TEST(Timer, TableFullStopsTheRun) {
  clear_timers();
  for (int i = 1; i <= MAXTIMER; ++i) timer_switch("t" + std::to_string(i), "start", i);
  EXPECT_EQ(ntimer, MAXTIMER);
  timer_switch("t7", "start", 300.0);  // an existing label still works on a full table
  EXPECT_EQ(itimer, 7);
  ORVANE_EXPECT_STOP(timer_switch("one too many", "start", 301.0),
                   "the timer table is full \\(204 timers\\); cannot register timer 'one too many'");
  EXPECT_EQ(ntimer, MAXTIMER);
}

TEST(Timer, OneProcessReportLayout) {
  myid = 1;
  ncpu = 1;
  test::ScratchDirectory dir("timer_one");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, double>> timers;
    std::string expected;
  };
  // Totals chosen so that T = 1e-9 + sum prints exactly; "tiny" holds one per mille of T at
  // most and is left out of the table but counted in the total.
  const std::string heading = "\n     seconds         %    STEP (rank=      1)\n";
  const Case cases[] = {
      {"empty", {}, heading + "       0.000     100.0    TOTAL\n"},
      {"three",
       {{"coarse levels", 6.0}, {"tiny", 0.009}, {"a label longer than twenty-four characters", 3.991}},
       heading + "       6.000      60.0    coarse levels           \n" +
           "       3.991      39.9    a label longer than twen\n" +
           "      10.000     100.0    TOTAL\n"},
      {"wide", {{"refine", 123456789.5}},
       heading + "************     100.0    refine                  \n" +
           "************     100.0    TOTAL\n"},
  };
  for (const Case& c : cases) {
    clear_timers();
    double now = 0.0;
    for (const auto& [label, seconds] : c.timers) {
      timer_switch(label, "start", now);
      now += seconds;
    }
    timer_switch("end", "stop", now);
    if (c.timers.empty()) clear_timers();
    const auto path = dir.path() / ("timer_" + c.name + ".txt");
    std::ofstream(path) << "old contents that must go";
    output_timer(true, path.string());
    EXPECT_EQ(read_file(path), c.expected) << c.name;
  }
}

TEST(Timer, ReportOnStandardOutput) {
  myid = 1;
  ncpu = 1;
  clear_timers();
  timer_switch("io", "start", 0.0);
  timer_switch("io", "stop", 2.0);
  ::testing::internal::CaptureStdout();
  output_timer(false, "");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("       2.000     100.0    io"), std::string::npos) << out;
  EXPECT_NE(out.find("       2.000     100.0    TOTAL"), std::string::npos) << out;
}

TEST(Timer, UnwritableFileStopsTheRun) {
  myid = 1;
  ncpu = 1;
  clear_timers();
  ORVANE_EXPECT_STOP(output_timer(true, "/nonexistent_directory/timer_00001.txt"),
                     "cannot create the timer file /nonexistent_directory/timer_00001.txt");
}
