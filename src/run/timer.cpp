/*
 * Measures how long each labelled part of the program runs and reports the shares. At most one
 * timer runs at a time: starting one charges the elapsed time to the one before it, so the totals
 * never overlap. The table of labels, starts and totals is shared state, numbered from 1, with
 * itimer as the running entry and 0 for none. output_timer builds the report from the totals, on
 * one process directly and on several through collective calls that every process must enter.
 */
#include "run/timer.hpp"
#include "support/text.hpp"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "amr/amr_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// Single-precision constants of the report: the offset of the total and the share below which
// a timer is left out.
static const double total_offset = static_cast<double>(1e-9f);
static const double share_threshold = static_cast<double>(0.001f);

// Returns exactly `length` characters, cut or filled with blanks: "io" with length 4 becomes "io"
// and two blanks. The gather of labels relies on this fixed size.
static std::string padded(const std::string& s, std::size_t length) {
  std::string t = s.substr(0, length);
  t.resize(length, ' ');
  return t;
}

// The origin is taken on the first call, which therefore returns about 0; MPI must be initialised
// by then. Times are comparable only within one process.
double wallclock() {
  static const double origin = MPI_Wtime();
  return MPI_Wtime() - origin;
}

// Both sides are compared without trailing blanks, since stored labels are padded. The label is
// first cut to timer_label_length, so two labels that differ only beyond it share one timer.
// Returns 0 when there is none.
std::int32_t findit(const std::string& label) {
  const std::string wanted = trim_right(label.substr(0, timer_label_length));
  for (std::int32_t i = 1; i <= ntimer; ++i)
    if (trim_right(timer_label(i)) == wanted) return i;
  return 0;
}

// With "start" for A at 10 s, "start" for B at 13 s and "stop" at 15 s, A gains 3 s and B gains 2
// s. A stop ends whichever timer is running, even if the label names another, and a label not seen
// before is registered by either command.
void timer_switch(const std::string& label, const std::string& command, double now) {
  const bool stop = command == "stop";
  if (!stop && command != "start") {
    std::printf(" Error: timer command '%s' for timer '%s' is neither start nor stop\n",
                command.c_str(), label.c_str());
    clean_stop();
  }
  // Charged before itimer changes, or the interval would go to the wrong timer.
  if (itimer > 0) timer_total(itimer) += now - timer_start(itimer);
  std::int32_t found = findit(label);
  if (found == 0) {
    if (ntimer >= MAXTIMER) {
      std::printf(" Error: the timer table is full (%d timers); cannot register timer '%s'\n",
                  MAXTIMER, trim_right(label).c_str());
      clean_stop();
    }
    found = ++ntimer;
    timer_label(found) = padded(label, timer_label_length);
    timer_total(found) = 0.0;
  }
  // After a stop itimer is 0, so the time up to the next start is charged to no timer.
  itimer = found;
  if (stop)
    itimer = 0;
  else
    timer_start(itimer) = now;
}

void timer(const std::string& label, const std::string& command) {
  timer_switch(label, command, wallclock());
}

// Time field, percent field, short label.
static std::string time_field(double seconds) { return fmt_f(seconds, 12, 3); }
static std::string percent_field(double percent) { return fmt_f(percent, 6, 1); }
static std::string short_label(const std::string& label) { return padded(label, 24); }

// The sum of the charged times, not the elapsed wall time; the open interval of a running timer is
// not in it. The small offset keeps the total above zero when no timer has run, so the shares can
// be divided by it.
static double own_total() {
  double total = total_offset;
  for (std::int32_t i = 1; i <= ntimer; ++i) total += timer_total(i);
  return total;
}

static void single_process_report(std::vector<std::string>& out) {
  const double total = own_total();
  out.push_back("");
  out.push_back("     seconds         %    STEP (rank=" + fmt_i(myid, 7) + ")");
  // Of a total of 200 s, a timer with 0.15 s is left out and one with 0.4 s is listed as 0.2
  // percent. The total still includes those left out, so the listed lines can add up to less.
  for (std::int32_t i = 1; i <= ntimer; ++i)
    if (timer_total(i) / total > share_threshold)
      out.push_back(time_field(timer_total(i)) + "    " + percent_field(100.0 * timer_total(i) / total) +
                    "    " + short_label(timer_label(i)));
  out.push_back(time_field(total) + "    " + percent_field(100.0) + "    TOTAL");
}

// Processes may hold different numbers of timers. Every process takes part in one gather per
// timer up to the largest count, giving 0 and a blank label for the timers it lacks, so the
// collective calls always match; process 1 then writes the whole report, including the label
// list of the first process whose count differs from its own.
static void multi_process_report(std::vector<std::string>& out) {
  // Every process has to arrive before process 1 can write the timer file, which is how that file
  // can mark a snapshot as finished.
  MPI_Barrier(MPI_COMM_WORLD);
  std::vector<std::int32_t> counts(static_cast<std::size_t>(ncpu), 0);
  MPI_Gather(&ntimer, 1, MPI_INT32_T, counts.data(), 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  std::int32_t nmax = ntimer;
  MPI_Allreduce(&ntimer, &nmax, 1, MPI_INT32_T, MPI_MAX, MPI_COMM_WORLD);

  const double total = own_total();
  double sum = 0.0;
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Allreduce(&total, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  const double mean_total = sum / ncpu;

  // values[(i-1)*ncpu + p-1] and labels likewise: timer i of process p.
  const std::size_t n = static_cast<std::size_t>(ncpu);
  // With ncpu=4, timer 2 of process 3 sits at index (2-1)*4 + 2 = 6, so each timer is one
  // contiguous row that a single gather fills.
  std::vector<double> values(static_cast<std::size_t>(nmax) * n, 0.0);
  std::vector<char> labels(static_cast<std::size_t>(nmax) * n * timer_label_length, ' ');
  for (std::int32_t i = 1; i <= nmax; ++i) {
    const double mine = i <= ntimer ? timer_total(i) : 0.0;
    const std::string label = padded(i <= ntimer ? timer_label(i) : "", timer_label_length);
    MPI_Gather(&mine, 1, MPI_DOUBLE, values.data() + (i - 1) * n, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Gather(label.data(), timer_label_length, MPI_CHAR,
               labels.data() + (i - 1) * n * timer_label_length, timer_label_length, MPI_CHAR, 0,
               MPI_COMM_WORLD);
  }
  // The other processes may leave only here, after the last collective call; an earlier return
  // would leave process 1 waiting in a gather.
  if (myid != 1) return;

  auto label_of = [&](std::int32_t i, std::int32_t p) {
    return std::string(labels.data() + ((i - 1) * n + (p - 1)) * timer_label_length,
                       timer_label_length);
  };
  const std::string dashes(68, '-');
  std::int32_t cmin = counts[0], cmax = counts[0];
  for (std::int32_t c : counts) {
    cmin = std::min(cmin, c);
    cmax = std::max(cmax, c);
  }
  if (cmin != cmax) {
    out.push_back("");
    out.push_back(" " + dashes);
    out.push_back(" Error: Inconsistent number of timers on each rank. Min, max nr: " +
                  std::to_string(cmin) + " " + std::to_string(cmax));
    out.push_back(" Timing summary below can be misleading");
    out.push_back(" Labels of timer on rank==1 :");
    out.push_back(" " + dashes);
    for (std::int32_t i = 1; i <= counts[0]; ++i) out.push_back(fmt_i(i, 3) + " " + label_of(i, 1));
    for (std::int32_t p = 2; p <= ncpu; ++p) {
      // Only the counts are compared, so processes with equally many timers in a different order
      // go unnoticed, and their rows mix different labels.
      if (counts[static_cast<std::size_t>(p - 1)] == counts[0]) continue;
      out.push_back("");
      out.push_back(" Labels of timer on rank==" + std::to_string(p));
      out.push_back(" " + dashes);
      for (std::int32_t i = 1; i <= counts[static_cast<std::size_t>(p - 1)]; ++i)
        out.push_back(fmt_i(i, 3) + " " + label_of(i, p));
      out.push_back("");
      break;  // only the first such process
    }
  }

  out.push_back(" " + dashes);
  out.push_back("");
  out.push_back("     minimum       average       maximum  standard dev        std/av       %   rmn   rmx  TIMER");
  for (std::int32_t i = 1; i <= nmax; ++i) {
    const double* v = values.data() + (i - 1) * n;
    // The comparisons are strict, so the lowest process wins a tie. A process without this timer
    // counts as 0, which lowers the minimum and the average.
    std::int32_t rmin = 1, rmax = 1;
    double vsum = 0.0;
    for (std::int32_t p = 1; p <= ncpu; ++p) {
      if (v[p - 1] < v[rmin - 1]) rmin = p;
      if (v[p - 1] > v[rmax - 1]) rmax = p;
      vsum += v[p - 1];
    }
    // The largest value decides, so a timer that is heavy on a single process stays in the list. A
    // row that passes also has a positive average, which the division by avg below needs.
    if (v[rmax - 1] / mean_total <= share_threshold) continue;
    const double avg = vsum / ncpu;
    double var = 0.0;
    for (std::int32_t p = 1; p <= ncpu; ++p) var += (v[p - 1] - avg) * (v[p - 1] - avg);
    // Divided by ncpu, not ncpu-1: times of 2, 4, 4 and 6 s have average 4 and variance 8/4 = 2,
    // so sd is about 1.41 and sd/avg about 0.35.
    const double sd = std::sqrt(var / ncpu);
    // The label of the lowest process that holds the timer.
    std::int32_t holder = 1;
    while (holder < ncpu && counts[static_cast<std::size_t>(holder - 1)] < i) ++holder;
    out.push_back(time_field(v[rmin - 1]) + "  " + time_field(avg) + "  " + time_field(v[rmax - 1]) +
                  "  " + time_field(sd) + "  " + time_field(sd / avg) + "  " +
                  percent_field(100.0 * avg / mean_total) + "  " + fmt_i(rmin, 4) + fmt_i(rmax, 4) +
                  "    " + short_label(label_of(i, holder)));
  }
  out.push_back(time_field(total) + "    " + percent_field(100.0) + "    TOTAL");
}

void output_timer(bool to_file, const std::string& filename) {
  std::vector<std::string> out;
  if (ncpu <= 1)
    single_process_report(out);
  else
    multi_process_report(out);
  if (myid != 1) return;
  std::FILE* file = stdout;
  if (to_file) {
    file = std::fopen(filename.c_str(), "w");
    if (!file) {
      std::printf(" Error: cannot create the timer file %s: %s\n", filename.c_str(),
                  std::strerror(errno));
      clean_stop();
    }
  }
  // Every line ends with a newline; check_restart_snapshot takes a timer file whose last byte is
  // anything else as cut short.
  for (const std::string& line : out) std::fprintf(file, "%s\n", line.c_str());
  if (to_file) {
    // Buffered output may reach the disk only at the close, so a full disk can first show up here.
    if (std::fclose(file) != 0) {
      std::printf(" Error: cannot write the timer file %s: %s\n", filename.c_str(),
                  std::strerror(errno));
      clean_stop();
    }
  } else {
    std::fflush(stdout);
  }
}

}  // namespace orvane
