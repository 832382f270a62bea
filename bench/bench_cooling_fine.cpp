// The cooling step of a uniform 64^3 level of hot gas (nH = 0.1 cm^-3) on the equilibrium
// table, with a short step (one sub-step per cell) and a long one (several), on 1, 2, 4 and 8
// threads: cells per second and per thread (the efficiency is the ratio of the per-thread
// figures to the one-thread figure); and the interstellar-medium solver alone, cells per second.
// An MPI program on one process: run it by hand, e.g. bench_cooling_fine.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_fine.hpp"
#include "cooling/cooling_ism.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mpi_benchmark_main.hpp"

namespace {

using namespace orvane;

constexpr int ngrids = 32 * 32 * 32;  // the grids of a 64^3 level

double scale_of(int k) {
  double s[6];
  units(s[0], s[1], s[2], s[3], s[4], s[5]);
  return s[k];
}

// Level 1 of 32^3 grids without children, every cell at nH = 0.1 and T2 from 1e6 to 1e7 K.
void hot_level() {
  static bool done = false;
  if (done) return;
  done = true;
  cooling_module_defaults();
  uv_model_6 = false;
  uv_model_2 = true;
  j0_norm = 0.0;
  set_table(1.0);
  cooling = true;
  orvane::gamma = 5.0 / 3.0;
  ncoarse = 1;
  ngridmax = ngrids;
  nlevelmax = levelmin = 1;
  const std::int64_t ncell = ncoarse + 8 * static_cast<std::int64_t>(ngridmax);
  son.allocate1({ncell}, "son");
  uold.allocate1({ncell, nvar}, "uold");
  level_stats.allocate1({10, 1}, "level_stats");
  level_stats(1, 1) = ngrids;
  active.allocate1({1}, "active");
  active(1).ngrid = ngrids;
  active(1).igrid.allocate1({ngrids}, "igrid");
  for (int g = 1; g <= ngrids; ++g) active(1).igrid(g) = g;
}

void fill_gas() {
  const double d = 0.1 / scale_of(4);
  for (std::int64_t c = 1; c <= uold.extent(1); ++c) {
    const double t2 = 1e6 * std::pow(10.0, static_cast<double>(c % 97) / 97.0);
    uold(c, 1) = d;
    uold(c, 2) = uold(c, 3) = uold(c, 4) = 0.0;
    uold(c, 5) = d * t2 / scale_of(5) / (orvane::gamma - 1.0);
  }
}

// Argument 0: threads; argument 1: the step in code units (0.001: one sub-step, 0.05: several).
void BM_cooling_fine(benchmark::State& state) {
  hot_level();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  level_dt(1) = state.range(1) * 1e-3;
  for (auto _ : state) {
    state.PauseTiming();
    fill_gas();
    state.ResumeTiming();
    cooling_fine(1);
  }
  const double cells = 8.0 * ngrids * state.iterations();
  state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
  state.counters["cells/s/thread"] = benchmark::Counter(cells / state.range(0), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_cooling_fine)
    ->ArgsProduct({{1, 2, 4, 8}, {1, 50}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_solve_cooling_ism(benchmark::State& state) {
  mu_gas = 1.0;
  orvane::gamma = 5.0 / 3.0;
  const int n = 32;
  std::vector<double> nh(n), t2(n), dt2(n);
  for (int i = 0; i < n; ++i) {
    nh[i] = std::pow(10.0, -1.0 + 3.0 * i / n);
    t2[i] = 100.0 * std::pow(10.0, 3.0 * i / n);
  }
  for (auto _ : state) {
    solve_cooling_ism(nh.data(), t2.data(), 3.15576e13, dt2.data(), n);
    benchmark::DoNotOptimize(dt2.data());
  }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_solve_cooling_ism)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
