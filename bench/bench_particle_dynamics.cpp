// The particle kick (synchro_fine: sync over every batch), the drift (move_fine: move1) and the
// particle loop of newdt_fine on a uniform level-7 mesh (128^3 cells) with 2*10^6 particles per
// process spread over the own domain, on t = 1, 2, 4, 8 threads: BM_x/order/t. With order 0 the
// store holds the particles in random order (as a fresh start from a file in no order leaves
// them: every particle of a grid list lies elsewhere in memory), with order 1 in the order of the
// grid lists (as a restart reads them back), with order 2 the particles of order 0 after
// sort_particle_store (as every coarse step of a run leaves them). Figures are particle updates
// per second (divide by t for the rate per thread). BM_sort_particle_store is one sort of the
// store of order 0 on the threads OMP_NUM_THREADS gives. Run with
// `mpiexec -n 1 bench_particle_dynamics`.
#include <benchmark/benchmark.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "bench_particles.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/move_fine.hpp"
#include "pm/newdt_fine.hpp"
#include "pm/particle_store_order.hpp"
#include "pm/synchro_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace {

using namespace orvane;

constexpr int level = 7;
constexpr std::int32_t particles = 2000000;

// The mesh and a smooth acceleration on every cell, made once.
void set_up_mesh() {
  static bool done = false;
  if (done) return;
  done = true;
  set_unit_box_params(level, 320000 / ncpu + 40000);
  poisson = true;
  hydro = false;
  hydro_params_defaults();
  refine_params_defaults();
  poisson_params_defaults();
  init_amr();
  refine_uniformly(level);
  init_poisson();
  for (std::int64_t c = 1; c <= force.extent(1); ++c)
    for (int d = 1; d <= 3; ++d) force(c, d) = 1e-3 * std::sin(0.001 * c + d);
}

// The particles of `order` (0, 1 or 2, see above); the velocities and steps are so small that
// the drifts of all iterations keep every particle in its grid.
void set_up(int order) {
  set_up_mesh();
  static int made = -1;
  if (made == order) return;
  made = order;
  const bool ordered = order == 1;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const Communicator& own = active(level);
  const double dx = std::ldexp(1.0, -level);
  std::int64_t drawn = 0;
  make_bench_particles(particles, particles, level, [&](std::mt19937_64& rng, double x[3]) {
    const std::int32_t g =
        own.igrid(static_cast<std::int32_t>(drawn++ * own.ngrid / particles) % own.ngrid + 1);
    for (int d = 0; d < 3; ++d) x[d] = ordered ? xg(g, d + 1) + dx * (2.0 * u(rng) - 1.0) : u(rng);
  });
  for (std::int32_t i = 1; i <= npart; ++i)
    for (int d = 1; d <= 3; ++d) vp(i, d) = 1e-3 * (std::fmod(0.618 * i * d, 1.0) - 0.5);
  level_dt(level) = level_dt_prev(level) = 1e-6;
  if (order == 2) sort_particle_store(level);
}

template <void (*Step)(int)>
void run_step(benchmark::State& state) {
  set_up(static_cast<int>(state.range(0)));
  omp_set_num_threads(static_cast<int>(state.range(1)));
  for (auto _ : state) Step(level);
  state.counters["particles/s"] =
      benchmark::Counter(double(npart), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_sync(benchmark::State& state) { run_step<synchro_fine>(state); }
void BM_move1(benchmark::State& state) { run_step<move_fine>(state); }

// The particle limit and kinetic energy alone: no gas, no gravity limit.
void newdt_particles(int ilevel) {
  poisson = false;
  newdt_fine(ilevel);
  poisson = true;
}
void BM_newdt_particles(benchmark::State& state) { run_step<newdt_particles>(state); }

// Each benchmark over the three orders and 1, 2, 4, 8 threads.
void orders_and_threads(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}})->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_sync)->Apply(orders_and_threads);
BENCHMARK(BM_move1)->Apply(orders_and_threads);
BENCHMARK(BM_newdt_particles)->Apply(orders_and_threads);

// A fresh store of order 0 for every sort.
void BM_sort_particle_store(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    set_up(1);
    set_up(0);
    state.ResumeTiming();
    sort_particle_store(level);
  }
  state.counters["particles/s"] =
      benchmark::Counter(double(npart), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_sort_particle_store)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
