// The clump finder at a snapshot against the snapshot's own files: a uniform 64^3 gas field of
// 1000 blobs of random heights (10 per box length along each axis) over a background above the
// threshold, so that every cell is a test cell, the low blobs merge into their neighbours and the
// rest join haloes. Each iteration times, as the slowest process sees them, the peak search (test
// cells, peaks, sweeps), the saddles, the relevance merge, the clump properties, the halo merge,
// the catalogue and clump-field files, and the whole snapshot of that mesh (dump_all: the mesh
// and gas files with the header, info, timer and build files; the parameter file it copies is a
// one-line file the benchmark writes). Run in a scratch directory (it writes bench.nml and
// output_00001/ there), with `mpiexec -n N bench_clump_catalogue` for N = 1, 2, 4, 8; fixed
// iteration counts keep the collective calls matched. Each phase also gives the processor time of
// its busiest process (the *_cpu counters), which other work on a shared machine disturbs less;
// the snapshot waits on the disk, so its processor time is below its wall time. The saddle walk
// alone, which does not communicate, gives the processor time of its busiest and of its least
// busy process (saddle_walk_s_cpu, saddle_walk_s_cpu_least): what the others wait for at the
// collectives after it. Processes wait busily in MPI, so the phases' own figures include waits.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/snapshot_dir.hpp"
#include "bench_mesh_setup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_files.hpp"
#include "clump/clump_finder.hpp"
#include "clump/clump_properties.hpp"
#include "clump/merge_clumps.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/saddle_search.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/init_hydro.hpp"
#include "mpi_benchmark_main.hpp"
#include "run/snapshot.hpp"

namespace {

using namespace orvane;

constexpr int top = 6, blobs = 10;

double processor_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

bool field_ready = false;
void ensure_field() {
  if (field_ready) return;
  field_ready = true;
  set_unit_box_params(top, 40000);
  init_amr();
  refine_uniformly(top);
  ngrid_in_use = ngridmax - free_count;  // freshly built: the grids occupy slots 1..N
  hydro = true;
  hydro_params_defaults();
  init_hydro();
  // Heights 0.5..5 per blob, the same on every process.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> height(0.5, 5.0);
  std::vector<double> a(blobs * blobs * blobs);
  for (double& v : a) v = height(rng);
  const Communicator& own = active(top);
  for (std::int32_t i = 1; i <= own.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, own.igrid(i));
      double x[3], g = 1.0;
      clump_cell_position(c, top, x);
      int b[3];
      for (int d = 0; d < 3; ++d) {
        g *= 0.5 * (1.0 + std::cos(2.0 * M_PI * blobs * x[d]));
        b[d] = std::min(blobs - 1, int(x[d] * blobs + 0.5) % blobs);
      }
      uold(c, 1) = 1.6 + a[std::size_t(b[0] + blobs * (b[1] + blobs * b[2]))] * g;
      uold(c, 5) = 1.0;
    }
  make_virtual_fine_columns(uold, 1, 5, top);
  ivar_clump = 1;
  density_threshold = 1.5;
  saddle_threshold = 1.9;
  output_clump_field = true;
  if (myid == 1) {
    std::FILE* f = std::fopen("bench.nml", "w");
    if (f) {
      std::fputs("&RUN_PARAMS\nhydro=.true.\nclumpfind=.true.\n/\n", f);
      std::fclose(f);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  namelist_path = "bench.nml";
  output_number = 1;
  create_output_dirs("output_00001/");
}

void BM_ClumpFinderAtASnapshot(benchmark::State& state) {
  ensure_field();
  enum { search, saddles, relevance, properties, halos, files, snapshot, phases };
  const char* names[phases] = {"peak_search_s", "saddles_s", "relevance_merge_s", "properties_s",
                               "halo_merge_s", "clump_files_s", "snapshot_files_s"};
  double total[phases] = {}, processor[phases] = {};
  double walk_most = 0.0, walk_fewest = 0.0;  // processor time of the saddle walk alone
  std::int32_t levels = 0, peaks = 0;
  // Wall time as the slowest process sees it, and the processor time of the busiest process,
  // which a shared machine disturbs less.
  double t = 0.0, c = 0.0;
  const auto start = [&] {
    t = MPI_Wtime();
    c = processor_seconds();
  };
  const auto stop = [&](int phase) {
    total[phase] += slowest(t);
    double used = processor_seconds() - c;
    MPI_Allreduce(MPI_IN_PLACE, &used, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    processor[phase] += used;
  };
  for (auto _ : state) {
    const CellDensity xx = clump_density_field();
    start();
    find_peak_patches(xx);
    stop(search);
    start();
    const double walk_start = processor_seconds();
    saddlepoint_search(xx);
    double walk = processor_seconds() - walk_start, walk_least = walk;
    build_peak_communicator();
    stop(saddles);
    MPI_Allreduce(MPI_IN_PLACE, &walk, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &walk_least, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    walk_most += walk;
    walk_fewest += walk_least;
    start();
    merge_clumps("relevance");
    exchange_flag2();
    stop(relevance);
    levels = merge_levels;
    start();
    compute_clump_properties(xx);
    stop(properties);
    start();
    merge_clumps("saddleden");
    stop(halos);
    start();
    write_clump_properties(true);
    write_clump_field();
    stop(files);
    peaks = global_peak_count;
    free_clump_tables();
    start();
    dump_all();
    stop(snapshot);
    output_number = 1;  // every iteration writes snapshot 1 again
  }
  double finder = 0.0, finder_processor = 0.0;
  for (int p = 0; p < phases; ++p) {
    state.counters[names[p]] = total[p] / double(state.iterations());
    state.counters[std::string(names[p]) + "_cpu"] = processor[p] / double(state.iterations());
    if (p != snapshot) {
      finder += total[p];
      finder_processor += processor[p];
    }
  }
  state.counters["saddle_walk_s_cpu"] = walk_most / double(state.iterations());
  state.counters["saddle_walk_s_cpu_least"] = walk_fewest / double(state.iterations());
  state.counters["finder_over_snapshot"] = finder / total[snapshot];
  state.counters["finder_over_snapshot_cpu"] = finder_processor / processor[snapshot];
  state.counters["peaks"] = peaks;
  state.counters["relevance_levels"] = levels + 1;
  state.counters["processes"] = ncpu;
}
BENCHMARK(BM_ClumpFinderAtASnapshot)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
