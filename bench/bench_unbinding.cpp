// The unbinding of a snapshot of 10^6 dark-matter particles against the clump finder on the same
// snapshot: one Plummer halo (7 10^5 particles, Plummer radius 0.05) and 100 satellites of 3000
// particles (Plummer radius 0.01, less dense than the halo's centre, so that the halo heads the
// hierarchy) between 0.1 and 0.35 from its centre, on the uniform level-6
// mesh, total mass 1 (G = 1); the halo's particles move at random (dispersion 1), the satellites
// at random bulk velocities with an internal dispersion of 0.3. Each iteration times, on the
// slowest process: the clump finder (particle density, peaks, saddles, merges, properties); the
// clump lists and mass profiles (get_clumpparticles, get_cmp_noiter) with their rate per 10^6
// particles; one border search over every sub-clump (get_closest_border, 27 probes per test
// cell); and the whole unbinding (lists, profiles, every pass, the level border searches, the
// clean-up, the unbinding file and the catalogue). Each phase is also given in processor time
// (`_cpu_s`, the slowest process's), which on a shared machine does not count the time a process
// waits for a core. Run in a scratch directory (it writes
// output_00001/ there), with `OMP_NUM_THREADS=1 mpiexec -n N bench_unbinding` for N = 1 and 4;
// BENCH_CLINFO=1 prints the passes.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/snapshot_dir.hpp"
#include "bench_mesh_setup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_finder.hpp"
#include "clump/clump_properties.hpp"
#include "clump/merge_clumps.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/saddle_search.hpp"
#include "decomposition/ordering.hpp"
#include "mergertree/unbinding.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace {

using namespace orvane;

constexpr int top = 6, nsat = 100, per_sat = 3000, in_halo = 700000;
constexpr double a_halo = 0.05, a_sat = 0.01;
constexpr int total = in_halo + nsat * per_sat;

// A Plummer radius for a uniform draw of the enclosed mass fraction, cut at 10 radii.
double plummer_radius(std::mt19937_64& rng, double a) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  while (true) {
    const double r = a / std::sqrt(std::pow(u(rng), -2.0 / 3.0) - 1.0);
    if (r < 10.0 * a) return r;
  }
}

void direction(std::mt19937_64& rng, double r, double x[3]) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double cz = 2.0 * u(rng) - 1.0, phi = 2.0 * M_PI * u(rng), sz = std::sqrt(1.0 - cz * cz);
  x[0] = r * sz * std::cos(phi);
  x[1] = r * sz * std::sin(phi);
  x[2] = r * cz;
}

// The same 10^6 particles drawn on every process, each keeping those of its domain.
void load_snapshot() {
  pic = true;
  npartmax = total;
  allocate_particle_store();
  std::mt19937_64 rng(11);
  std::normal_distribution<double> gauss(0.0, 1.0);
  FArray<double, 2> x;
  x.allocate1({1, 3}, "x");
  FArray<std::int32_t, 1> owner;
  owner.allocate1({1}, "owner");
  double centre[3] = {0.5, 0.5, 0.5}, bulk[3] = {0, 0, 0}, a = a_halo, sigma = 1.0;
  npart = 0;
  for (int k = 0; k < total; ++k) {
    if (k >= in_halo && (k - in_halo) % per_sat == 0) {
      // The next satellite: its place, bulk velocity and size.
      double d[3];
      direction(rng, 0.1 + 0.25 * std::uniform_real_distribution<double>(0.0, 1.0)(rng), d);
      for (int i = 0; i < 3; ++i) {
        centre[i] = 0.5 + d[i];
        bulk[i] = gauss(rng);
      }
      a = a_sat;
      sigma = 0.3;
    }
    double d[3];
    direction(rng, plummer_radius(rng, a), d);
    double v[3];
    for (int i = 0; i < 3; ++i) {
      x(1, i + 1) = std::fmod(centre[i] + d[i] + 1.0, 1.0);
      v[i] = bulk[i] + sigma * gauss(rng);
    }
    cmp_cpumap(x, owner, 1);
    if (owner(1) != myid) continue;
    ++npart;
    for (int i = 1; i <= 3; ++i) {
      xp(npart, i) = x(1, i);
      vp(npart, i) = v[i - 1];
    }
    idp(npart) = k + 1;
    levelp(npart) = top;
    mp(npart) = 1.0 / total;
    typep(npart) = part_t{FAM_DM, 0};
  }
  init_tree();
}

// Processor time of this process in seconds.
double processor_time() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Wall and processor time of one phase, each on the slowest process.
struct PhaseClock {
  double wall = 0.0, cpu = 0.0;
  void start() {
    wall = MPI_Wtime();
    cpu = processor_time();
  }
  void stop(double& wall_total, double& cpu_total) {
    wall_total += slowest(wall);
    double c = processor_time() - cpu, worst = 0.0;
    MPI_Allreduce(&c, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    cpu_total += worst;
  }
};

bool ready = false;
void ensure_snapshot() {
  if (ready) return;
  ready = true;
  set_unit_box_params(top, 40000);
  init_amr();
  refine_uniformly(top);
  ngrid_in_use = ngridmax - free_count;
  poisson = true;
  poisson_params_defaults();
  init_poisson();
  load_snapshot();
  // Densities in particles per level-6 cell: test cells above 3, haloes across saddles above 4.
  const double per_cell = std::pow(64.0, 3) / total;
  ivar_clump = 0;
  density_threshold = 3.0 * per_cell;
  saddle_threshold = 4.0 * per_cell;
  unbind = clumpfind = true;
  clinfo = std::getenv("BENCH_CLINFO") != nullptr;
  unbinding_params_defaults();
  output_number = 1;
  nstep_coarse = 1;
  create_output_dirs("output_00001/");
}

void BM_UnbindingAtASnapshot(benchmark::State& state) {
  ensure_snapshot();
  enum { finder, lists, border, unbind_all, phases };
  const char* names[phases] = {"clump_finder_s", "lists_profiles_s", "border_search_s", "unbinding_s"};
  const char* cpu_names[phases] = {"clump_finder_cpu_s", "lists_profiles_cpu_s", "border_search_cpu_s",
                                   "unbinding_cpu_s"};
  double total_s[phases] = {}, cpu_s[phases] = {};
  PhaseClock clock;
  std::int32_t peaks = 0, subclumps = 0;
  std::int64_t cells = 0;
  for (auto _ : state) {
    // The finder on its own, with its catalogue as a run without unbinding writes it.
    unbind = false;
    clock.start();
    clump_finder(true, true);
    clock.stop(total_s[finder], cpu_s[finder]);
    unbind = true;
    peaks = global_peak_count;

    // Lists, profiles and one border search over every sub-clump.
    unbind_periodic = true;
    clock.start();
    allocate_unbinding_arrays();
    get_clumpparticles();
    get_cmp_noiter();
    clock.stop(total_s[lists], cpu_s[lists]);
    std::int32_t subs = 0;
    for (std::int32_t i = 1; i < hfree; ++i) {
      is_halo(i) = merge_target(i) > 0 && unbinding_slot(merge_target(i)) == i;
      subs += i <= npeaks && !is_halo(i) && cmp_distances(i, nmassbins) > 0.0;
    }
    MPI_Allreduce(&subs, &subclumps, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    std::int64_t mine = test_cell_count;
    MPI_Allreduce(&mine, &cells, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    clock.start();
    get_closest_border();
    clock.stop(total_s[border], cpu_s[border]);
    deallocate_unbinding_arrays();

    clock.start();
    unbinding();
    clock.stop(total_s[unbind_all], cpu_s[unbind_all]);
    free_clump_tables();
  }
  for (int p = 0; p < phases; ++p) {
    state.counters[names[p]] = total_s[p] / double(state.iterations());
    state.counters[cpu_names[p]] = cpu_s[p] / double(state.iterations());
  }
  state.counters["lists_profiles_s_per_1e6_particles"] = total_s[lists] / double(state.iterations()) * 1e6 / total;
  state.counters["unbinding_over_finder"] = total_s[unbind_all] / total_s[finder];
  state.counters["unbinding_over_finder_cpu"] = cpu_s[unbind_all] / cpu_s[finder];
  state.counters["peaks"] = peaks;
  state.counters["subclumps"] = subclumps;
  state.counters["test_cells"] = double(cells);
  state.counters["processes"] = ncpu;
}
BENCHMARK(BM_UnbindingAtASnapshot)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
