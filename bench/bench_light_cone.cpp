// The light cone of one coarse step: 10^6 dark-matter particles per process, uniform in a box of
// 1000 Mpc/h (omega_m = 0.3, h = 0.7) on a uniform level-6 mesh, the shell from z = 1.02 to
// z = 1, for the default cone of 25 by 25 degrees and for the full sky. Run with
// `mpiexec -n 1 bench_light_cone` in a scratch directory (the full sky writes about 2 million
// entries, 60 MB, per iteration; the files of each iteration are removed after it).
//
// BM_light_cone/full_sky: "s per 1e6 part" the time of output_cone per 10^6 particles, split
// into "selection" (the count and fill passes over every batch, without the files) and
// "writing" (the rest: the buffers, the records and the summaries); "entries" per process.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <filesystem>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/movie_parameters.hpp"
#include "bench_mesh_setup.hpp"
#include "bench_particles.hpp"
#include "lightcone/cone_selection.hpp"
#include "lightcone/output_cone.hpp"
#include "mpi_benchmark_main.hpp"

namespace {

using namespace orvane;

constexpr std::int32_t nbench = 1000000;

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  set_unit_box_params(6, 2 * 32768 / ncpu + 10000);
  init_amr();
  refine_uniformly(6);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  make_bench_particles(nbench, nbench, 6, [&](std::mt19937_64& rng, double x[3]) {
    for (int d = 0; d < 3; ++d) x[d] = u(rng);
  });
  for (std::int32_t i = 1; i <= npart; ++i)
    for (int d = 1; d <= 3; ++d) vp(i, d) = 0.01 * (d - 2) + 1e-7 * i;
  cosmo = lightcone = true;
  omega_m = 0.3;
  omega_l = 0.7;
  h0 = 70.0;
  boxlen_ini = 1000.0;
  zmax_cone = 2.0;
  aexp = 0.5;
  aexp_prev = 1.0 / 2.02;
  nstep_coarse = 5;
}

// The selection of the driver alone: both passes over the batches of every grid list.
std::int64_t select_all() {
  const ConeShell shell = step_cone_shell();
  const std::vector<double> extra(3 * nvector, 0.0);
  std::vector<double> out_p, out_v, out_e, out_z;
  std::int64_t entries = 0;
  for_each_cone_batch(shell.box_mpc, [&](const double* pos, const double* vel, int n) {
    const std::int32_t k = select_in_shell(shell, true, pos, vel, extra.data(), n, nullptr, nullptr, nullptr, nullptr);
    if (static_cast<std::int32_t>(out_z.size()) < k) {
      out_p.resize(3 * k), out_v.resize(3 * k), out_e.resize(3 * k), out_z.resize(k);
    }
    entries += select_in_shell(shell, false, pos, vel, extra.data(), n, out_p.data(), out_v.data(), out_e.data(),
                               out_z.data());
  });
  return entries;
}

void BM_light_cone(benchmark::State& state) {
  set_up();
  thetay_cone = thetaz_cone = state.range(0) == 1 ? 45.0 : 12.5;
  double selection = 0.0, whole = 0.0;
  std::int64_t entries = 0;
  for (auto _ : state) {
    double start = MPI_Wtime();
    entries = select_all();
    selection += slowest(start);
    start = MPI_Wtime();
    output_cone();
    whole += slowest(start);
    if (myid == 1) std::filesystem::remove_all("cone_00005");
    MPI_Barrier(MPI_COMM_WORLD);
  }
  const double per = 1e6 / nbench / static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) == 1 ? "full sky" : "default cone");
  state.counters["s per 1e6 part"] = whole * per;
  state.counters["selection"] = selection * per;
  state.counters["writing"] = (whole - selection) * per;
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_light_cone)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
