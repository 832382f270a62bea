// The Monte-Carlo tracers at scale. With `mpiexec -n N bench_tracer_move`:
//   BM_MoveTracers: move_tracer_fine on level 6 of a 64^3 mesh whose first sixteenth of grids is
//     refined to level 7, 8 tracers in every leaf cell of level 6, fluxes that take 1/10 of each
//     cell's gas through x+ and 1/20 through y- (tracers handled per second per process);
//   BM_LoadBinary2: load_tracers_bin(2) of 10^7 tracers from a 'binary2' feed file written once
//     in the working directory (tracers per second over the job; run in a scratch directory).
// The "tracer" timer's share of a whole run is in the timer report of namelist/tracer_blob.nml.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "hydro/hydro_commons.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "tracer/init_tracer.hpp"
#include "tracer/move_tracer.hpp"
#include "tracer/tracer_parameters.hpp"
#include "tracer/tracer_utils.hpp"

namespace {

using namespace orvane;

bool mesh_ready = false;
void ensure_mesh() {
  if (mesh_ready) return;
  mesh_ready = true;
  set_unit_box_params(6, 60000);
  nlevelmax = 7;
  init_amr();
  refine_uniformly(6);
  refine_level(6, active(6).ngrid / 16);
  hydro = pic = tracer = MC_tracer = true;
  const std::int64_t ncell = ncoarse + 8 * static_cast<std::int64_t>(ngridmax);
  tracer_flux.allocate1({ncell, twondim}, "tracer_flux", 0.0);
  for (std::int64_t c = 1; c <= ncell; ++c) {
    tracer_flux(c, 1) = 0.1;
    tracer_flux(c, 2) = -0.1;
    tracer_flux(c, 3) = -0.05;
    tracer_flux(c, 4) = 0.05;
  }
  skip_loc_unset = true;
  initialize_skip_loc();
  level_dt(6) = level_dt(7) = 1.0;
}

void BM_MoveTracers(benchmark::State& state) {
  ensure_mesh();
  deallocate_pm();
  npartmax = 8 * 8 * active(6).ngrid + 1000;
  allocate_particle_store();
  npart = 0;
  for (std::int32_t i = 1; i <= active(6).ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, active(6).igrid(i));
      if (son(c) != 0) continue;
      double x[3];
      cellcenter(ind, active(6).igrid(i), 1.0 / 64.0, x);
      for (int k = 0; k < 8; ++k) {
        ++npart;
        for (int d = 1; d <= 3; ++d) xp(npart, d) = x[d - 1];
        idp(npart) = npart;
        levelp(npart) = 6;
        typep(npart) = part_t{FAM_TRACER_GAS, 0};
      }
    }
  init_tree();
  const std::vector<double> start(&xp(1, 1), &xp(1, 1) + 3 * static_cast<std::size_t>(npartmax));
  tracer_seed = {1, 2, 3, 4};
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(start.begin(), start.end(), &xp(1, 1));
    state.ResumeTiming();
    move_tracer_fine(6);
  }
  state.SetItemsProcessed(state.iterations() * npart);
}
BENCHMARK(BM_MoveTracers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadBinary2(benchmark::State& state) {
  ensure_mesh();
  const std::int32_t n = 10000000;
  if (myid == 1) {
    std::ofstream f("bench_tracers.bin", std::ios::binary);
    auto rec = [&f](const void* data, std::int32_t bytes) {
      f.write(reinterpret_cast<const char*>(&bytes), 4);
      f.write(static_cast<const char*>(data), bytes);
      f.write(reinterpret_cast<const char*>(&bytes), 4);
    };
    const double m = 1e-7;
    rec(&n, 4);
    rec(&m, 8);
    std::vector<double> x(3 * static_cast<std::size_t>(n));
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (double& v : x) v = u(rng);
    const std::int32_t bytes = 24 * n;
    f.write(reinterpret_cast<const char*>(&bytes), 4);
    f.write(reinterpret_cast<const char*>(x.data()), bytes);
    f.write(reinterpret_cast<const char*>(&bytes), 4);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  tracer_feed = "bench_tracers.bin";
  tracer_mass = -1.0;
  deallocate_pm();
  npartmax = n / ncpu + n / 10 + 1000;
  allocate_particle_store();
  for (auto _ : state) {
    npart = 0;
    npart_glob = 0;
    load_tracers_bin(2);  // its log lines go to standard output
    MPI_Barrier(MPI_COMM_WORLD);
  }
  state.SetItemsProcessed(state.iterations() * n);
  if (myid == 1) std::remove("bench_tracers.bin");
}
BENCHMARK(BM_LoadBinary2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
