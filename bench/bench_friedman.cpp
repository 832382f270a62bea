// The Friedmann tables of a cosmological run start: two passes of about 4.6 million midpoint
// steps each from today back to a = 0.01. Reported per call (the whole set-up) and per step.
#include <benchmark/benchmark.h>

#include <cmath>

#include "run/friedman.hpp"

namespace {

void BM_friedman(benchmark::State& state) {
  const double a_min = 1.0 / static_cast<double>(state.range(0));
  const std::int32_t ntable = 1000;
  orvane::FArray<double, 1> aexp, hexp, tau, t;
  aexp.allocate({0}, {ntable}, "frw_aexp");
  hexp.allocate({0}, {ntable}, "frw_hexp");
  tau.allocate({0}, {ntable}, "frw_tau");
  t.allocate({0}, {ntable}, "frw_t");
  for (auto _ : state) {
    orvane::friedman(0.3, 0.7, 1.0 - (0.3 + 0.7), 1e-6, a_min, aexp, hexp, tau, t, ntable);
    benchmark::DoNotOptimize(t.data());
    benchmark::ClobberMemory();
  }
  // Steps of both passes: d(ln a) = 1e-6 per step.
  const double steps = 2.0 * std::log(1.0 / a_min) * 1e6;
  state.counters["steps/s"] =
      benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_friedman)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
