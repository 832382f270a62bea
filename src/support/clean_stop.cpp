#include "support/clean_stop.hpp"

#include <mpi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace orvane {

static bool mpi_running() {
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  return started && !finished;
}

// Set by the program that started MPI under the launcher (see end_mpi_on_lone_stop).
static std::atomic<bool> lone_stop_ends_mpi{false};

void end_mpi_on_lone_stop() { lone_stop_ends_mpi = true; }

static std::string stop_note;

void set_stop_note(const std::string& line) { stop_note = line; }

static void print_stop_note() {
  if (!stop_note.empty()) std::printf("%s\n", stop_note.c_str());
}

void clean_stop() {
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true)) {
    // Another thread is already taking the job down.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  print_stop_note();
  std::fflush(stdout);
  std::fflush(stderr);
  int nproc = 1;
  if (mpi_running()) MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  if (nproc > 1) {
    // The launcher forwards each process's output through a pipe; give it a moment to pass the
    // last lines on before the job is torn down (on a busy machine a fraction of a second was
    // seen not to be enough).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  // Alone, the process has no peer to take down, but the launcher counts a process that leaves
  // without ending MPI as failed and now and then (about one run in a hundred) reports it with
  // status 1 instead of ours; an abort does the same. Ending MPI first lets our status through.
  // Only the main thread may end MPI; a watchdog ends the process should the finalize not return.
  int main_thread = 0;
  if (lone_stop_ends_mpi && mpi_running()) MPI_Is_thread_main(&main_thread);
  if (main_thread) {
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      std::_Exit(2);
    }).detach();
    MPI_Finalize();
  }
  std::_Exit(2);
}

void clean_stop_all() {
  int rank = 0;
  if (mpi_running()) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) print_stop_note();
  std::fflush(stdout);
  std::fflush(stderr);
  if (mpi_running()) {
    // Every process is here: end MPI in order, so that no process's output is cut off.
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Finalize();
  }
  std::exit(2);
}

}  // namespace orvane
