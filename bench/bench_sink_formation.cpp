// The sink formation pass of a coarse step on the mesh of the collapse example
// (namelist/sink_collapse.nml): a periodic unit box with a 32^3 level 5 (levelmin) refined to
// level 6 within radius 0.13 of the centre, the example's gas (a sphere of density 3 and radius
// 0.1 in gas of 0.1, pressure 0.005, a peak of 16 on the level-6 cell at 0.5078125 on each axis).
//   BM_formation_pass: the clump finder with its tables kept, trim_clumps (clump_core), the clump
//     properties of the gas density, the second pass, flag_formation_sites (which chooses the
//     sphere's clump) and the tables freed, ms per pass, with the share of the clump finder in it;
//   BM_hydro_update: the fluid update of one coarse step of the same mesh (set_unew and
//     godunov_fine of level 5 once and of level 6 twice, as the subcycling takes it), ms.
// The ratio of the two is the share of the pass against the hydro update (target: below 1). One
// thread per process, as the pass runs. An MPI program: run it by hand on 1, 2, 4 and 8
// processes, e.g.  OMP_NUM_THREADS=1 mpiexec -n 4 build/release/bench/bench_sink_formation
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_finder.hpp"
#include "clump/clump_properties.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/pm_commons.hpp"
#include "sink/compute_clump_properties_round2.hpp"
#include "sink/flag_formation_sites.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"
#include "sink/trim_clumps.hpp"

namespace {

using namespace orvane;

double radius(double x, double y, double z) {
  return std::sqrt((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5) + (z - 0.5) * (z - 0.5));
}

void set_up() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  set_unit_box_params(6, 40000 / ncpu + 10000);
  levelmin = 5;
  hydro = true;
  hydro_params_defaults();
  riemann = "hllc";
  orvane::gamma = 5.0 / 3.0;
  interpol_type = 1;
  init_amr();
  refine_uniformly(5);
  refine_where(5, [](double x, double y, double z) { return radius(x, y, z) < 0.13; });
  init_hydro();
  constexpr double peak = 0.5078125;
  for (int l = 1; l <= nlevelmax; ++l) {
    const double dx = std::ldexp(1.0, -l);
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      std::int32_t g = level_head(icpu, l);
      for (std::int32_t n = 0; n < level_count(icpu, l); ++n, g = grid_next(g))
        for (int ind = 1; ind <= 8; ++ind) {
          double x[3];
          for (int d = 0; d < 3; ++d) x[d] = xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * dx;
          double rho = radius(x[0], x[1], x[2]) < 0.1 ? 3.0 : 0.1;
          if (l == 6 && x[0] == peak && x[1] == peak && x[2] == peak) rho += 5e-5 / (dx * dx * dx);
          const std::int32_t c = cell_index(ind, g);
          uold(c, 1) = rho;
          uold(c, 2) = uold(c, 3) = uold(c, 4) = 0.0;
          uold(c, 5) = 0.005 / (orvane::gamma - 1.0);
        }
    }
  }
  for (int l = 1; l <= nlevelmax; ++l) {
    refresh_hydro_ghosts(l);
    level_dt(l) = 0.1 * std::ldexp(1.0, -l);
  }
  sink = true;
  sink_params_defaults();
  nlevelmax_sink = nlevelmax;
  d_sink = 10.0;
  mass_sink_seed = 1e5;
  clump_core = true;
  check_energies = false;  // no gravity here: the clump passes on its density and core mass
  allocate_sink_arrays();
  nsink = 0;
  clumpfind_params_defaults();
  density_threshold = 1.0;
}

void BM_formation_pass(benchmark::State& state) {
  set_up();
  std::int64_t sites = 0;
  double finder = 0.0, total = 0.0;
  for (auto _ : state) {
    const double start = MPI_Wtime();
    clump_finder(false, true);
    const double found = slowest(start);
    trim_clumps();
    compute_clump_properties(CellDensity{uold.data()});
    compute_clump_properties_round2();
    flag_formation_sites();
    free_clump_tables();
    const double pass = slowest(start);
    finder += found;
    total += pass;
    state.SetIterationTime(pass);
  }
  state.counters["finder_share"] = finder / total;
  for (int l = levelmin; l <= nlevelmax; ++l)
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) sites += flag2(cell_index(ind, active(l).igrid(i))) > 0;
  MPI_Allreduce(MPI_IN_PLACE, &sites, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  state.counters["sites"] = static_cast<double>(sites);
}
BENCHMARK(BM_formation_pass)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_hydro_update(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    const double start = MPI_Wtime();
    for (int l : {5, 6, 6}) {
      set_unew(l);
      godunov_fine(l);
    }
    state.SetIterationTime(slowest(start));
  }
}
BENCHMARK(BM_hydro_update)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
