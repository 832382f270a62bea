// The level update of the fluid, godunov_fine, on three meshes of a periodic unit box: uniform
// levels 6 (2^18 cells) and 7 (2^21 cells), and a refined mesh shaped like the Sedov example's
// at its last snapshot (levels 5 to 7: a level-6 ball of radius 0.43 around the centre, a level-7
// shell between radii 0.12 and 0.32). Figures are cell updates per second (8 per grid and pass).
//
// - BM_godunov_fine: set_unew and godunov_fine of every level, with the threads OMP_NUM_THREADS
//   sets.
// - BM_godunov_parts: the same batches on the calling thread, each timed in its parts: the gather
//   of the stencils (the copies of existing cells), the prolongation of leaf neighbours, the
//   kernel and the copy back of the fluxes into unew. The counters give each part's cell updates
//   per second and "gather_share", the gather with the prolongation as a fraction of the four
//   parts.
// - BM_prolongation: the prolongation of 26 neighbour blocks per batch (the worst case).
// - BM_kernel: the kernel alone, on the ready stencils of one batch, once per batch (reading the
//   state where the gather left it: in uold for the neighbour blocks it did not copy).
// - BM_courant_fine: the Courant pass of every level (time step and conservation sums), the pass
//   a coarse step makes besides the update, with the threads OMP_NUM_THREADS sets.
//
// The mesh is chosen by the benchmark argument (0: level 6, 1: level 7, 2: refined). Run with
// `mpiexec -n 1 bench_godunov_fine` (or more processes: every benchmark runs a fixed number of
// iterations).
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <time.h>

#include <cmath>
#include <memory>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/refine_utils.hpp"
#include "bench_mesh_setup.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/courant_fine.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/stencil_gather.hpp"
#include "hydro/unsplit.hpp"
#include "mpi_benchmark_main.hpp"

namespace {

using namespace orvane;

enum MeshKind { uniform_6 = 0, uniform_7 = 1, refined = 2 };

// Distance of a point (box units) from the centre of the box.
double radius(double x, double y, double z) {
  return std::sqrt((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5) + (z - 0.5) * (z - 0.5));
}

// The mesh of `kind` with a smooth flow in every cell, ghosts up to date, and a stable time
// step on every level.
void set_up(MeshKind kind) {
  static int ready = -1;
  if (ready == kind) return;
  if (ready >= 0) deallocate_amr();
  ready = kind;
  const int top = kind == uniform_6 ? 6 : 7;
  set_unit_box_params(top, (kind == uniform_7 ? 300000 : 60000) / ncpu + 20000);
  hydro_params_defaults();
  riemann = "hllc";
  interpol_type = 1;
  init_amr();
  if (kind == refined) {
    levelmin = 5;
    refine_uniformly(5);
    refine_where(5, [](double x, double y, double z) { return radius(x, y, z) < 0.43; });
    refine_where(6, [](double x, double y, double z) {
      const double r = radius(x, y, z);
      return r > 0.12 && r < 0.32;
    });
  } else {
    refine_uniformly(top);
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
  for (int l = 1; l <= nlevelmax; ++l) {
    refresh_hydro_ghosts(l);
    level_dt(l) = 0.1 * std::ldexp(1.0, -l);
  }
}

// Own cells of the levels the update covers.
double own_cells() {
  double n = 0.0;
  for (int l = levelmin; l <= nlevelmax; ++l) n += 8.0 * active(l).ngrid;
  return n;
}

// Batches of the own grids of every updated level: the level, the grid numbers and the father
// cells.
template <typename Visit>
void for_batches(Visit visit) {
  for (int l = levelmin; l <= nlevelmax; ++l) {
    const Communicator& own = active(l);
    for (std::int32_t start = 1; start <= own.ngrid; start += nvector) {
      const int n = static_cast<int>(std::min<std::int32_t>(nvector, own.ngrid - start + 1));
      BatchVector<std::int32_t> grids, fathers;
      for (int i = 1; i <= n; ++i) {
        grids(i) = own.igrid(start + i - 1);
        fathers(i) = father(grids(i));
      }
      visit(l, grids, fathers, n);
    }
  }
}

void set_counters(benchmark::State& state) {
  state.counters["cells/s"] =
      benchmark::Counter(own_cells(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_godunov_fine(benchmark::State& state) {
  set_up(static_cast<MeshKind>(state.range(0)));
  for (auto _ : state) {
    for (int l = levelmin; l <= nlevelmax; ++l) {
      set_unew(l);
      godunov_fine(l);
    }
    benchmark::ClobberMemory();
  }
  set_counters(state);
}
BENCHMARK(BM_godunov_fine)->Arg(uniform_6)->Arg(uniform_7)->Arg(refined)->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The calling thread's processor time: the parts are timed by the work they cost, not by the
// time the thread spends waiting for a processor on a shared machine.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }
};

// Adds the seconds since `start` to `total` and restarts the clock.
void lap(Clock::time_point& start, double& total) {
  const Clock::time_point now = Clock::now();
  total += now - start;
  start = now;
}

void BM_godunov_parts(benchmark::State& state) {
  set_up(static_cast<MeshKind>(state.range(0)));
  GodunovWork& work = godunov_work();
  unsplit_work();
  double gather = 0.0, prolongation = 0.0, kernel = 0.0, copy_back = 0.0;
  for (auto _ : state) {
    for (int l = levelmin; l <= nlevelmax; ++l) set_unew(l);
    for_batches([&](int l, const BatchVector<std::int32_t>& grids,
                    const BatchVector<std::int32_t>& fathers, int n) {
      const double dx = std::ldexp(1.0, -l);
      Clock::time_point start = Clock::now();
      if (levelmin == nlevelmax) {
        gather_batch_stencils(grids, n, l, work);
        lap(start, gather);
      } else {
        // gather_batch_stencils in its two parts: the copies, then the prolongations.
        const StencilCells& cells = kernel_stencil_cells();
        Cube27 cube;
        get3cubefather(fathers, cube, n, l);
        const int leaves =
            gather_existing_neighbours(cube, work.stencil_state, work.stencil_refined, n,
                                       work.gather, cells, nullptr, &work.stencil_columns);
        lap(start, gather);
        gather_leaf_neighbours(leaves, work.stencil_state, work.stencil_refined, l, work.gather,
                               cells);
        lap(start, prolongation);
      }
      unsplit(work.stencil_columns, work.stencil_gravity, work.face_flux, work.face_dual_flux, dx,
              dx, dx, level_dt(l), n);
      lap(start, kernel);
      add_batch_fluxes(grids, n, work);
      lap(start, copy_back);
    });
  }
  const double cells = own_cells() * static_cast<double>(state.iterations());
  const auto rate = [&](double seconds) { return seconds > 0.0 ? cells / seconds : 0.0; };
  const double all = gather + prolongation + kernel + copy_back;
  state.counters["gather/s"] = rate(gather);
  state.counters["prolong/s"] = rate(prolongation);
  state.counters["kernel/s"] = rate(kernel);
  state.counters["copyback/s"] = rate(copy_back);
  state.counters["update/s"] = rate(all);
  state.counters["gather_share"] = (gather + prolongation) / all;
}
BENCHMARK(BM_godunov_parts)->Arg(uniform_6)->Arg(uniform_7)->Arg(refined)->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Prolongation at its worst, as for a grid at a coarse-fine boundary: for each of the 26 neighbour
// blocks other than the father, the face neighbours of the father-level cells, their father
// stencils and interpol_hydro (interpol_type 1, conservative variables).
void BM_prolongation(benchmark::State& state) {
  set_up(static_cast<MeshKind>(state.range(0)));
  GodunovWork& work = godunov_work();
  for (auto _ : state)
    for_batches([&](int l, const BatchVector<std::int32_t>&,
                    const BatchVector<std::int32_t>& fathers, int n) {
      Cube27 cube;
      get3cubefather(fathers, cube, n, l);
      for (int nb = 1; nb <= 27; ++nb) {
        if (nb == 14) continue;
        BatchVector<std::int32_t> cells;
        for (int i = 1; i <= n; ++i) cells(i) = cube(i, nb);
        prolongate_leaves(cells, n, l, work.gather);
        benchmark::DoNotOptimize(work.gather.child_states.data());
      }
    });
  set_counters(state);
}
BENCHMARK(BM_prolongation)->Arg(uniform_6)->Iterations(3)->Unit(benchmark::kMillisecond);

// The kernel on gathered stencils, once per batch of the levels: the stencils of each batch are
// gathered outside the timing, so that the figure is the kernel's own cost.
void BM_kernel(benchmark::State& state) {
  set_up(static_cast<MeshKind>(state.range(0)));
  GodunovWork& work = godunov_work();
  unsplit_work();
  double kernel = 0.0;
  for (auto _ : state)
    for_batches([&](int l, const BatchVector<std::int32_t>& grids,
                    const BatchVector<std::int32_t>&, int n) {
      gather_batch_stencils(grids, n, l, work);
      const double dx = std::ldexp(1.0, -l);
      Clock::time_point start = Clock::now();
      unsplit(work.stencil_columns, work.stencil_gravity, work.face_flux, work.face_dual_flux, dx,
              dx, dx, level_dt(l), n);
      benchmark::DoNotOptimize(work.face_flux.data());
      lap(start, kernel);
    });
  state.counters["kernel/s"] = own_cells() * static_cast<double>(state.iterations()) / kernel;
  state.counters["mus/pt"] = kernel / (own_cells() * static_cast<double>(state.iterations())) * 1e6;
}
BENCHMARK(BM_kernel)->Arg(uniform_6)->Arg(uniform_7)->Arg(refined)->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_courant_fine(benchmark::State& state) {
  set_up(static_cast<MeshKind>(state.range(0)));
  for (auto _ : state) {
    for (int l = levelmin; l <= nlevelmax; ++l) courant_fine(l);
    benchmark::ClobberMemory();
  }
  set_counters(state);
}
BENCHMARK(BM_courant_fine)->Arg(uniform_6)->Arg(uniform_7)->Arg(refined)->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
