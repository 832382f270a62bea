// Kinetic supernova feedback on a uniform 64^3 level of a periodic unit box:
// - BM_average_sn_sedov_blast: the bubble measures and the deposit of 100 supernovae at random
//   places (rbubble 0: two cells), supernovae per second;
// - BM_godunov_reference: set_unew and godunov_fine on the same level, the measure the
//   supernova figure is compared with (aim: at most one Godunov step);
// - BM_make_sn_stellar_empty: make_sn_stellar with an empty stellar-object table, as every
//   level step calls it; BM_restrict_and_exchange: the restriction and ghost exchange of uold
//   that it skips when nothing expired;
// - BM_create_stellar: 2500 stellar objects from one sink (three batches), objects per second.
// Run with `mpiexec -n 1 bench_supernovae` (or -n 4).
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <random>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "hydro/upload_fine.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/pm_commons.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"
#include "starformation/kinetic_feedback.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "starformation/sn_stellar.hpp"
#include "starformation/stellar_objects.hpp"
#include "starformation/stellar_table.hpp"

namespace {

using namespace orvane;

constexpr int level = 6;
constexpr int nsn = 100;

void set_up() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  set_up_gas_level(level);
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

void set_up_stellar() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  set_up();
  sink = stellar = true;
  sink_params_defaults();
  nsinkmax = 8;
  allocate_sink_arrays();
  stellar_params_defaults();
  nstellarmax = 3000;
  imf_index = -2.35;
  imf_low = 1e-8;
  imf_high = 1e-7;
  stellar_msink_th = 1e-7;
  stellar_info = false;
  init_stellar();
  nsink = 1;
  sink_id(1) = 1;
}

void BM_make_sn_stellar_empty(benchmark::State& state) {
  set_up_stellar();
  stellar_count = 0;
  for (auto _ : state) {
    const double start = MPI_Wtime();
    make_sn_stellar(level);
    state.SetIterationTime(slowest(start));
  }
}
BENCHMARK(BM_make_sn_stellar_empty)->Iterations(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_restrict_and_exchange(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    const double start = MPI_Wtime();
    for (int l = nlevelmax; l >= levelmin; --l) {
      upload_fine(l);
      make_virtual_fine_columns(uold, 1, nvar, l);
    }
    state.SetIterationTime(slowest(start));
  }
}
BENCHMARK(BM_restrict_and_exchange)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_create_stellar(benchmark::State& state) {
  set_up_stellar();
  for (auto _ : state) {
    stellar_count = 0;
    dmfsink(1) = 2500.5 * stellar_msink_th;
    const double start = MPI_Wtime();
    make_stellar_from_sinks();
    state.SetIterationTime(slowest(start));
  }
  state.counters["objects/s"] = benchmark::Counter(2500, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_create_stellar)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
