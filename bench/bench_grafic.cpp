// The fluid files: the snapshot fluid file written and read back (the restart reader), in MB/s,
// on a uniform mesh up to level 7 (about 3x10^5 grids), and the grafic reader filling level 6
// (64^3) and level 7 (128^3) from shared files, in MB/s of file read. The grafic counters give
// what the reader holds besides the mesh: its own box of initial-condition cells in double
// precision plus one single-precision plane, against the 8 n^3 bytes of the whole grid. Run in a
// scratch directory: it writes output_00001/ and grafic_L6/, grafic_L7/ there. With
// `mpiexec -n N bench_grafic` every process holds its share of the mesh (fixed iteration counts
// keep the collective calls matched).
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "bench_mesh_setup.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_flow_grafic.hpp"
#include "hydro/init_hydro.hpp"
#include "mpi_benchmark_main.hpp"
#include "support/file_utils.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr int top = 7;

bool mesh_ready = false;
void ensure_mesh() {
  if (mesh_ready) return;
  mesh_ready = true;
  set_unit_box_params(top, 310000);
  hydro = true;
  orvane::gamma = 1.4;
  init_amr();
  init_hydro();  // grid creation fills the fluid of new cells
  refine_uniformly(top);
  for (std::int32_t c = 1; c <= ncoarse + 8 * ngridmax; ++c) {
    uold(c, 1) = 1.0 + 1e-3 * (c % 97);
    uold(c, 2) = 1e-2 * (c % 13);
    uold(c, 5) = 2.5;
  }
  if (myid == 1) {
    int ierr = 0;
    mkdir("output_00001", 0755, &ierr);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

const std::string fluid_name = "output_00001/hydro_00001.out";

void BM_WriteFluidFile(benchmark::State& state) {
  ensure_mesh();
  for (auto _ : state) backup_hydro(fluid_name, "output_00001/hydro_file_descriptor.txt");
  const auto bytes = fs::file_size(fluid_name + title(myid));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteFluidFile)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadFluidFile(benchmark::State& state) {
  ensure_mesh();
  if (!fs::exists(fluid_name + title(myid))) backup_hydro(fluid_name, "output_00001/hydro_file_descriptor.txt");
  nrestart = 1;
  for (auto _ : state) init_hydro();
  nrestart = 0;
  const auto bytes = fs::file_size(fluid_name + title(myid));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ReadFluidFile)->Iterations(3)->Unit(benchmark::kMillisecond);

// Shared grafic files of an n^3 grid covering the box at `level`.
void write_grafic_level(int level) {
  const int n = 1 << level;
  const std::string dir = "grafic_L" + std::to_string(level);
  n1(level) = n2(level) = n3(level) = n;
  dxini(level) = 1.0 / n;
  xoff1(level) = xoff2(level) = xoff3(level) = 0.0;
  initfile(level) = dir;
  if (myid == 1 && !fs::exists(dir + "/ic_p")) {
    fs::create_directories(dir);
    unsigned char header[44] = {};
    const std::int32_t sizes[3] = {n, n, n};
    const float reals[8] = {1.0f / n, 0, 0, 0, 1, 1, 0, 70};
    std::memcpy(header, sizes, sizeof sizes);
    std::memcpy(header + sizeof sizes, reals, sizeof reals);
    std::vector<float> plane(static_cast<std::size_t>(n) * n, 1.0f);
    for (const char* name : {"/ic_d", "/ic_u", "/ic_v", "/ic_w", "/ic_p"}) {
      RecordWriter w(dir + name);
      w.write_bytes(header, sizeof header);
      for (int k = 0; k < n; ++k) w.write_array(plane.data(), plane.size());
      w.close();
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// Bytes of the own box of initial-condition cells of a level on this process.
double own_box_bytes(int level) {
  const Communicator& own = active(level);
  if (own.ngrid == 0) return 0.0;
  const double cells = std::ldexp(1.0, level);
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (std::int32_t k = 1; k <= own.ngrid; ++k)
    for (int d = 1; d <= 3; ++d) {
      lo[d - 1] = std::min(lo[d - 1], xg(own.igrid(k), d));
      hi[d - 1] = std::max(hi[d - 1], xg(own.igrid(k), d));
    }
  double n = 8.0;
  for (int d = 0; d < 3; ++d) n *= (hi[d] - lo[d]) * cells + 2.0;
  return n;
}

void BM_GraficLevel(benchmark::State& state) {
  ensure_mesh();
  const int level = static_cast<int>(state.range(0));
  write_grafic_level(level);
  cosmo = false;
  multiple = false;
  for (auto _ : state) init_flow_grafic(level);
  const double n = std::ldexp(1.0, level);
  state.SetBytesProcessed(static_cast<std::int64_t>(5.0 * n * n * n * 4.0) * state.iterations());
  state.counters["n"] = n;
  state.counters["own_box_MB"] = own_box_bytes(level) / 1e6;
  state.counters["plane_MB"] = n * n * 4.0 / 1e6;
  state.counters["whole_grid_MB"] = n * n * n * 8.0 / 1e6;
}
BENCHMARK(BM_GraficLevel)->Arg(6)->Arg(7)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
