// Mesh kernels: neighbour look-ups, grid creation by refine_fine and the forward and reverse
// ghost exchanges. Run on one process for the look-ups and creation, and with
// `mpiexec -n 4 bench_mesh` for the exchanges (every benchmark runs a fixed number of
// iterations so that the collective calls match on every process).
#include <benchmark/benchmark.h>
#include <mpi.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/refine_utils.hpp"
#include "bench_mesh_setup.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mpi_benchmark_main.hpp"

namespace {

using namespace orvane;

constexpr int finest = 7;  // 2^21 cells on the finest level of the uniform mesh

// A uniform mesh up to level `top`: every cell of the levels below is refined.
void uniform_mesh(int top) {
  set_unit_box_params(top, 300000 / ncpu + 40000);
  init_amr();
  refine_uniformly(top);
}

bool mesh_ready = false;
void ensure_mesh() {
  if (!mesh_ready) uniform_mesh(finest);
  mesh_ready = true;
}

template <typename Visit>
void for_batches(const Communicator& list, Visit visit) {
  for (std::int32_t start = 1; start <= list.ngrid; start += nvector) {
    const int n = static_cast<int>(std::min<std::int32_t>(nvector, list.ngrid - start + 1));
    BatchVector<std::int32_t> ind_grid;
    for (int i = 1; i <= n; ++i) ind_grid(i) = list.igrid(start + i - 1);
    visit(ind_grid, n);
  }
}

void BM_getnborgrids(benchmark::State& state) {
  ensure_mesh();
  GridNbors igridn;
  for (auto _ : state) {
    for_batches(active(finest), [&](const BatchVector<std::int32_t>& g, int n) {
      getnborgrids(g, igridn, n);
      benchmark::DoNotOptimize(igridn);
    });
  }
  state.SetItemsProcessed(state.iterations() * active(finest).ngrid);
}
BENCHMARK(BM_getnborgrids)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_get3cubefather(benchmark::State& state) {
  ensure_mesh();
  Cube27 cube;
  for (auto _ : state) {
    for_batches(active(finest), [&](const BatchVector<std::int32_t>& g, int n) {
      for (int ind = 1; ind <= 8; ++ind) {
        BatchVector<std::int32_t> cells;
        for (int i = 1; i <= n; ++i) cells(i) = cell_index(ind, g(i));
        get3cubefather(cells, cube, n, finest + 1);
        benchmark::DoNotOptimize(cube);
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * 8 * active(finest).ngrid);
}
BENCHMARK(BM_get3cubefather)->Iterations(5)->Unit(benchmark::kMillisecond);

// Grids created per second: every cell of level finest-1 gets a child grid; the grids are
// destroyed again outside the timing.
void BM_refine_fine(benchmark::State& state) {
  mesh_ready = false;
  uniform_mesh(finest - 1);
  nlevelmax = finest;
  const int l = finest - 1;
  for (auto _ : state) {
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) flag1(cell_index(ind, active(l).igrid(i))) = 1;
    refine_fine(l);
    state.PauseTiming();
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) flag1(cell_index(ind, active(l).igrid(i))) = 0;
    refine_fine(l);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 8 * active(l).ngrid);
}
BENCHMARK(BM_refine_fine)->Iterations(3)->Unit(benchmark::kMillisecond);

// One forward and one reverse exchange of one component on the finest level.
void BM_ghost_exchange(benchmark::State& state) {
  mesh_ready = false;
  ensure_mesh();
  FArray<double, 1> u;
  u.allocate1({son.size()}, "u", 1.0);
  std::int64_t ghosts = 0;
  for (int q = 1; q <= ncpu; ++q) ghosts += reception(q, finest).ngrid;
  for (auto _ : state) {
    make_virtual_fine_dp(u, finest);
    make_virtual_reverse_dp(u, finest);
  }
  state.counters["ghost_grids"] = static_cast<double>(ghosts);
  state.SetItemsProcessed(state.iterations() * ghosts);
}
BENCHMARK(BM_ghost_exchange)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
