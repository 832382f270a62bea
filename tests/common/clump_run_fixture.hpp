// The clump finder's snapshot call run inside a test, a sum over processes, and the release of everything such a run
// and its mesh allocated, with the clump finder's settings back at their defaults.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_finder.hpp"
#include "poisson/poisson_commons.hpp"
#include "run/init_part.hpp"

namespace orvane::test {

// The sum of v over all processes.
inline long sum_all(long v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return v;
}

// The snapshot call of snapshot `number`, keeping the tables; process 1's output.
inline std::string run_snapshot_finder(int number) {
  nstep_coarse = 1;
  nstep_coarse_prev = nrestart = 0;
  output_number = number;
  testing::internal::CaptureStdout();
  clump_finder(true, true);
  const std::string out = testing::internal::GetCapturedStdout();
  MPI_Barrier(MPI_COMM_WORLD);
  return out;
}

inline void release_clump_run() {
  if (peak_count_per_cpu.allocated()) free_clump_tables();
  if (pic) deallocate_pm();
  release_poisson();
  deallocate_amr();
  hydro = poisson = pic = verbose = clinfo = output_clump_field = false;
  ivar_clump = 1;
  density_threshold = saddle_threshold = -1.0;
  relevance_threshold = 2.0;
  mass_threshold = 0.0;
}

}  // namespace orvane::test
