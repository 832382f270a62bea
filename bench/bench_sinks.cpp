// The sink routines on their largest tables: BM_update_sink, one update of 2000 live sinks
// scattered over the unit box, 10% of them direct-force sinks (the pair scan of the merging and
// the sink-sink sum), in seconds per pair of sinks; BM_f_gas_sink/n, the pull between n
// direct-force sinks and the 2^15 cells of a uniform periodic level 5, in sink-cell pairs per
// second per process; BM_sink_table_file, a table of 2000 sinks written and read back, in rows
// per second. Run with `mpiexec -n 1|2|4 bench_sinks`.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "sink/init_sink.hpp"
#include "sink/output_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_gravity.hpp"
#include "sink/sink_parameters.hpp"
#include "sink/update_sink.hpp"

namespace {

using namespace orvane;

constexpr int level = 5, nsinks = 2000;

// A reproducible scatter of `n` sinks at rest over the box; every tenth one direct-force.
void set_sinks(int n) {
  sink_params_defaults();
  nsinkmax = nsinks;
  nlevelmax_sink = level;
  allocate_sink_arrays();
  std::uint32_t s = 12345u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  nsink = n;
  for (int i = 1; i <= n; ++i) {
    sink_id(i) = i;
    msink(i) = 1e-6;
    for (int d = 1; d <= 3; ++d) sink_pos(i, d) = next();
    sink_direct_force(i) = i % 10 == 0;
  }
  sink_softening = 2.0 / 32.0;
  sink_level_last = level;
}

void set_up() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  set_unit_box_params(level, 40000 / ncpu + 10000);
  poisson = true;
  poisson_params_defaults();
  init_amr();
  refine_uniformly(level);
  for (int l = 1; l <= level; ++l) build_comm(l);
  init_poisson();
  rho.fill(1.0);
  level_dt(level) = level_dt_prev(level) = 1e-6;
}

void BM_update_sink(benchmark::State& state) {
  set_up();
  set_sinks(nsinks);
  for (auto _ : state) update_sink(level);
  state.counters["s/pair"] = benchmark::Counter(0.5 * nsinks * (nsinks - 1.0) * state.iterations(),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_update_sink)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_f_gas_sink(benchmark::State& state) {
  set_up();
  const int direct = static_cast<int>(state.range(0));
  set_sinks(10 * direct);  // every tenth is direct
  for (auto _ : state) f_gas_sink(level);
  state.counters["pairs/s"] = benchmark::Counter(8.0 * active(level).ngrid * direct * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
// Collective: every process makes the same number of calls.
BENCHMARK(BM_f_gas_sink)->Arg(1)->Arg(20)->Arg(200)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_sink_table_file(benchmark::State& state) {
  set_up();
  set_sinks(nsinks);
  const std::string name = "bench_sinks_" + std::to_string(myid) + ".csv";
  for (auto _ : state) {
    output_sink_csv(name);
    read_sink_table(name);
  }
  std::remove(name.c_str());
  state.counters["rows/s"] = benchmark::Counter(1.0 * nsinks * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_sink_table_file)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
