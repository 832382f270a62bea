// The refinement flags of a mesh complete up to level 6 (2^18 cells on it): one flagging pass of
// every level, finest first (keep-refined rule, smoothing, a spherical refinement region on
// every level, smoothing again), reported as own cells of process 1 flagged per second for 1,
// 2, 4 and 8 threads. Runs on one process or under `mpiexec -n N bench_flag` (every benchmark
// runs a fixed number of iterations so that the collective calls match on every process).
#include <benchmark/benchmark.h>
#include <mpi.h>

#ifdef ORVANE_THREADED
#include <omp.h>
#endif

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mpi_benchmark_main.hpp"

namespace {

using namespace orvane;

constexpr int finest = 6;

// Built by the flagging itself: below levelmin every cell is refined, and with no criterion on
// levelmin nothing finer appears.
void complete_mesh() {
  levelmin = finest;
  nlevelmax = finest + 1;
  ngridmax = 40000 / ncpu + 40000;
  ordering = "hilbert";
  overload = 1;
  boxlen = 1.0;
  init_amr();
  for (int pass = 0; pass < finest; ++pass) {
    flag();
    refine();
  }
  levelmin = 3;
  // Every cell passes the mass criterion (the initial-mesh rule with m_refine = 0); a sphere of
  // diameter 0.6 selects the cells of every level.
  poisson = true;
  init_refine_phase = 1;
  ivar_refine = -1;
  for (int l = 1; l <= nlevelmax; ++l) {
    m_refine(l) = 0.0;
    r_refine(l) = 0.6;
    x_refine(l) = y_refine(l) = z_refine(l) = 0.5;
    nexpand(l) = 1;
    nsubcycle(l) = 2;
  }
}

void BM_flag_fine(benchmark::State& state) {
  static bool built = false;  // every process builds it at its first benchmark
  if (!built) complete_mesh();
  built = true;
#ifdef ORVANE_THREADED
  omp_set_num_threads(static_cast<int>(state.range(0)));
#endif
  std::int64_t cells = 0;
  for (int l = 1; l <= finest; ++l) cells += 8 * static_cast<std::int64_t>(active(l).ngrid);
  for (auto _ : state) {
    for (int l = finest; l >= 1; --l) flag_fine(l, 2);
    benchmark::DoNotOptimize(flag1.data());
  }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_flag_fine)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
