// Phase timers: exactly one named phase is timed at a time, so from the first start on the
// phases partition the run's wall-clock time. `output_timer` prints the table, with the
// minimum, average, maximum and spread over the processes when there are several.
#pragma once

#include <cstdint>
#include <string>

#include "support/farray.hpp"

namespace orvane {

constexpr int MAXTIMER = 204;      // entries of the timer table
constexpr int timer_label_length = 72;

inline std::int32_t ntimer = 0;  // registered timers
inline std::int32_t itimer = 0;  // the running timer, 0 when none runs
inline FixedArray<std::string, MAXTIMER> timer_label;  // in order of first use, 72 characters
inline FixedArray<double, MAXTIMER> timer_start;       // wall-clock time of the last start
inline FixedArray<double, MAXTIMER> timer_total;       // accumulated seconds

// Seconds of wall-clock time since the first call.
double wallclock();

// Stops the running timer and starts (command "start") the one named `label`, registering it
// on first use; with "stop" nothing runs afterwards. A label beyond the table's 204 entries
// stops the run.
void timer(const std::string& label, const std::string& command);

// The same at the given time `now` (seconds on the wallclock scale).
void timer_switch(const std::string& label, const std::string& command, double now);

// Index of the timer named `label` (trailing blanks ignored), 0 when it is not registered.
std::int32_t findit(const std::string& label);

// The timer report: on process 1, into a new file `filename` when `to_file`, else on standard
// output. Collective when there are several processes.
void output_timer(bool to_file, const std::string& filename);

}  // namespace orvane
