// The clump finder's tables: saddle-matrix stores and lookups per second on rows of 2 to 30
// entries, peak-id lookups per second (own ids, and 10^5 ghosts), the peak communicator with
// one ghost-to-owner and one owner-to-ghost exchange of 10^4 shared peaks, and the memory of
// an empty saddle matrix. An MPI program: run it by hand, e.g.
//     mpiexec -n 4 bench_peak_table
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "clump/sparse_matrix.hpp"
#include "mpi_benchmark_main.hpp"

namespace {

using namespace orvane;

// A peak table of `own` peaks per process; nothing registered yet.
void make_table(int own) {
  peak_count_per_cpu.allocate1({ncpu}, "peak_count_per_cpu", own);
  first_peak_id_per_cpu.allocate1({ncpu}, "first_peak_id_per_cpu", 0);
  for (int p = 1; p <= ncpu; ++p) first_peak_id_per_cpu(p) = (p - 1) * own;
  global_peak_count = ncpu * own;
  npeaks = own;
  npeaks_max = std::max(1000, 4 * own);
  test_cell_count = 0;
  peak_density.allocate1({npeaks_max}, "peak_density", 0.0);
  peak_cell.allocate1({npeaks_max}, "peak_cell", 0);
  peak_level.allocate1({npeaks_max}, "peak_level", 0);
  allocate_peak_patch_arrays();
}

// Stores then reads every entry of 1000 rows of `length` entries in shuffled column order.
void BM_SaddleMatrix(benchmark::State& state) {
  const int rows = 1000, length = static_cast<int>(state.range(0));
  std::vector<int> cols(static_cast<std::size_t>(length));
  std::iota(cols.begin(), cols.end(), 1);
  std::mt19937 gen(5);
  double sum = 0.0;
  for (auto _ : state) {
    SPARSE_MAT mat;
    sparse_initialize(rows, mat);
    for (int i = 1; i <= rows; ++i) {
      std::shuffle(cols.begin(), cols.end(), gen);
      for (int j : cols) set_value(i, 17 * j, 1.0 * i + j, mat);
    }
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= length; ++j) sum += get_value(i, 17 * j, mat);
    sparse_kill(mat);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * rows * length * 2);
}
BENCHMARK(BM_SaddleMatrix)->Arg(2)->Arg(8)->Arg(30)->Iterations(20);

// Lookups of ids already in the table: own ids, or 10^5 ghosts in a shuffled order.
void BM_PeakLookup(benchmark::State& state) {
  const bool ghosts = state.range(0) == 1;
  const int own = 100000;
  const int saved_ncpu = ncpu, saved_myid = myid;
  ncpu = 2;  // a table of two processes: this one and the owner of the ghosts
  myid = 1;
  make_table(own);
  std::vector<int> ids(static_cast<std::size_t>(own));
  std::iota(ids.begin(), ids.end(), ghosts ? own + 1 : 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(3));
  for (int g : ids) get_local_peak_id(g);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(4));
  long sum = 0;
  for (auto _ : state)
    for (int g : ids) sum += get_local_peak_id(g);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * own);
  state.counters["ghosts"] = hfree - npeaks - 1;
  deallocate_all();
  ncpu = saved_ncpu;
  myid = saved_myid;
}
BENCHMARK(BM_PeakLookup)->Arg(0)->Arg(1)->Iterations(50);

// 10^4 peaks per process, each held as a ghost by the next process: the build and one
// virtual/boundary pair.
void BM_PeakCommunicator(benchmark::State& state) {
  const int own = 10000;
  make_table(own);
  const int next = myid % ncpu + 1;
  if (ncpu > 1)
    for (int l = 1; l <= own; ++l) get_local_peak_id(first_peak_id_per_cpu(next) + l);
  for (auto _ : state) {
    build_peak_communicator();
    virtual_peak_dp(clump_mass, "sum");
    boundary_peak_dp(clump_mass);
  }
  state.SetItemsProcessed(state.iterations() * own);
  deallocate_all();
}
BENCHMARK(BM_PeakCommunicator)->Iterations(50)->Unit(benchmark::kMillisecond);

// Bytes of a new saddle matrix for the smallest peak table (1000 rows).
void BM_EmptySaddleMatrix(benchmark::State& state) {
  SPARSE_MAT mat;
  for (auto _ : state) {
    sparse_initialize(1000, mat);
    benchmark::DoNotOptimize(mat.entry_col.data());
  }
  state.counters["bytes"] = static_cast<double>(sparse_memory(mat));
  sparse_kill(mat);
}
BENCHMARK(BM_EmptySaddleMatrix)->Iterations(1000);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
