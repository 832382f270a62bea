// The cosmological particle files: load_grafic on a uniform level 6 (64^3 particles) and level 7
// (128^3) from shared velocity files (seconds per plane broadcast, MB/s of file read, particles
// placed and handed over per second); load_gadget of an 8-file set with every process reading
// every file, against one reader that broadcasts each file (MB/s of the set); savegadget (MB/s
// written per process). Run in a scratch directory (it writes cosmo_L6/, cosmo_L7/, gadget/ and
// gcopy.*); with `mpiexec -n N bench_cosmo_ics` every process holds its share of the mesh.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "bench_mesh_setup.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/gadget_files.hpp"
#include "pm/init_part.hpp"
#include "pm/load_grafic.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "run/snapshot.hpp"
#include "support/record_file.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

// The benchmarks here time the reading and writing of cosmological particle files on one shared
// global mesh and particle store, which ensure_mesh builds and later benchmarks at the same level
// reuse. Before its timed loop each benchmark prepares its input: process 1 writes the files if
// they are not there yet, and a barrier holds the others back until they exist. The input path
// travels through the global initfile, so each benchmark that loads files must set it again.
// mesh_level holds the level of the current mesh, 0 before the first.
int mesh_level = 0;
// A uniform mesh down to `level` and a particle store for its cells.
void ensure_mesh(int level) {
  if (mesh_level == level) return;
  if (mesh_level > 0) {
    deallocate_pm();
    deallocate_amr();
  }
  mesh_level = level;
  // Enough grids for the whole tree on one process: a full level 7 needs 1 + 8 + ... + 8^6 =
  // 299593, a full level 6 needs 37449.
  set_unit_box_params(level, level == 7 ? 310000 : 40000);
  init_amr();
  refine_uniformly(level);
  // Twice an even share plus 1000, as the domains need not hold equal numbers: level 6 on 4
  // processes gives 262144 / 4 * 2 + 1000 = 132072.
  npartmax = (1 << (3 * level)) / ncpu * 2 + 1000;
  cosmo = true;
  pic = true;
  omega_m = 1.0;
  omega_b = 0.0;
  boxlen_ini = 32.0;
  aexp = 0.1;
  allocate_particle_store();
}

void write_grafic_level(int level) {
  const int n = 1 << level;
  const std::string dir = "cosmo_L" + std::to_string(level);
  n1(level) = n2(level) = n3(level) = n;
  dxini(level) = 1.0 / n;
  xoff1(level) = xoff2(level) = xoff3(level) = 0.0;
  dfact(level) = 1.0;
  vfact(level) = 1.0;
  vfact(1) = 1.0;
  // Clearing the other levels also drops a path that an earlier benchmark left there.
  for (int l = 1; l <= MAXLEVEL; ++l) initfile(l) = l == level ? dir : "";
  // ic_velcz is written last, so its presence stands for all three files.
  if (myid == 1 && !fs::exists(dir + "/ic_velcz")) {
    fs::create_directories(dir);
    unsigned char header[44] = {};
    const std::int32_t sizes[3] = {n, n, n};
    // The header is 3 integers and 8 floats, 12 + 32 = 44 bytes; the spacing, 0.1 and 1 agree with
    // dxini, aexp and omega_m.
    const float reals[8] = {1.0f / n, 0, 0, 0, 0.1f, 1, 0, 100};
    std::memcpy(header, sizes, sizeof sizes);
    std::memcpy(header + sizeof sizes, reals, sizeof reals);
    std::vector<float> plane(static_cast<std::size_t>(n) * n);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = 0.3f * std::sin(0.1f * i) / n;
    for (const char* name : {"/ic_velcx", "/ic_velcy", "/ic_velcz"}) {
      RecordWriter w(dir + name);
      w.write_bytes(header, sizeof header);
      for (int k = 0; k < n; ++k) w.write_array(plane.data(), plane.size());
      w.close();
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

void BM_LoadGrafic(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  ensure_mesh(level);
  write_grafic_level(level);
  double seconds = 0.0;
  for (auto _ : state) {
    const double t0 = MPI_Wtime();
    load_grafic();
    seconds += MPI_Wtime() - t0;
  }
  const double n = std::ldexp(1.0, level), iterations = static_cast<double>(state.iterations());
  // Three files of n^3 four-byte floats, headers left out: 3145728 bytes per iteration at level 6.
  state.SetBytesProcessed(static_cast<std::int64_t>(3.0 * n * n * n * 4.0 * iterations));
  state.counters["s_per_plane"] = seconds / iterations / (3.0 * n);
  state.counters["particles_per_s"] = n * n * n * iterations / seconds;
}
// The fixed iteration count makes every process enter the barriers and collective calls equally
// often.
BENCHMARK(BM_LoadGrafic)->Arg(6)->Arg(7)->Iterations(2)->Unit(benchmark::kMillisecond);

constexpr int gadget_files = 8;
// 8 files of 32768 particles make 64^3, one per cell of the level-6 mesh whose store receives
// them.
constexpr int gadget_per_file = 1 << 15;

void write_gadget_set() {
  if (myid == 1 && !fs::exists("gadget/ics.7")) {
    fs::create_directories("gadget");
    gadgetheadertype h;
    std::memset(&h, 0, sizeof h);
    h.npart[1] = gadget_per_file;
    h.nparttotal[1] = gadget_per_file * gadget_files;
    h.mass[1] = 1.0;
    h.numfiles = gadget_files;
    h.boxsize = 32.0;
    h.time = 0.1;
    std::vector<float> pos(3 * gadget_per_file), vel(3 * gadget_per_file);
    std::vector<std::int32_t> ids(gadget_per_file);
    for (int k = 0; k < gadget_files; ++k) {
      for (int i = 0; i < gadget_per_file; ++i) {
        for (int d = 0; d < 3; ++d) pos[3 * i + d] = static_cast<float>(std::fmod(0.618034 * (i * 3 + d + k * 7), 1.0) * 32.0);
        // Numbers run on across the files: file 1 starts at 32769.
        ids[i] = k * gadget_per_file + i + 1;
      }
      gadgetwritefile("gadget/ics", k, h, pos, vel, ids);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

void BM_LoadGadgetEveryProcessReads(benchmark::State& state) {
  ensure_mesh(6);
  write_gadget_set();
  initfile(levelmin) = "gadget/ics";
  for (auto _ : state) load_gadget();
  // 28 bytes per particle: 12 of position, 12 of velocity, 4 of number.
  state.SetBytesProcessed(static_cast<std::int64_t>(28.0 * gadget_per_file * gadget_files) * state.iterations());
}
BENCHMARK(BM_LoadGadgetEveryProcessReads)->Iterations(3)->Unit(benchmark::kMillisecond);

// The alternative: process 1 reads each file and broadcasts its blocks; every process then keeps
// the particles it owns.
void BM_LoadGadgetOneReader(benchmark::State& state) {
  ensure_mesh(6);
  write_gadget_set();
  // Sized on every process, since those that do not read receive the broadcasts straight into
  // these buffers.
  std::vector<float> pos(3 * gadget_per_file), vel(3 * gadget_per_file);
  std::vector<std::int32_t> ids(gadget_per_file);
  FArray<double, 2> xx;
  xx.allocate1({nvector, 3}, "xx", 0.0);
  FArray<std::int32_t, 1> cc;
  cc.allocate1({nvector}, "cc", 0);
  for (auto _ : state) {
    // Restarting at 0 makes each iteration overwrite the same slots of xp instead of running past
    // its end.
    std::int32_t kept = 0;
    for (int k = 0; k < gadget_files; ++k) {
      gadgetheadertype h;
      if (myid == 1) gadgetreadfile("gadget/ics", k, h, pos, vel, ids);
      MPI_Bcast(pos.data(), static_cast<int>(pos.size()), MPI_FLOAT, 0, MPI_COMM_WORLD);
      MPI_Bcast(vel.data(), static_cast<int>(vel.size()), MPI_FLOAT, 0, MPI_COMM_WORLD);
      MPI_Bcast(ids.data(), static_cast<int>(ids.size()), MPI_INT, 0, MPI_COMM_WORLD);
      for (int first = 0; first < gadget_per_file; first += nvector) {
        // Batches are taken as full, so gadget_per_file must stay a multiple of nvector.
        for (int i = 1; i <= nvector; ++i)
          for (int d = 1; d <= 3; ++d) xx(i, d) = pos[3 * (first + i - 1) + d - 1] / 32.0;
        cmp_cpumap(xx, cc, nvector);
        for (int i = 1; i <= nvector; ++i)
          if (cc(i) == myid) {
            ++kept;
            for (int d = 1; d <= 3; ++d) xp(kept, d) = xx(i, d);
          }
      }
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(28.0 * gadget_per_file * gadget_files) * state.iterations());
}
BENCHMARK(BM_LoadGadgetOneReader)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SaveGadget(benchmark::State& state) {
  ensure_mesh(6);
  // Points initfile back at the velocity files after the gadget benchmarks changed it; the load
  // itself stays outside the timing.
  write_grafic_level(6);
  load_grafic();
  for (std::int32_t p = 1; p <= npart; ++p) levelp(p) = levelmin;
  for (auto _ : state) savegadget("gcopy");
  // A 256-byte header and 28 bytes for each of this process's own particles.
  state.SetBytesProcessed(static_cast<std::int64_t>(256 + 28.0 * npart) * state.iterations());
}
BENCHMARK(BM_SaveGadget)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
