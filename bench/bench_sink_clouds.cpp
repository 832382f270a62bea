// The sinks on the mesh in a table of 2000 slots: BM_create_cloud_from_sink, the clouds of 2000
// sinks scattered over a uniform periodic level 5 (4913 lattice offsets each, 2109 of them in the
// cloud with one owner lookup each on every process, which creates the points it owns), in
// lookups per second per process; BM_collect_acczone_avg, the zone sums of the clouds on level 5
// after the tree has sent them down, in cloud particles per second per process; BM_grow_sink,
// the threshold accretion of one level step of those clouds (the rates, the gas taken from every
// corner, the reduction of the gains and the table update), in cloud particles per second per
// process. The last two run with 10 and with 2000 live sinks (the argument): with few sinks the
// fixed cost of the walk over the level and of the reductions shows. Times are the slowest
// process's. Run with `mpiexec -n 1|2|4 bench_sink_clouds`.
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

// The clouds, just made on level 1, sorted down to level 5 and their zones measured.
void sort_clouds() {
  for (int l = 1; l <= level; ++l) {
    make_tree_fine(l);
    kill_tree_fine(l);
    virtual_tree_fine(l);
  }
  collect_acczone_avg(level);
}

// Every cloud removed, as the sink step does: the particles merged into level 1 first.
void remove_clouds() {
  for (int l = level - 1; l >= 1; --l) merge_tree_fine(l);
  kill_entire_cloud(1);
}

// The clouds of the first n sinks of the table in place of those there were.
void place_clouds(int n) {
  remove_clouds();
  nsink = n;
  create_cloud_from_sink();
  sort_clouds();
}

void set_up(int n) {
  static bool ready = false;
  if (ready) {
    if (nsink != n) place_clouds(n);
    return;
  }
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
  collect_acczone_avg(level);
  if (n != nsinks) place_clouds(n);
}

void BM_create_cloud_from_sink(benchmark::State& state) {
  set_up(nsinks);
  for (auto _ : state) {
    remove_clouds();
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    create_cloud_from_sink();
    state.SetIterationTime(slowest(start));
    sort_clouds();
  }
  state.counters["lookups/s/process"] =
      benchmark::Counter(1.0 * nsinks * points * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_create_cloud_from_sink)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_collect_acczone_avg(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  set_up(n);
  for (auto _ : state) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    collect_acczone_avg(level);
    state.SetIterationTime(slowest(start));
  }
  state.counters["clouds/s/process"] =
      benchmark::Counter(1.0 * n * points / ncpu * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_collect_acczone_avg)->Arg(10)->Arg(nsinks)->Iterations(10)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_grow_sink(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  set_up(n);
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
  state.counters["clouds/s/process"] =
      benchmark::Counter(1.0 * n * points / ncpu * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_grow_sink)->Arg(10)->Arg(nsinks)->Iterations(10)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
