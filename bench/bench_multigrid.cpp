// The multigrid solver on a uniform periodic level 7 (2^21 cells) with a smooth source:
// BM_half_sweep_fine/t and BM_half_sweep_coarse/t, one red half sweep of the level (of coarse
// level 6) on t threads, in cells updated per second per thread; BM_vcycle, one V-cycle split
// into its parts (seconds per cycle: smoothing, residual, restriction, coarse cycle,
// interpolation, the exchanges of phi) and the factor by which it reduces the residual norm;
// BM_hierarchy, the build and cleanup of the coarse levels 6 to 1. Run with
// `mpiexec -n 1|2|4 bench_multigrid` (threads as OMP_NUM_THREADS sets, except where t is given).
// Every benchmark runs a fixed number of iterations: the hierarchy build and the exchanges are
// collective, so all processes must repeat them equally often.
#include <benchmark/benchmark.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <functional>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_gravity_setup.hpp"
#include "bench_mesh_setup.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "mpi_benchmark_main.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/multigrid_hierarchy.hpp"
#include "poisson/multigrid_kernels.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace {

using namespace orvane;

constexpr int top = 7;

// The level-7 mesh, its source, mask, right-hand side and scan flags.
void set_up() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  set_unit_box_params(top, 300000 / ncpu + 60000);
  poisson = true;
  poisson_params_defaults();
  init_amr();
  refine_uniformly(top);
  init_poisson();
  fill_wave_density(top);
  mean_density = 1.0;
  make_fine_mask(top);
  make_virtual_fine_columns(force, 3, 3, top);
  set_scan_flag_fine(top);
  make_fine_bc_rhs(top, 1);
}

// The coarse levels 6 to 1 with masks 1 and their scan flags.
void build_hierarchy() {
  build_parent_comms_mg(active(top), top);
  for (int l = top - 1; l >= 2; --l) build_parent_comms_mg(mg_grids(myid, l), l);
  coarsest_mg_level = 1;
  for (int l = 1; l < top; ++l) {
    fill_mg_column(l, 4, 1.0);
    set_scan_flag_coarse(l);
  }
}

void cleanup_hierarchy() {
  for (int l = 1; l < top; ++l) cleanup_mg_level(l);
}

double all_grids(double own) {
  double s = 0.0;
  MPI_Allreduce(&own, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

void BM_half_sweep_fine(benchmark::State& state) {
  set_up();
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  for (auto _ : state) gauss_seidel_mg_fine(top, true);
  state.counters["cells/s/thread"] = benchmark::Counter(
      4.0 * active(top).ngrid / threads, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_half_sweep_fine)->Arg(1)->Arg(4)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_half_sweep_coarse(benchmark::State& state) {
  set_up();
  build_hierarchy();
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  for (auto _ : state) gauss_seidel_mg_coarse(top - 1, false, true);
  state.counters["cells/s/thread"] = benchmark::Counter(
      4.0 * mg_grids(myid, top - 1).ngrid / threads, benchmark::Counter::kIsIterationInvariantRate);
  cleanup_hierarchy();
}
BENCHMARK(BM_half_sweep_coarse)->Arg(1)->Arg(4)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

double norm() { return all_grids(cmp_residual_norm2_fine(top)); }

void BM_vcycle(benchmark::State& state) {
  set_up();
  build_hierarchy();
  std::fill(phi.data(), phi.data() + phi.size(), 0.0);
  double t[6] = {0, 0, 0, 0, 0, 0};  // smoothing, residual, restriction, coarse, interpolation, exchanges
  auto timed = [&](int part, const std::function<void()>& work) {
    const double start = MPI_Wtime();
    work();
    t[part] += MPI_Wtime() - start;
  };
  auto smooth = [&] {
    for (int pair = 0; pair < 2; ++pair)
      for (bool red : {true, false}) {
        timed(0, [&] { gauss_seidel_mg_fine(top, red); });
        timed(5, [&] { make_virtual_fine_dp(phi, top); });
      }
  };
  double previous = 0.0, after = 0.0;
  int cycles = 0;
  for (auto _ : state) {
    smooth();
    timed(1, [&] { cmp_residual_mg_fine(top); });
    timed(2, [&] {
      fill_mg_column(top - 1, 2, 0.0);
      restrict_residual_fine_reverse(top);
      make_reverse_mg_dp(2, top - 1);
      fill_mg_column(top - 1, 1, 0.0);
    });
    timed(3, [&] { recursive_multigrid_coarse(top - 1, false); });
    timed(4, [&] { interpolate_and_correct_fine(top); });
    timed(5, [&] { make_virtual_fine_dp(phi, top); });
    smooth();
    timed(1, [&] { cmp_residual_mg_fine(top); });
    previous = after;
    after = norm();
    ++cycles;
  }
  const char* names[6] = {"smooth_s", "residual_s", "restrict_s", "coarse_s", "interpolate_s", "exchange_s"};
  for (int k = 0; k < 6; ++k) state.counters[names[k]] = t[k] / cycles;
  // The reduction of the residual by the last cycle.
  state.counters["factor"] = std::sqrt(previous / after);
  cleanup_hierarchy();
}
BENCHMARK(BM_vcycle)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_hierarchy(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    build_hierarchy();
    cleanup_hierarchy();
  }
  state.counters["grids/s"] = benchmark::Counter(all_grids(active(top).ngrid),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_hierarchy)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
