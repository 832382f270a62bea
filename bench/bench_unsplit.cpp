// The unsplit kernel on full batches of nvector grids (8 cells each): cell updates per second on
// one thread, for the solver and slope combinations of interest. The reference case is HLLC with
// slope type 1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "hydro/hydro_parameters.hpp"
#include "hydro/unsplit.hpp"

namespace {

using namespace orvane;

// The four arrays live on the heap, so a Batch itself holds just four pointers. The constructor
// fills state and gravity; flux and dual are not initialised here.
struct Batch {
  std::unique_ptr<StencilState> state = std::make_unique<StencilState>("stencil_state");
  std::unique_ptr<StencilGravity> gravity = std::make_unique<StencilGravity>("stencil_gravity");
  std::unique_ptr<FaceFlux> flux = std::make_unique<FaceFlux>("face_flux");
  std::unique_ptr<FaceDualFlux> dual = std::make_unique<FaceDualFlux>("face_dual_flux");
  // A smooth flow with gentle variation from grid to grid.
  Batch() {
    // Indices 1 and 2 are the grid's own cells and -1..0 and 3..4 two layers around them: 6*6*6 =
    // 216 cells for 8 updated ones.
    for (int k = -1; k <= 4; ++k)
      for (int j = -1; j <= 4; ++j)
        for (int i = -1; i <= 4; ++i)
          for (int l = 1; l <= nvector; ++l) {
            // The phase shifts with l, so the grids of a batch hold different data. The amplitudes
            // keep rho in 0.7..1.3 and p in 0.8..1.2, so both stay positive everywhere.
            const double x = 0.3 * i + 0.11 * l, y = 0.25 * j - 0.07 * l, z = 0.2 * k;
            const double rho = 1.0 + 0.3 * std::sin(x + y), p = 1.0 + 0.2 * std::cos(y - z);
            const double u = 0.4 * std::sin(z), v = -0.3 * std::cos(x), w = 0.2 * std::sin(x + z);
            (*state)(l, i, j, k, 1) = rho;
            (*state)(l, i, j, k, 2) = rho * u;
            (*state)(l, i, j, k, 3) = rho * v;
            (*state)(l, i, j, k, 4) = rho * w;
            (*state)(l, i, j, k, 5) =
                p / (orvane::gamma - 1.0) + 0.5 * rho * (u * u + v * v + w * w);
            for (int d = 1; d <= 3; ++d) (*gravity)(l, i, j, k, d) = 0.0;
          }
  }
};

void BM_unsplit(benchmark::State& state, const char* solver, const char* predictor, int type) {
  // The defaults must come first, or they would overwrite the solver, predictor and slope type
  // chosen below.
  hydro_params_defaults();
  riemann = solver;
  scheme = predictor;
  slope_type = type;
  Batch batch;
  const double dx = 1.0 / 64, dt = 0.1 * dx;
  for (auto _ : state) {
    unsplit(*batch.state, *batch.gravity, *batch.flux, *batch.dual, dx, dx, dx, dt, nvector);
    // The pointer escapes and memory counts as read, so the compiler cannot drop the flux writes
    // as unused results.
    benchmark::DoNotOptimize(batch.flux->data());
    benchmark::ClobberMemory();
  }
  // One iteration updates 8 * 32 = 256 cells. The flag multiplies this by the iteration count and
  // divides by the time: 1000 iterations in 0.1 s give 2.56 million cells/s.
  state.counters["cells/s"] =
      benchmark::Counter(8.0 * nvector, benchmark::Counter::kIsIterationInvariantRate);
}
// The reference case; each case below changes a single setting of it, so a difference in rate
// belongs to that setting.
BENCHMARK_CAPTURE(BM_unsplit, hllc_muscl_slope1, "hllc", "muscl", 1);
BENCHMARK_CAPTURE(BM_unsplit, llf_muscl_slope1, "llf", "muscl", 1);
BENCHMARK_CAPTURE(BM_unsplit, exact_muscl_slope1, "exact", "muscl", 1);
BENCHMARK_CAPTURE(BM_unsplit, hllc_muscl_slope3, "hllc", "muscl", 3);
BENCHMARK_CAPTURE(BM_unsplit, hllc_plmde_slope1, "hllc", "plmde", 1);

}  // namespace

BENCHMARK_MAIN();
