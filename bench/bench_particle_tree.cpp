// The particle tree and the particle files at scale. With `mpiexec -n N bench_particle_tree`
// every process holds 10^6 particles in a uniform level-6 mesh of the unit box (its share of the
// 32768 grids):
//   BM_MakeTree/f/t: a fraction f per mille of the particles crosses into the neighbouring father
//     cell, then make_tree_fine relinks them, on t threads (particles handled per second; the
//     relinking alone is BM_ApplyMoves);
//   BM_VirtualTree: a tenth of the particles moves by one cell along x and make_tree_fine puts
//     those that leave the domain into ghost grids; virtual_tree_fine sends them (particles sent
//     per second);
//   BM_WritePartFile / BM_ReadPartFile: backup_part and the restart reader at 10^7 particles per
//     process, in MB/s (compare with bench_snapshot's mesh file). Run in a scratch directory.
#include <benchmark/benchmark.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/ordering.hpp"
#include "bench_particles.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/init_part.hpp"
#include "pm/output_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"

namespace {

using namespace orvane;

constexpr int top = 6;

void set_params(std::int32_t slots) {
  levelmin = nlevelmax = top;
  ngridmax = 50000;
  ordering = "hilbert";
  overload = 1;
  boxlen = 1.0;
  nrestart = 0;
  nx = ny = nz = 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
  pic = true;
  npartmax = slots;
}

bool mesh_ready = false;
void ensure_mesh() {
  if (mesh_ready) return;
  mesh_ready = true;
  set_params(1);
  init_amr();
  flag1(1) = 1;
  refine_coarse();
  build_comm(1);
  make_virtual_fine_int(cpu_map, 1);
  for (int l = 1; l < top; ++l) {
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) flag1(cell_index(ind, active(l).igrid(i))) = 1;
    refine_fine(l);
    build_comm(l + 1);
    make_virtual_fine_int(cpu_map, l + 1);
  }
}

// n particles per process, uniformly in the own domain, linked by init_tree.
void make_particles(std::int32_t n, std::int32_t slots) {
  ensure_mesh();
  std::uniform_real_distribution<double> u(0.0, 1.0);
  make_bench_particles(n, slots, top, [&](std::mt19937_64& rng, double x[3]) {
    for (int d = 0; d < 3; ++d) x[d] = u(rng);
  });
}

// Moves every k-th particle by `shift` along x (into the neighbouring father cell for a shift
// of one father cell), alternately forward and back so that positions stay in the box.
void shift_particles(int every, double shift) {
  for (std::int32_t p = 1; p <= npartmax; p += every)
    if (levelp(p) > 0) xp(p, 1) += xp(p, 1) + shift < 1.0 ? shift : -shift;
}

void BM_MakeTree(benchmark::State& state) {
  make_particles(1000000, 1100000);
  const int every = static_cast<int>(1000 / state.range(0));
  omp_set_num_threads(static_cast<int>(state.range(1)));
  const double father_cell = std::ldexp(1.0, -(top - 1));
  for (auto _ : state) {
    state.PauseTiming();
    shift_particles(every, father_cell);
    state.ResumeTiming();
    make_tree_fine(top);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(npart) * state.iterations());
}
BENCHMARK(BM_MakeTree)
    ->ArgsProduct({{10, 100}, {1, 2, 4, 8}})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The relinking alone: the marks of a move across father cells set by hand, then applied.
void BM_ApplyMoves(benchmark::State& state) {
  make_particles(1000000, 1100000);
  const int every = static_cast<int>(1000 / state.range(0));
  std::int64_t moved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    moved = 0;
    // Each marked particle goes to the next grid of the own list.
    const Communicator& own = active(top);
    for (std::int32_t i = 1; i <= own.ngrid; ++i) {
      const std::int32_t g = own.igrid(i), target = own.igrid(i % own.ngrid + 1);
      std::int32_t p = grid_part_head(g);
      for (std::int32_t k = 0; k < grid_part_count(g); ++k, p = nextp(p))
        if (p % every == 0) {
          particle_move_target(p) = target;
          ++grid_pending_moves(g);
          ++moved;
        }
    }
    state.ResumeTiming();
    apply_tree_moves(top);
  }
  state.SetItemsProcessed(moved * state.iterations());
}
BENCHMARK(BM_ApplyMoves)->Arg(10)->Arg(100)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_VirtualTree(benchmark::State& state) {
  make_particles(1000000, 1300000);
  const double cell = std::ldexp(1.0, -top);
  std::int64_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    shift_particles(10, cell);
    make_tree_fine(top);
    for (int icpu = 1; icpu <= ncpu; ++icpu)
      for (std::int32_t i = 1; icpu != myid && i <= reception(icpu, top).ngrid; ++i)
        sent += std::max(grid_part_count(reception(icpu, top).igrid(i)), 0);
    MPI_Barrier(MPI_COMM_WORLD);
    state.ResumeTiming();
    virtual_tree_fine(top);
  }
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_VirtualTree)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string stem = "part_bench.out";

void BM_WritePartFile(benchmark::State& state) {
  make_particles(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) backup_part(stem, "part_bench_descriptor.txt");
  const auto bytes = std::filesystem::file_size(stem + title(myid));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WritePartFile)->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadPartFile(benchmark::State& state) {
  make_particles(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(0)));
  backup_part(stem, "part_bench_descriptor.txt");
  for (auto _ : state) read_part_file(stem + title(myid));
  const auto bytes = std::filesystem::file_size(stem + title(myid));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  std::filesystem::remove(stem + title(myid));
}
BENCHMARK(BM_ReadPartFile)->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
