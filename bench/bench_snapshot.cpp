// The mesh file of a snapshot: writing it and reading it back (the mesh restart, with the
// rebuild of the communication lists), in MB/s, for about 10^6 grids per process: a uniform
// mesh up to level 7 and a block of level-8 grids under a quarter of the level-7 grids. Run in
// a scratch directory: it writes output_00001/ there. With `mpiexec -n N bench_snapshot` every
// process holds its share of the same mesh (fixed iteration counts keep the collective calls
// matched).
#include <benchmark/benchmark.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/mesh_files.hpp"
#include "amr/refine_utils.hpp"
#include "bench_mesh_setup.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mpi_benchmark_main.hpp"
#include "run/snapshot.hpp"
#include "support/file_utils.hpp"
#include "support/fortran_format.hpp"

namespace {

using namespace orvane;

constexpr int top = 8;

bool mesh_ready = false;
void ensure_mesh() {
  if (mesh_ready) return;
  mesh_ready = true;
  set_unit_box_params(top, (1 << 20) + 200000);
  init_amr();
  refine_uniformly(top - 1);
  refine_level(top - 1, 90000);  // of the 262144 level-7 grids
  ngrid_in_use = ngridmax - free_count;  // freshly built: the grids occupy slots 1..N
  output_number = 2;
  if (myid == 1) {
    int ierr = 0;
    mkdir("output_00001", 0755, &ierr);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

const std::string file_name = "output_00001/amr_00001.out";

void BM_WriteMeshFile(benchmark::State& state) {
  ensure_mesh();
  for (auto _ : state) backup_amr(file_name);
  const auto bytes = std::filesystem::file_size(file_name + title(myid));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["grids"] = ngrid_in_use;
}
BENCHMARK(BM_WriteMeshFile)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ReadMeshFile(benchmark::State& state) {
  ensure_mesh();
  backup_amr(file_name);
  MPI_Barrier(MPI_COMM_WORLD);
  nrestart = 1;
  for (auto _ : state) restart_amr();  // the tables are read over themselves
  nrestart = 0;
  const auto bytes = std::filesystem::file_size(file_name + title(myid));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["grids"] = ngrid_in_use;
}
BENCHMARK(BM_ReadMeshFile)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
