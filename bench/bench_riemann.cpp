// The five Riemann solvers on full rows of nvector faces: faces solved per second. The rows mix
// subsonic, supersonic, shocked and rarefied faces, so that the "exact" solver iterates a
// realistic number of Newton passes.
#include <benchmark/benchmark.h>

#include <cmath>

#include "hydro/hydro_parameters.hpp"
#include "hydro/riemann.hpp"

namespace {

using namespace orvane;

void fill_row(RiemannState& left, RiemannState& right) {
  for (int l = 1; l <= nvector; ++l) {
    const double x = 0.7 * l;
    left(l, 1) = 1.0 + 0.5 * std::sin(x);
    left(l, 2) = 1.5 * std::sin(1.3 * x);
    left(l, 3) = 1.0 + 0.8 * std::cos(0.9 * x);
    left(l, 4) = 0.3 * std::cos(x);
    left(l, 5) = -0.2 * std::sin(2.0 * x);
    right(l, 1) = 0.6 + 0.4 * std::cos(1.1 * x);
    right(l, 2) = 1.5 * std::cos(0.6 * x);
    right(l, 3) = 0.5 + 0.4 * std::sin(1.7 * x);
    right(l, 4) = -0.1 * std::sin(x);
    right(l, 5) = 0.25 * std::cos(0.5 * x);
  }
}

void BM_riemann(benchmark::State& state, RiemannSolver solve) {
  hydro_params_defaults();
  RiemannState left, right;
  RiemannFlux flux;
  fill_row(left, right);
  for (auto _ : state) {
    solve(left, right, flux, nvector);
    benchmark::DoNotOptimize(flux.data());
    benchmark::ClobberMemory();
  }
  state.counters["faces/s"] =
      benchmark::Counter(nvector, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_riemann, exact, riemann_approx);
BENCHMARK_CAPTURE(BM_riemann, acoustic, riemann_acoustic);
BENCHMARK_CAPTURE(BM_riemann, llf, riemann_llf);
BENCHMARK_CAPTURE(BM_riemann, hll, riemann_hll);
BENCHMARK_CAPTURE(BM_riemann, hllc, riemann_hllc);

}  // namespace

BENCHMARK_MAIN();
