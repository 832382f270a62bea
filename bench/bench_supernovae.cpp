// Kinetic supernova feedback on a uniform 64^3 level of a periodic unit box:
// - BM_average_sn_sedov_blast: the bubble measures and the deposit of 100 supernovae at random
//   places (rbubble 0: two cells), supernovae per second;
// - BM_godunov_reference: set_unew and godunov_fine on the same level, the measure the
//   supernova figure is compared with (aim: at most one Godunov step).
// Run with `mpiexec -n 1 bench_supernovae` (or -n 4).
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <random>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/kinetic_feedback.hpp"
#include "pm/sf_parameters.hpp"

namespace {

using namespace orvane;

constexpr int level = 6;
constexpr int nsn = 100;

void set_up() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  set_unit_box_params(level, 40000 / ncpu + 5000);
  hydro = true;
  hydro_params_defaults();
  riemann = "hllc";
  orvane::gamma = 5.0 / 3.0;
  init_amr();
  refine_uniformly(level);
  init_hydro();
  sf_params_defaults();
  feedback_params_defaults();
  eta_sn = 0.1;
  for (std::int64_t c = 1; c <= uold.extent(1); ++c) {
    uold(c, 1) = 1.0;
    uold(c, 2) = uold(c, 3) = uold(c, 4) = 0.0;
    uold(c, 5) = 1e-3;
  }
}

void BM_average_sn_sedov_blast(benchmark::State& state) {
  set_up();
  FArray<double, 2> xsn, vsn, q;
  FArray<double, 1> md, ms, vol, k;
  FArray<std::int32_t, 1> host;
  xsn.allocate1({nsn, 3});
  vsn.allocate1({nsn, 3});
  q.allocate1({nsn, 3});
  md.allocate1({nsn}, "md", 1e-6);
  ms.allocate1({nsn}, "ms", 1e-5);
  vol.allocate1({nsn});
  k.allocate1({nsn});
  host.allocate1({nsn});
  std::mt19937_64 rng(5);  // the same places on every process
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 1; i <= nsn; ++i)
    for (int d = 1; d <= 3; ++d) xsn(i, d) = u(rng);
  for (auto _ : state) {
    const double start = MPI_Wtime();
    average_sn(xsn, vol, q, k, host, nsn);
    sedov_blast(xsn, vsn, md, ms, host, vol, q, k, nsn);
    state.SetIterationTime(slowest(start));
  }
  state.counters["supernovae/s"] = benchmark::Counter(nsn, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_average_sn_sedov_blast)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_godunov_reference(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    const double start = MPI_Wtime();
    set_unew(level);
    godunov_fine(level);
    state.SetIterationTime(slowest(start));
  }
  state.counters["cells/s"] =
      benchmark::Counter(8.0 * active(level).ngrid, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_godunov_reference)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
