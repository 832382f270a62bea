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
  if (mpi_running()) {
    // The launcher forwards each process's output through a pipe; give it a moment to pass the
    // last lines on before the job is torn down (on a busy machine a fraction of a second was
    // seen not to be enough).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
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
