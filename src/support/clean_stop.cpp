#include "support/clean_stop.hpp"

#include <mpi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace orvane {

void clean_stop() {
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true)) {
    // Another thread is already taking the job down.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::fflush(stdout);
  std::fflush(stderr);
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  if (started && !finished) MPI_Abort(MPI_COMM_WORLD, 2);
  std::_Exit(2);
}

void clean_stop_all() {
  std::fflush(stdout);
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  if (started && !finished) MPI_Barrier(MPI_COMM_WORLD);
  clean_stop();
}

}  // namespace orvane
