// The particle kick (synchro_fine: sync over every batch), the drift (move_fine: move1) and the
// particle loop of newdt_fine on a uniform level-7 mesh (128^3 cells) with 2*10^6 particles per
// process spread over the own domain, on t = 1, 2, 4, 8 threads. Figures are particle updates per
// second (divide by t for the rate per thread). Run with `mpiexec -n 1 bench_particle_dynamics`.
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
#include "pm/synchro_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace {

using namespace orvane;

constexpr int level = 7;
constexpr std::int32_t particles = 2000000;

// The mesh, a smooth acceleration on every cell and the particles, made once; the velocities
// and steps are so small that the drifts of all iterations keep every particle in its grid.
void set_up() {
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
  std::uniform_real_distribution<double> u(0.0, 1.0);
  make_bench_particles(particles, particles, level, [&](std::mt19937_64& rng, double x[3]) {
    for (int d = 0; d < 3; ++d) x[d] = u(rng);
  });
  for (std::int32_t i = 1; i <= npart; ++i)
    for (int d = 1; d <= 3; ++d) vp(i, d) = 1e-3 * (std::fmod(0.618 * i * d, 1.0) - 0.5);
  level_dt(level) = level_dt_prev(level) = 1e-6;
}

template <void (*Step)(int)>
void run_step(benchmark::State& state) {
  set_up();
  omp_set_num_threads(static_cast<int>(state.range(0)));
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

BENCHMARK(BM_sync)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_move1)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_newdt_particles)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
