// The slope limiters: limited slopes of the five primitive variables of one cell for a full
// batch, cells per second, for every slope type.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "hydro/hydro_parameters.hpp"
#include "hydro/slopes.hpp"

namespace {

using namespace orvane;

void BM_uslope(benchmark::State& state) {
  hydro_params_defaults();
  slope_type = static_cast<std::int32_t>(state.range(0));
  auto q = std::make_unique<StencilPrim>("stencil_prim");
  for (int v = 1; v <= nvar; ++v)
    for (int k = -1; k <= 4; ++k)
      for (int j = -1; j <= 4; ++j)
        for (int i = -1; i <= 4; ++i)
          for (int l = 1; l <= nvector; ++l)
            (*q)(l, i, j, k, v) = std::sin(0.4 * i + 0.3 * j * v - 0.2 * k + 0.05 * l);
  CellSlopes dq;
  for (auto _ : state) {
    // The 32 cells the predictors ask for: the grid's own cells and their face neighbours.
    for (int k = 0; k <= 3; ++k)
      for (int j = 0; j <= 3; ++j)
        for (int i = 0; i <= 3; ++i) {
          const int outside = (i == 0 || i == 3) + (j == 0 || j == 3) + (k == 0 || k == 3);
          if (outside > 1) continue;
          uslope(*q, dq, i, j, k, nvector);
          benchmark::DoNotOptimize(dq.data());
        }
    benchmark::ClobberMemory();
  }
  state.counters["cells/s"] =
      benchmark::Counter(32.0 * nvector, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_uslope)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(7)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
