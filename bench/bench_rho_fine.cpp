// The source density of the gas (rho_fine at the base level: the multipole pass over every
// level and the cloud-in-cell deposit of the cell multipoles) on a uniform level-6 mesh and on a
// level-5 mesh whose first half of grids is refined to level 6. Figures are cells (of every
// level) per second, with the threads OMP_NUM_THREADS sets. Run with `mpiexec -n 1
// bench_rho_fine` (or more processes).
//
// BM_cic_amr/case/t: the particle deposit of the uniform level-6 mesh (rho_from_current_level)
// with 10^6 particles per process on t threads, spread over the own domain (case 0: the store in
// the random order of the draw), all in one grid (case 1, where every thread adds to the same 64
// cells), or spread with the store sorted by sort_particle_store (case 2, as every coarse step
// of a run leaves it); deposits per second.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include <omp.h>

#include "bench_particles.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/particle_store_order.hpp"
#include "pm/rho_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "run/init_part.hpp"

namespace {

using namespace orvane;

// A mesh up to level 6 (uniform, or refined from level 5 on half its grids) with a smooth gas.
void set_up(bool refined) {
  deallocate_amr();
  set_unit_box_params(6, 100000 / ncpu + 40000);
  hydro = poisson = true;
  hydro_params_defaults();
  refine_params_defaults();
  poisson_params_defaults();
  init_amr();
  refine_to_level6(refined);
  init_hydro();
  init_poisson();
  for (std::int64_t c = 1; c <= uold.extent(1); ++c) uold(c, 1) = 1.0 + 0.1 * std::sin(0.001 * c);
}

double level_cells() {
  double n = 0.0;
  for (int l = levelmin; l <= nlevelmax; ++l) n += 8.0 * level_stats(1, l);
  return n;
}

void BM_rho_fine(benchmark::State& state) {
  set_up(state.range(0) == 1);
  for (auto _ : state) rho_fine(levelmin, 1);
  state.SetLabel(state.range(0) == 1 ? "refined" : "uniform");
  state.counters["cells/s"] = benchmark::Counter(level_cells(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_rho_fine)->Arg(0)->Arg(1)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_cic_amr(benchmark::State& state) {
  set_up(false);
  const bool one_grid = state.range(0) == 1, sorted = state.range(0) == 2;
  const std::int32_t g = active(6).igrid(1);
  const double dx = std::ldexp(1.0, -6);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  make_bench_particles(1000000, 1000000, 6, [&](std::mt19937_64& rng, double x[3]) {
    for (int d = 0; d < 3; ++d) x[d] = one_grid ? xg(g, d + 1) + dx * (2.0 * u(rng) - 1.0) : u(rng);
  });
  if (sorted) sort_particle_store(6);
  omp_set_num_threads(static_cast<int>(state.range(1)));
  for (auto _ : state) rho_from_current_level(6);
  state.SetLabel(one_grid ? "one grid" : sorted ? "spread, sorted" : "spread");
  state.counters["deposits/s"] =
      benchmark::Counter(double(npart), benchmark::Counter::kIsIterationInvariantRate);
  deallocate_pm();
  pic = false;
}
BENCHMARK(BM_cic_amr)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
