// The sinks on the mesh at their largest table: BM_create_cloud_from_sink, the clouds of 2000
// sinks scattered over a uniform periodic level 5 (4913 lattice offsets each, 2109 of them in the
// cloud with one owner lookup each on every process, which creates the points it owns), in
// lookups per second per process; BM_collect_acczone_avg, the zone sums of those
// clouds on level 5 after the tree has sent them down, in cloud particles per second per
// process; BM_grow_sink, the threshold accretion of one level step of those clouds (the rates, the
// gas taken from every corner, the seven reductions and the table update), in cloud particles
// per second per process. Times are the slowest process's. Run with `mpiexec -n 1|2|4 bench_sink_clouds`.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "sink/accretion_zone.hpp"
#include "sink/grow_sink.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_cloud.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"

namespace {

using namespace orvane;

constexpr int level = 5, nsinks = 2000, points = 2109;

void set_up() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  set_unit_box_params(level, 40000 / ncpu + 10000);
  hydro = true;
  hydro_params_defaults();
  init_amr();
  refine_uniformly(level);
  for (int l = 1; l <= level; ++l) build_comm(l);
  init_hydro();
  for (std::int64_t c = 1; c <= uold.extent(1); ++c) {
    uold(c, 1) = 1.0;
    uold(c, 5) = 1.5;
  }
  sink = pic = true;
  sink_params_defaults();
  nsinkmax = nsinks;
  nlevelmax_sink = level;
  allocate_sink_arrays();
  compute_ncloud_sink();
  std::uint32_t s = 12345u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  nsink = nsinks;
  for (int i = 1; i <= nsinks; ++i) {
    sink_id(i) = i;
    msink(i) = 1e-6;
    for (int d = 1; d <= 3; ++d) sink_pos(i, d) = next();
  }
  npartmax = static_cast<std::int32_t>(1.3 * nsinks * points / ncpu) + 1000;
  allocate_particle_store();
  npart = 0;
  init_tree();  // the clouds made once, sent down to levelmin
}

void BM_create_cloud_from_sink(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    for (int l = level; l >= 1; --l) kill_entire_cloud(l);
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    create_cloud_from_sink();
    state.SetIterationTime(slowest(start));
  }
  state.counters["lookups/s/process"] =
      benchmark::Counter(1.0 * nsinks * points * state.iterations(), benchmark::Counter::kIsRate);
  for (int l = 1; l <= level; ++l) {
    make_tree_fine(l);
    kill_tree_fine(l);
    virtual_tree_fine(l);
  }
}
BENCHMARK(BM_create_cloud_from_sink)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_collect_acczone_avg(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    collect_acczone_avg(level);
    state.SetIterationTime(slowest(start));
  }
  state.counters["clouds/s/process"] = benchmark::Counter(
      1.0 * nsinks * points / ncpu * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_collect_acczone_avg)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_grow_sink(benchmark::State& state) {
  set_up();
  accretion_scheme = "threshold";
  threshold_accretion = true;
  d_sink = 0.5;
  level_dt(level) = 1e-3;
  for (auto _ : state) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    grow_sink(level, false);
    state.SetIterationTime(slowest(start));
  }
  state.counters["clouds/s/process"] = benchmark::Counter(
      1.0 * nsinks * points / ncpu * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_grow_sink)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
