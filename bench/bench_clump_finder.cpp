// The clump finder's peak search on a uniform level-6 mesh and on a level-5 mesh whose first half
// of grids is refined to level 6, every leaf a test cell:
//   BM_count_peaks/mesh: the peak test of every test cell (count_peaks), test cells per second
//     of this process (target: 2 10^6 and more);
//   BM_peak_patches/mesh/field: count_peaks, the peak numbering of flag_peaks and the
//     steepest-ascent sweeps until no process moves a cell, test cells per second of this process
//     and the sweeps; field 0 has 32 peaks (a product of sines), field 1 one wide blob whose
//     ascent chains cross every domain, so that the sweeps grow with the process count;
//   BM_cic_only: the particle density of the finder on the uniform level-6 mesh (rho_only_level,
//     that is cic_only batch by batch), 10^6 dark-matter particles per process, particles per
//     second.
// One thread per process, as the finder runs. An MPI program: run it by hand on 1, 2 and 4
// processes, e.g.  OMP_NUM_THREADS=1 mpiexec -n 4 build/release/bench/bench_clump_finder
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "bench_particles.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_density.hpp"
#include "clump/clump_finder.hpp"
#include "clump/peak_search.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "mpi_benchmark_main.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "run/init_part.hpp"

namespace {

using namespace orvane;

constexpr double pi = 3.141592653589793;

// Centre of a cell in box units.
void centre(std::int32_t cell, int ilevel, double x[3]) {
  const int ind = (cell - ncoarse - 1) / ngridmax + 1;
  const std::int32_t g = cell - ncoarse - (ind - 1) * ngridmax;
  const double h = std::ldexp(1.0, -ilevel);
  for (int d = 0; d < 3; ++d) x[d] = xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * h;
}

double field_value(int field, const double x[3]) {
  // The maxima off the cell corners, so that no cells tie around them.
  if (field == 0)
    return 2.0 + std::sin(4 * pi * (x[0] + 0.01)) * std::sin(4 * pi * (x[1] + 0.02)) *
                     std::sin(4 * pi * (x[2] + 0.03));
  double r2 = 0.0;
  for (int d = 0; d < 3; ++d) r2 += (x[d] - 0.51) * (x[d] - 0.51);
  return 1.5 + std::exp(-r2 / 0.18);
}

// The mesh up to level 6 (uniform, or refined from level 5 on half its grids), the gas density
// of `field` on every cell of every level, every leaf above the threshold.
void set_up(bool refined, int field) {
  deallocate_amr();
  set_unit_box_params(6, 100000 / ncpu + 40000);
  hydro = true;
  hydro_params_defaults();
  refine_params_defaults();
  init_amr();
  refine_to_level6(refined);
  init_hydro();
  for (int l = 1; l <= nlevelmax; ++l)
    for (int p = 1; p <= ncpu; ++p) {
      const Communicator& list = p == myid ? active(l) : reception(p, l);
      for (std::int32_t i = 1; i <= list.ngrid; ++i)
        for (int ind = 1; ind <= twotondim; ++ind) {
          const std::int32_t c = cell_index(ind, list.igrid(i));
          double x[3];
          centre(c, l, x);
          uold(c, 1) = field_value(field, x);
        }
    }
  ivar_clump = 1;
  density_threshold = 1.0;
  verbose = clinfo = false;
  nrestart = 0;
  // A run that keeps its tables: the test cells, their order and the peak arrays stay for the
  // timed parts.
  clump_finder(false, true);
}

std::int64_t all_test_cells() {
  std::int64_t mine = test_cell_count, total = 0;
  MPI_Allreduce(&mine, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  return total;
}

void BM_count_peaks(benchmark::State& state) {
  set_up(state.range(0) == 1, 0);
  const CellDensity xx = clump_density_field();
  std::int32_t found = 0;
  for (auto _ : state) {
    found = 0;
    count_peaks(xx, found);
  }
  state.SetLabel(state.range(0) == 1 ? "refined" : "uniform");
  state.counters["test_cells/s"] =
      benchmark::Counter(double(test_cell_count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peaks"] = global_peak_count;
  free_clump_tables();
}
BENCHMARK(BM_count_peaks)->Arg(0)->Arg(1)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_peak_patches(benchmark::State& state) {
  set_up(state.range(0) == 1, static_cast<int>(state.range(1)));
  const CellDensity xx = clump_density_field();
  const std::int64_t total = all_test_cells();
  std::int32_t sweeps = 0;
  for (auto _ : state) {
    npeaks = 0;
    count_peaks(xx, npeaks);
    flag2.fill(0);
    std::int32_t ipeak = first_peak_id_per_cpu(myid);
    flag_peaks(xx, ipeak);
    exchange_flag2();
    sweeps = propagate_peak_ids(total);
  }
  state.SetLabel(std::string(state.range(0) == 1 ? "refined" : "uniform") +
                 (state.range(1) == 1 ? ", one blob" : ", 32 peaks"));
  state.counters["test_cells/s"] =
      benchmark::Counter(double(test_cell_count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["sweeps"] = sweeps;
  state.counters["peaks"] = global_peak_count;
  free_clump_tables();
}
BENCHMARK(BM_peak_patches)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_cic_only(benchmark::State& state) {
  set_up(false, 0);
  free_clump_tables();
  poisson = true;
  poisson_params_defaults();
  init_poisson();
  ivar_clump = 0;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  make_bench_particles(1000000, 1000000, 6, [&](std::mt19937_64& rng, double x[3]) {
    for (int d = 0; d < 3; ++d) x[d] = u(rng);
  });
  for (auto _ : state) rho_only_level(6);
  state.counters["particles/s"] =
      benchmark::Counter(double(npart), benchmark::Counter::kIsIterationInvariantRate);
  deallocate_pm();
  release_poisson();
  pic = poisson = false;
  ivar_clump = 1;
}
BENCHMARK(BM_cic_only)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
