// The equilibrium cooling at start-up: seconds of one cooling-table build (161 density rows
// dealt out over the processes, 2 x 101 equilibrium solves per row) and of the cooling model
// set-up of a cosmological start (the search of the background floor and the start
// temperature), with the counts of equilibrium solves and floor trials it makes. An MPI
// program: run it by hand on 1, 2, 4, 8 processes, e.g.
//     mpiexec -n 4 bench_cooling
// The model set-up communicates nothing; its time is that of one core.
#include <benchmark/benchmark.h>

#include "amr/amr_commons.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "mpi_benchmark_main.hpp"

namespace {

using namespace orvane;

// The background the start-up chooses by default: model 2 with J0 = 0 on the falling floor.
void start_up_background() {
  cooling_module_defaults();
  uv_model_6 = false;
  uv_model_2 = true;
  j0_norm = 0.0;
}

void BM_set_table(benchmark::State& state) {
  start_up_background();
  double ion[3], heat[3];
  set_rates(ion, heat, 1.0);
  for (auto _ : state) {
    MPI_Barrier(MPI_COMM_WORLD);
    set_table(1.0);
  }
  state.counters["processes"] = ncpu;
  state.counters["rows/process"] = (161 + ncpu - 1) / ncpu;
}
BENCHMARK(BM_set_table)->Unit(benchmark::kMillisecond)->UseRealTime();

// As init_time calls it for a cosmological run starting at aexp = 0.02 (h = 0.7, Omega_b =
// 0.045, Omega_m = 0.3, Omega_L = 0.7).
void BM_set_model(benchmark::State& state) {
  double t2 = 0.0;
  for (auto _ : state) {
    start_up_background();
    cooling_work = {};
    set_model(2, 0.0, -1.0, 1.0, -1.0, 8.5, -1, 2, 0.7, 0.045, 0.3, 0.7, 0.02, t2);
  }
  state.counters["cmp_cooling_calls"] = static_cast<double>(cooling_work.cmp_cooling_calls);
  state.counters["j0min_trials"] = static_cast<double>(cooling_work.j0min_trials);
  state.counters["T2_start"] = t2;
}
BENCHMARK(BM_set_model)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
