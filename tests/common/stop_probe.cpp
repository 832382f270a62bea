// A small program for the tests of the two ways out of a run: with argument "stop N", process N
// stops fatally while the others wait in a collective; without arguments every process ends in
// order.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "amr/amr_commons.hpp"
#include "run/initialize_mpi.hpp"
#include "support/clean_stop.hpp"

int main(int argc, char** argv) {
  orvane::initialize_mpi(&argc, &argv);
  std::printf(" process %d is running\n", orvane::myid);
  std::fflush(stdout);
  MPI_Barrier(MPI_COMM_WORLD);
  if (argc == 3 && std::string(argv[1]) == "stop") {
    if (orvane::myid == std::atoi(argv[2])) {
      std::printf(" process %d stops\n", orvane::myid);
      orvane::clean_stop();
    }
    MPI_Barrier(MPI_COMM_WORLD);  // never completes: the stopping process is not there
  }
  orvane::clean_end();
}
