// The entry of a benchmark program that runs under mpiexec: every process runs the same
// benchmarks (their collective calls need all processes), process 1 reports.
#pragma once

#include <benchmark/benchmark.h>
#include <mpi.h>

#include "amr/amr_commons.hpp"

namespace orvane {

// Seconds since `start` (an MPI_Wtime) on the slowest process.
inline double slowest(double start) {
  double t = MPI_Wtime() - start, worst = 0.0;
  MPI_Allreduce(&t, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return worst;
}

inline int run_benchmarks_under_mpi(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  myid = rank + 1;
  ncpu = size;
  benchmark::Initialize(&argc, argv);
  struct Quiet : benchmark::BenchmarkReporter {
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override {}
  };
  if (rank == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    Quiet quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet);
  }
  benchmark::Shutdown();
  MPI_Finalize();
  return 0;
}

}  // namespace orvane
