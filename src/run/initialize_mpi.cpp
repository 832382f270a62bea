#include "run/initialize_mpi.hpp"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#ifdef ORVANE_THREADED
#include <omp.h>
#endif

#include "amr/amr_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "run/init_part.hpp"
#include "run/timer.hpp"
#include "starformation/stellar_table.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void print_root(const std::string& text) {
  if (myid == 1) std::printf(" %s\n", text.c_str());
}

void initialize_mpi(int* argc, char*** argv) {
  // The log goes out line by line, so that a fatal stop of any process keeps what was printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef ORVANE_THREADED
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided);
  if (provided < MPI_THREAD_SERIALIZED) {
    std::printf(" Error: MPI_THREAD_SERIALIZED is not supported in current MPI library\n");
    std::fflush(stdout);
    // Every process meets the same check and stops by itself; the status says it failed.
    std::exit(2);
  }
#else
  MPI_Init(argc, argv);
#endif
  int rank = 0, size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  myid = rank + 1;
  ncpu = size;
  end_mpi_on_lone_stop();
#ifdef ORVANE_THREADED
#pragma omp parallel
  {
    if (omp_get_thread_num() == 0) nthr = omp_get_num_threads();
  }
#endif
}

void clean_end() {
  output_timer(false, "");
  release_poisson();
  mg_lookup.deallocate();
  deallocate_pm();
  release_stellar();
  std::fflush(stdout);
  MPI_Finalize();
  std::exit(0);
}

}  // namespace orvane
