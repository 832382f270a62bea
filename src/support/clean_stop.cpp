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

void clean_stop() {
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true)) {
    // Another thread is already taking the job down.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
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
  // Alone, the process has no peer to take down: its own exit status reaches the launcher
  // directly (an abort was seen, on a loaded machine, to come back from the launcher as 1).
  std::_Exit(2);
}

void clean_stop_all() {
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
