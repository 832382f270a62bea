// The merger-tree work of a snapshot against its clump finder.
//   BM_TreeLinks/N: create_prog_desc_links plus make_trees for N = 10^4 and 10^5 clumps (and as
//     many progenitors) with random links: every progenitor has 50 tracers, 80% of them in one
//     clump (a random permutation) and the rest in three other random clumps, its mass within
//     20% of that clump's; 70% of a clump's tracers lie on its owner, the rest on random
//     processes (ghost links). Reported: seconds of the links and of the trees on the slowest
//     process, the passes of the matching loop, seconds per pass (the trees' seconds over the
//     passes), and the collective exchanges (all-to-all, all-to-all-v and all-reduce calls,
//     counted through the MPI profiling interface) of the links, of the trees, and of the trees
//     per pass (all of make_trees over its passes, so a little more than one pass makes).
//   BM_ClumpFinderSnapshot: the clump finder of a snapshot with about 10^4 clumps: a uniform
//     level-7 mesh (128^3 cells) of gas density exp(3 sin sin sin) with 14 periods per side,
//     4 14^3 = 10976 peaks; seconds on the slowest process.
// An MPI program: run it by hand, e.g. OMP_NUM_THREADS=1 mpiexec -n 4 bench_merger_tree_links,
// in a scratch directory (make_trees may write a debug file under output_00002/).
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_finder.hpp"
#include "clump/peak_table.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/pm_commons.hpp"

namespace {

std::int64_t collective_calls = 0;

}  // namespace

// The collectives of the links and the search, counted on their way to the library.
extern "C" int MPI_Alltoall(const void* sb, int sc, MPI_Datatype st, void* rb, int rc, MPI_Datatype rt,
                            MPI_Comm comm) {
  ++collective_calls;
  return PMPI_Alltoall(sb, sc, st, rb, rc, rt, comm);
}
extern "C" int MPI_Alltoallv(const void* sb, const int* sc, const int* sd, MPI_Datatype st, void* rb,
                             const int* rc, const int* rd, MPI_Datatype rt, MPI_Comm comm) {
  ++collective_calls;
  return PMPI_Alltoallv(sb, sc, sd, st, rb, rc, rd, rt, comm);
}
extern "C" int MPI_Allreduce(const void* sb, void* rb, int n, MPI_Datatype t, MPI_Op op, MPI_Comm comm) {
  ++collective_calls;
  return PMPI_Allreduce(sb, rb, n, t, op, comm);
}

namespace {

using namespace orvane;

constexpr int tracers_per_prog = 50;

// The peak table of `total` clumps dealt evenly over the processes, their masses, the
// progenitors and this process's matched tracers, as read_progenitor_data and
// process_progenitor_data leave them.
void make_linked_state(std::int32_t total) {
  const std::int32_t own = total / ncpu + (myid <= total % ncpu ? 1 : 0);
  peak_count_per_cpu.allocate1({ncpu}, "peak_count_per_cpu", 0);
  first_peak_id_per_cpu.allocate1({ncpu}, "first_peak_id_per_cpu", 0);
  global_peak_count = 0;
  for (int p = 1; p <= ncpu; ++p) {
    first_peak_id_per_cpu(p) = global_peak_count;
    peak_count_per_cpu(p) = total / ncpu + (p <= total % ncpu ? 1 : 0);
    global_peak_count += peak_count_per_cpu(p);
  }
  npeaks = own;
  npeaks_max = std::max(1000, 4 * own);
  test_cell_count = 0;
  peak_density.allocate1({npeaks_max}, "peak_density", 0.0);
  peak_cell.allocate1({npeaks_max}, "peak_cell", 0);
  peak_level.allocate1({npeaks_max}, "peak_level", 0);
  allocate_peak_patch_arrays();
  auto owner = [&](std::int32_t gid) {
    int p = 1;
    while (p < ncpu && gid > first_peak_id_per_cpu(p + 1)) ++p;
    return p;
  };

  // The same draws on every process.
  std::mt19937 gen(20261219);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<std::int32_t> any_clump(1, total);
  std::uniform_int_distribution<int> any_process(1, ncpu);
  std::vector<std::int32_t> main_clump(static_cast<std::size_t>(total));
  std::iota(main_clump.begin(), main_clump.end(), 1);
  std::shuffle(main_clump.begin(), main_clump.end(), gen);
  std::vector<double> clump_mass(std::size_t(total) + 1);
  for (std::int32_t g = 1; g <= total; ++g) clump_mass[std::size_t(g)] = std::exp(4.0 * unit(gen));

  prog_count = total;
  for (auto* a : {&prog_clump_id, &prog_owner, &prog_galaxy_pid}) a->allocate1({prog_count}, "prog", 0);
  prog_mass.allocate1({prog_count}, "prog_mass", 0.0);
  std::vector<std::pair<std::int32_t, std::int32_t>> mine;  // (progenitor, clump)
  for (std::int32_t i = 1; i <= prog_count; ++i) {
    const std::int32_t d = main_clump[std::size_t(i - 1)];
    prog_clump_id(i) = i;
    prog_mass(i) = clump_mass[std::size_t(d)] * (0.8 + 0.4 * unit(gen));
    prog_galaxy_pid(i) = i;
    const std::int32_t others[3] = {any_clump(gen), any_clump(gen), any_clump(gen)};
    for (int k = 0; k < tracers_per_prog; ++k) {
      const std::int32_t c = k < tracers_per_prog * 4 / 5 ? d : others[k % 3];
      const int home = unit(gen) < 0.7 ? owner(c) : any_process(gen);
      if (k == 0) prog_owner(i) = home;
      if (home == myid) mine.emplace_back(i, c);
    }
  }
  npartmax = std::int32_t(mine.size()) + 1;
  nmassbins = 4;
  allocate_unbinding_arrays();
  match_count = std::int32_t(mine.size());
  match_part.allocate1({std::max(match_count, 1)}, "match_part", 0);
  match_prog.allocate1({std::max(match_count, 1)}, "match_prog", 0);
  for (std::int32_t k = 1; k <= match_count; ++k) {
    part_clump_id(k) = mine[std::size_t(k - 1)].second;
    match_part(k) = k;
    match_prog(k) = mine[std::size_t(k - 1)].first;
  }
  for (std::int32_t s = 1; s <= npeaks; ++s) {
    clump_mass_exclusive(s) = clump_mass[std::size_t(s + first_peak_id_per_cpu(myid))];
    clump_mass_pb(s) = clump_mass_exclusive(s);
  }
  past_prog_count = 0;
  past_prog_next = 1;
  past_prog_capacity = prog_count;
  for (auto* a : {&past_prog_clump_id, &past_prog_outputnr, &past_prog_galaxy_pid, &past_prog_owner})
    a->allocate1({past_prog_capacity}, "past_prog", 0);
  past_prog_mass.allocate1({past_prog_capacity}, "past_prog_mass", 0.0);
  main_prog.allocate1({npeaks_max}, "main_prog", 0);
  prog_outputnr.allocate1({npeaks_max}, "prog_outputnr", 0);
}

void BM_TreeLinks(benchmark::State& state) {
  const std::int32_t total = std::int32_t(state.range(0));
  mergertree_params_defaults();
  make_mergertree = unbind = clumpfind = pic = true;
  make_mock_galaxies = verbose = false;
  output_number = 2;
  double links_s = 0.0, trees_s = 0.0;
  std::int64_t passes = 0, tree_calls = 0, link_calls = 0;
  for (auto _ : state) {
    make_linked_state(total);
    MPI_Barrier(MPI_COMM_WORLD);
    std::int64_t calls_before = collective_calls;
    double start = MPI_Wtime();
    create_prog_desc_links();
    const double links = slowest(start);
    link_calls += collective_calls - calls_before - 1;  // less the timer's all-reduce
    MPI_Barrier(MPI_COMM_WORLD);
    calls_before = collective_calls;
    start = MPI_Wtime();
    make_trees();
    const double trees = slowest(start);
    tree_calls += collective_calls - calls_before - 1;
    passes += mergertree_passes;
    links_s += links;
    trees_s += trees;
    state.SetIterationTime(links + trees);
    deallocate_mergertree();
    deallocate_unbinding_arrays();
    free_clump_tables();
  }
  const double n = double(state.iterations());
  state.counters["links_s"] = links_s / n;
  state.counters["trees_s"] = trees_s / n;
  state.counters["passes"] = double(passes) / n;
  state.counters["s_per_pass"] = trees_s / double(std::max<std::int64_t>(passes, 1));
  state.counters["link_exchanges"] = double(link_calls) / n;
  state.counters["tree_exchanges"] = double(tree_calls) / n;
  state.counters["exchanges_per_pass"] = double(tree_calls) / double(std::max<std::int64_t>(passes, 1));
  make_mergertree = unbind = clumpfind = pic = false;
  mergertree_params_defaults();
}
BENCHMARK(BM_TreeLinks)->Arg(10000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClumpFinderSnapshot(benchmark::State& state) {
  constexpr double two_pi = 6.283185307179586;
  constexpr int level = 7, periods = 14;
  double seconds = 0.0;
  std::int64_t peaks = 0;
  for (auto _ : state) {
    deallocate_amr();
    set_unit_box_params(level, 300000 / ncpu + 40000);
    hydro = true;
    hydro_params_defaults();
    refine_params_defaults();
    init_amr();
    refine_uniformly(level);
    init_hydro();
    const double h = std::ldexp(1.0, -level);
    for (int p = 1; p <= ncpu; ++p) {
      const Communicator& list = p == myid ? active(level) : reception(p, level);
      for (std::int32_t i = 1; i <= list.ngrid; ++i)
        for (int ind = 1; ind <= twotondim; ++ind) {
          const std::int32_t g = list.igrid(i), c = cell_index(ind, g);
          double s = 3.0;
          for (int d = 0; d < 3; ++d)
            s *= std::sin(two_pi * periods * (xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * h + 0.01 * (d + 1)));
          uold(c, 1) = std::exp(s);
        }
    }
    ivar_clump = 1;
    density_threshold = 1.0;
    verbose = clinfo = false;
    nrestart = 0;
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    clump_finder(false, false);
    const double t = slowest(start);
    seconds += t;
    state.SetIterationTime(t);
    peaks = global_peak_count;
  }
  state.counters["finder_s"] = seconds / double(state.iterations());
  state.counters["peaks"] = double(peaks);
  deallocate_amr();
  hydro = false;
}
BENCHMARK(BM_ClumpFinderSnapshot)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
