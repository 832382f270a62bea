// The one way to a fatal stop: flush the log, then end the whole job with error code 2.
#pragma once

#include <string>

namespace orvane {

// Safe to call from any thread and from any process: the first caller ends the job, any other
// caller waits until the job is gone. Before MPI is started (or after it ended) it exits with 2.
[[noreturn]] void clean_stop();

// Called by the program once it has started MPI, so that a stop of a job of one process ends MPI
// before it exits: the launcher then passes the status on. Not for a process forked from the one
// the launcher started (a test's child, say), which shares that process's link to the launcher.
void end_mpi_on_lone_stop();

// The fatal stop of an error that every process meets together (a bad parameter file, say):
// all processes wait for each other first, so that the lines process 1 printed about it are in
// the log before the job ends.
[[noreturn]] void clean_stop_all();

// A line that every fatal stop prints after the lines of its own fault (clean_stop on the
// process that stops, clean_stop_all on the first process): what explains any fault of the run,
// such as a restart from a snapshot that was not written to its end. Empty: none.
void set_stop_note(const std::string& line);

}  // namespace orvane
