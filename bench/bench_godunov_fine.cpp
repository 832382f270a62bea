// The level update of the fluid on a uniform level of 2^18 cells (level 6): godunov_fine as a
// whole (its threads as OMP_NUM_THREADS sets them) and, on the calling thread, its three parts
// per batch of nvector grids: the stencil gather, the prolongation of leaf neighbours (the
// worst case of a grid at a coarse-fine boundary: 26 neighbour blocks prolongated) and the
// kernel. Figures are cells per second. Run with `mpiexec -n 1 bench_godunov_fine` (or more
// processes: every benchmark runs a fixed number of iterations).
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>
#include <memory>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/refine_utils.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/interpol_hydro.hpp"
#include "hydro/stencil_gather.hpp"
#include "hydro/unsplit.hpp"
#include "mpi_benchmark_main.hpp"

namespace {

using namespace orvane;

constexpr int level = 6;

// A uniform mesh of `level` levels with a smooth flow in every cell, ghosts up to date.
void set_up() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  levelmin = nlevelmax = level;
  ngridmax = 40000 / ncpu + 20000;
  ordering = "hilbert";
  overload = 1;
  boxlen = 1.0;
  nx = ny = nz = 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
  hydro_params_defaults();
  riemann = "hllc";
  init_amr();
  // Every cell of the levels below `level` flagged, then the whole tree refined, level after
  // level.
  for (int pass = 1; pass <= level; ++pass) {
    flag1(1) = 1;
    for (int l = 1; l < level; ++l)
      for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) flag1(cell_index(ind, active(l).igrid(i))) = 1;
    refine();
  }
  const std::int64_t ncell = ncoarse + 8 * static_cast<std::int64_t>(ngridmax);
  uold.allocate1({ncell, nvar}, "uold");
  unew.allocate1({ncell, nvar}, "unew");
  for (std::int64_t c = 1; c <= ncell; ++c) {
    const double x = 0.001 * static_cast<double>(c % 997);
    const double rho = 1.0 + 0.3 * std::sin(x), u = 0.2 * std::cos(3 * x), p = 1.0 + 0.1 * x;
    uold(c, 1) = rho;
    uold(c, 2) = rho * u;
    uold(c, 3) = -rho * u;
    uold(c, 4) = 0.5 * rho * u;
    uold(c, 5) = p / (orvane::gamma - 1.0) + 0.5 * rho * 2.25 * u * u;
  }
  for (int l = 1; l <= level; ++l) refresh_hydro_ghosts(l);
  level_dt(level) = 0.1 * std::ldexp(1.0, -level);
}

double own_cells() { return 8.0 * active(level).ngrid; }

// Batches of the own grids of the level: their grid numbers and their father cells.
template <typename Visit>
void for_batches(Visit visit) {
  const Communicator& own = active(level);
  for (std::int32_t start = 1; start <= own.ngrid; start += nvector) {
    const int n = static_cast<int>(std::min<std::int32_t>(nvector, own.ngrid - start + 1));
    BatchVector<std::int32_t> grids, fathers;
    for (int i = 1; i <= n; ++i) {
      grids(i) = own.igrid(start + i - 1);
      fathers(i) = father(grids(i));
    }
    visit(grids, fathers, n);
  }
}

// The stencils of one batch, on a uniform level.
void gather_batch(const BatchVector<std::int32_t>& fathers, int n, GodunovWork& work) {
  Cube27 cube;
  get3cubefather(fathers, cube, n, level);
  gather_stencil_unigrid(cube, work.stencil_state, work.stencil_gravity, work.stencil_refined, n);
}

void BM_godunov_fine(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    set_unew(level);
    godunov_fine(level);
    benchmark::ClobberMemory();
  }
  state.counters["cells/s"] =
      benchmark::Counter(own_cells(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_godunov_fine)->Iterations(5)->Unit(benchmark::kMillisecond);

// The 27 father-level cells of each batch and the copy of the 6x6x6 stencils.
void BM_gather(benchmark::State& state) {
  set_up();
  GodunovWork& work = godunov_work();
  for (auto _ : state)
    for_batches([&](const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>& fathers, int n) {
      gather_batch(fathers, n, work);
      benchmark::DoNotOptimize(work.stencil_state.data());
    });
  state.counters["cells/s"] =
      benchmark::Counter(own_cells(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_gather)->Iterations(5)->Unit(benchmark::kMillisecond);

// Prolongation as the gather does it for leaf neighbours: for each of the 26 neighbour blocks
// other than the father, the face neighbours of the coarser cells, their father stencils and
// interpol_hydro (interpol_type 1, conservative variables).
void BM_prolongation(benchmark::State& state) {
  set_up();
  interpol_var = 0;
  interpol_type = 1;
  GodunovWork& work = godunov_work();
  for (auto _ : state)
    for_batches([&](const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>& fathers, int n) {
      Cube27 cube;
      get3cubefather(fathers, cube, n, level);
      for (int nb = 1; nb <= 27; ++nb) {
        if (nb == 14) continue;
        BatchVector<std::int32_t> cells;
        for (int i = 1; i <= n; ++i) cells(i) = cube(i, nb);
        prolongate_leaves(cells, n, level, work.gather);
        benchmark::DoNotOptimize(work.gather.child_states.data());
      }
    });
  state.counters["cells/s"] =
      benchmark::Counter(own_cells(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_prolongation)->Iterations(5)->Unit(benchmark::kMillisecond);

// The kernel on gathered stencils, once per batch of the level.
void BM_kernel(benchmark::State& state) {
  set_up();
  GodunovWork& work = godunov_work();
  for_batches([&](const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>& fathers, int n) {
    gather_batch(fathers, n, work);
  });
  const double dx = std::ldexp(1.0, -level);
  for (auto _ : state)
    for_batches([&](const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>&, int n) {
      unsplit(work.stencil_state, work.stencil_gravity, work.face_flux, work.face_dual_flux, dx, dx,
              dx, level_dt(level), n);
      benchmark::DoNotOptimize(work.face_flux.data());
    });
  state.counters["cells/s"] =
      benchmark::Counter(own_cells(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_kernel)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
