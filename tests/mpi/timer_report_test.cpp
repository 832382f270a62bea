// processes: 1 2 4
// The timer report over several processes: statistics columns, the layout of the timer file,
// unequal timer counts, and the phases partitioning the measured wall-clock time.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "amr/amr_commons.hpp"
#include "common/run_program.hpp"
#include "run/timer.hpp"

using namespace orvane;

namespace {

void clear_timers() {
  ntimer = 0;
  itimer = 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string f123(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%12.3f", v);
  return buf;
}
std::string f61(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%6.1f", v);
  return buf;
}
std::string i4(int v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4d", v);
  return buf;
}
std::string label24(const std::string& s) {
  std::string t = s;
  t.resize(24, ' ');
  return t;
}

// Registers the timers in order with the given totals (nothing left running).
void set_timers(const std::vector<std::pair<std::string, double>>& timers) {
  clear_timers();
  double now = 0.0;
  for (const auto& [label, seconds] : timers) {
    timer_switch(label, "start", now);
    now += seconds;
  }
  itimer = 0;
  for (std::size_t i = 0; i < timers.size(); ++i) timer_total(static_cast<int>(i) + 1) = timers[i].second;
}

// A scratch directory known to every process (made by process 1).
std::string shared_scratch(const char* name, std::unique_ptr<test::ScratchDirectory>& holder) {
  std::string path;
  if (myid == 1) {
    holder = std::make_unique<test::ScratchDirectory>(name);
    path = holder->path().string();
  }
  int length = static_cast<int>(path.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  path.resize(static_cast<std::size_t>(length));
  MPI_Bcast(&path[0], length, MPI_CHAR, 0, MPI_COMM_WORLD);
  return path;
}

}  // namespace

TEST(TimerReport, StatisticsOverProcesses) {
  // Timer "a" takes p seconds on process p, "b" 2 s everywhere, "tiny" a negligible time and
  // "d" (ncpu+1-p)/2 seconds.
  const double p = myid, n = ncpu;
  set_timers({{"a", p}, {"b", 2.0}, {"tiny", 1e-4}, {"d", (n + 1 - p) / 2}});
  std::unique_ptr<test::ScratchDirectory> dir;
  const std::string file = shared_scratch("timer_stats", dir) + "/timer_00001.txt";
  output_timer(true, file);
  if (myid != 1) return;

  const double offset = static_cast<double>(1e-9f);
  auto total_of = [&](double q) { return offset + q + 2.0 + 1e-4 + (n + 1 - q) / 2; };
  std::string expected;
  if (ncpu == 1) {
    const double t = total_of(1);
    expected = "\n     seconds         %    STEP (rank=      1)\n" + f123(1) + "    " +
               f61(100 / t) + "    " + label24("a") + "\n" + f123(2) + "    " + f61(200 / t) +
               "    " + label24("b") + "\n" + f123(0.5) + "    " + f61(50 / t) + "    " +
               label24("d") + "\n" + f123(t) + "    " + f61(100) + "    TOTAL\n";
  } else {
    double sum = 0;
    for (int q = 1; q <= ncpu; ++q) sum += total_of(q);
    const double tbar = sum / n;
    // Closed forms over q = 1..n: "a" has mean (n+1)/2 and spread sqrt((n^2-1)/12), minimum on
    // process 1 and maximum on process n; "d" is half of "a" mirrored.
    const double avg_a = (n + 1) / 2, sd_a = std::sqrt((n * n - 1) / 12);
    const double avg_d = avg_a / 2, sd_d = sd_a / 2;
    auto row = [&](double mn, double avg, double mx, double sd, int rmn, int rmx, const char* l) {
      return f123(mn) + "  " + f123(avg) + "  " + f123(mx) + "  " + f123(sd) + "  " +
             f123(sd / avg) + "  " + f61(100 * avg / tbar) + "  " + i4(rmn) + i4(rmx) + "    " +
             label24(l) + "\n";
    };
    expected = " " + std::string(68, '-') + "\n\n" +
               "     minimum       average       maximum  standard dev        std/av       %   rmn   rmx  TIMER\n" +
               row(1, avg_a, n, sd_a, 1, ncpu, "a") + row(2, 2, 2, 0, 1, 1, "b") +
               row(0.5, avg_d, n / 2, sd_d, ncpu, 1, "d") + f123(total_of(1)) + "    " + f61(100) +
               "    TOTAL\n";
  }
  EXPECT_EQ(read_file(file), expected);
}

TEST(TimerReport, UnequalTimerCountsDoNotMismatchTheGathers) {
  if (ncpu < 2) GTEST_SKIP() << "needs several processes";
  // The last process has one timer more than the others.
  std::vector<std::pair<std::string, double>> timers = {{"a", 1.0}, {"b", 2.0}};
  if (myid == ncpu) timers.push_back({"extra", 3.0});
  set_timers(timers);
  std::unique_ptr<test::ScratchDirectory> dir;
  const std::string file = shared_scratch("timer_unequal", dir) + "/timer_00002.txt";
  output_timer(true, file);
  // Every process is still in step: a further collective call matches.
  int one = 1, sum = 0;
  MPI_Allreduce(&one, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(sum, ncpu);
  if (myid != 1) return;
  const auto lines = test::lines_of(read_file(file));
  const std::string dashes = " " + std::string(68, '-');
  auto label72 = [](const std::string& s) {
    std::string t = s;
    t.resize(72, ' ');
    return t;
  };
  const std::vector<std::string> head = {
      "",
      dashes,
      " Error: Inconsistent number of timers on each rank. Min, max nr: 2 3",
      " Timing summary below can be misleading",
      " Labels of timer on rank==1 :",
      dashes,
      "  1 " + label72("a"),
      "  2 " + label72("b"),
      "",
      " Labels of timer on rank==" + std::to_string(ncpu),
      dashes,
      "  1 " + label72("a"),
      "  2 " + label72("b"),
      "  3 " + label72("extra"),
      "",
      dashes,
      "",
  };
  ASSERT_GE(lines.size(), head.size() + 4);
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i + 1;
  // The extra timer is reported with zeros on the processes that lack it.
  const std::string extra = lines[head.size() + 3];
  EXPECT_EQ(extra.substr(0, 12), f123(0.0));
  EXPECT_EQ(extra.substr(28, 12), f123(3.0));
  EXPECT_EQ(extra.substr(78, 8), i4(1) + i4(ncpu));
  EXPECT_EQ(extra.substr(90), label24("extra"));
}

TEST(TimerReport, PhasesPartitionTheMeasuredTime) {
  clear_timers();
  const char* phases[] = {"coarse levels", "refine", "hydro", "refine", "poisson", "hydro"};
  volatile double sink = 0;
  for (const char* phase : phases) {
    timer(phase, "start");
    for (int k = 0; k < 200000 * myid; ++k) sink = sink + std::sqrt(static_cast<double>(k));
  }
  timer("last", "start");
  const double first = timer_start(1);
  const double last = timer_start(findit("last"));
  double sum = 0;
  for (int i = 1; i <= ntimer; ++i) sum += timer_total(i);
  EXPECT_EQ(ntimer, 5);
  EXPECT_GT(last, first);
  EXPECT_NEAR(sum, last - first, 1e-12 * (1 + last));
  // The clock starts at its first call and does not go back.
  const double now = wallclock();
  EXPECT_GE(now, last);
}
