// Star formation and thermal feedback on a uniform 64^3 level of a periodic unit box:
// - BM_star_formation: star_formation on the level where every tenth cell is dense enough to
//   form one star (the others fail the density test), cells per second of the level;
// - BM_godunov_reference: set_unew and godunov_fine on the same level, cells per second, the
//   measure the star-formation figure is compared with (aim: below a tenth of its cost);
// - BM_thermal_feedback: thermal_feedback of 10^5 stars spread over the level, every one of
//   them exploding, particles per second.
// The particle store is rebuilt and the gas refilled outside the timed part. Run with
// `mpiexec -n 1 bench_star_formation`.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/units.hpp"
#include "bench_mesh_setup.hpp"
#include "bench_particles.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/pm_commons.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/star_formation.hpp"
#include "starformation/thermal_feedback.hpp"

namespace {

using namespace orvane;

constexpr int level = 6;
constexpr std::int32_t nstars = 100000;

double scale_nH() {
  double s[6];
  units(s[0], s[1], s[2], s[3], s[4], s[5]);
  return s[4];
}

// The level with its gas: at rest, 100 K, every tenth cell at twice the threshold and the
// others at half of it.
void set_up() {
  static bool ready = false;
  if (!ready) {
    ready = true;
    set_up_gas_level(level);
    sf_params_defaults();
    star = true;
    eps_star = 0.01;
    n_star = 1.0;
    randomize_sf = false;
    poissmeanmult = 1.0;
    feedback_params_defaults();
    eta_sn = 0.1;
    t_sne = 1.0;
  }
  const double thr = n_star / scale_nH();
  for (std::int64_t c = 1; c <= uold.extent(1); ++c) {
    const double d = c % 10 == 0 ? 2.0 * thr : 0.5 * thr;
    uold(c, 1) = d;
    uold(c, 2) = uold(c, 3) = uold(c, 4) = 0.0;
    uold(c, 5) = d * 1e-4;
  }
  refresh_hydro_ghosts(level);
  // One unit per forming cell: n_mean = 1.5 at twice the threshold.
  const double d = 2.0 * thr, vol = std::pow(std::ldexp(1.0, -level), 3);
  level_dt(level) = 1.5 * star_mass_unit() * 0.5427 * std::sqrt(1.0 / d) / (d * vol * eps_star);
}

double level_cells() { return 8.0 * active(level).ngrid; }

void BM_star_formation(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    state.PauseTiming();
    set_up();
    make_bench_particles(0, static_cast<std::int32_t>(level_cells() / 10) + 100, level,
                         [](auto&, double*) {});
    state.ResumeTiming();
    star_formation(level);
  }
  state.counters["cells/s"] = benchmark::Counter(level_cells(), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["stars"] = nstar_tot / static_cast<double>(state.iterations());
}
BENCHMARK(BM_star_formation)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_godunov_reference(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    set_unew(level);
    godunov_fine(level);
    benchmark::ClobberMemory();
  }
  state.counters["cells/s"] = benchmark::Counter(level_cells(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_godunov_reference)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_thermal_feedback(benchmark::State& state) {
  set_up();
  make_bench_particles(nstars, nstars + 1, level, [](auto& rng, double* x) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int d = 0; d < 3; ++d) x[d] = u(rng);
  });
  t = 10.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::int32_t p = 1; p <= npart; ++p) {
      typep(p) = part_t{FAM_STAR, 0};
      tp(p) = 0.0;
      mp(p) = 1e-6;
    }
    set_unew(level);
    state.ResumeTiming();
    thermal_feedback(level);
  }
  state.counters["particles/s"] = benchmark::Counter(npart, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_thermal_feedback)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
