// The forces and the conjugate-gradient solve on a level 6 that covers the first half of the grids
// of a uniform periodic level 5 (2^15 base-level and 2^17 level-6 cells), with a smooth source:
// BM_gradient_phi/t, the fourth-order acceleration of the level 6 (the parent potential
// interpolated at its edge) on t threads, in cells per second per thread; BM_cmp_ap_cg and
// BM_cmp_residual_cg, the operator and the residual of the conjugate gradient, in cells per
// second; BM_phi_fine_cg, one solve of level 6 from the interpolated guess to epsilon 1e-6, in
// seconds per solve and per cell. Run with `mpiexec -n 1|2|4 bench_gravity` (threads as
// OMP_NUM_THREADS sets, except where t is given).
#include <benchmark/benchmark.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/thread_blocks.hpp"
#include "bench_gravity_setup.hpp"
#include "bench_mesh_setup.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "mpi_benchmark_main.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/phi_fine_cg.hpp"
#include "poisson/phi_guess.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace {

using namespace orvane;

constexpr int base = 5, fine = 6;

double all_cells(const Communicator& own) {
  double mine = 8.0 * own.ngrid, all = 0.0;
  MPI_Allreduce(&mine, &all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// The mesh, the source of both levels and their potential by multigrid.
void set_up() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  set_unit_box_params(base, 200000 / ncpu + 40000);
  nlevelmax = fine;
  poisson = true;
  poisson_params_defaults();
  epsilon = 1e-6;
  init_amr();
  refine_uniformly(base);
  refine_level(base, active(base).ngrid / 2);
  for (int l = 1; l <= fine; ++l) build_comm(l);
  init_poisson();
  for (int l = base; l <= fine; ++l) fill_wave_density(l);
  mean_density = 1.0;
  for (int l = base; l <= fine; ++l) {
    multigrid_fine(l, 1);
    save_phi_old(l);
  }
}

void BM_gradient_phi(benchmark::State& state) {
  set_up();
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  const Communicator& own = active(fine);
  for (auto _ : state) {
#pragma omp parallel
    for_thread_batches(own, [](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      gradient_phi(ind_grid, ngrid, fine, 1);
    });
  }
  state.counters["cells/s/thread"] =
      benchmark::Counter(8.0 * own.ngrid * state.iterations() / threads, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_gradient_phi)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_cmp_ap_cg(benchmark::State& state) {
  set_up();
  cmp_residual_cg(fine, 1);
  for (auto _ : state) cmp_ap_cg(fine);
  state.counters["cells/s"] =
      benchmark::Counter(8.0 * active(fine).ngrid * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_cmp_ap_cg)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_cmp_residual_cg(benchmark::State& state) {
  set_up();
  for (auto _ : state) cmp_residual_cg(fine, 1);
  state.counters["cells/s"] =
      benchmark::Counter(8.0 * active(fine).ngrid * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_cmp_residual_cg)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_phi_fine_cg(benchmark::State& state) {
  set_up();
  const double cells = all_cells(active(fine));
  for (auto _ : state) phi_fine_cg(fine, 1);
  state.counters["s/cell"] = benchmark::Counter(state.iterations() * cells,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_phi_fine_cg)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
