// The unsplit kernel on single batches: primitive variables, the predictors on uniform and
// linear states, the wiring of the sweeps to the Riemann solvers, untouched slots, and the
// settings that stop the run.
#include "hydro/unsplit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/death.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/plmde.hpp"
#include "hydro/riemann.hpp"
#include "kernel_settings.hpp"

namespace orvane {
namespace {

const char* const solver_names[] = {"exact", "acoustic", "llf", "hll", "hllc"};
const char* const schemes[] = {"muscl", "plmde"};

// One batch: stencils, outputs, and a way to fill the stencil from primitive profiles.
struct Batch {
  std::unique_ptr<StencilState> state = std::make_unique<StencilState>("stencil_state");
  std::unique_ptr<StencilGravity> gravity = std::make_unique<StencilGravity>("stencil_gravity");
  std::unique_ptr<FaceFlux> flux = std::make_unique<FaceFlux>("face_flux");
  std::unique_ptr<FaceDualFlux> dual = std::make_unique<FaceDualFlux>("face_dual_flux");

  // prim(l, i, j, k, q) gives primitive q (1 density, 2-4 velocity, 5 pressure).
  template <typename F>
  void fill(F prim) {
    for (int k = -1; k <= 4; ++k)
      for (int j = -1; j <= 4; ++j)
        for (int i = -1; i <= 4; ++i)
          for (int l = 1; l <= nvector; ++l) {
            const double r = prim(l, i, j, k, 1), u = prim(l, i, j, k, 2), v = prim(l, i, j, k, 3),
                         w = prim(l, i, j, k, 4), p = prim(l, i, j, k, 5);
            (*state)(l, i, j, k, 1) = r;
            (*state)(l, i, j, k, 2) = r * u;
            (*state)(l, i, j, k, 3) = r * v;
            (*state)(l, i, j, k, 4) = r * w;
            (*state)(l, i, j, k, 5) = p / (gamma - 1.0) + 0.5 * r * (u * u + v * v + w * w);
          }
  }
  void run(double dx, double dt, int ngrid = nvector) {
    unsplit(*state, *gravity, *flux, *dual, dx, dx, dx, dt, ngrid);
  }
};

class Unsplit : public testing::Test {
 protected:
  void SetUp() override { use_kernel_defaults(); }
  void TearDown() override { use_kernel_defaults(); }
  Batch batch;
};

TEST_F(Unsplit, PrimitiveVariablesAreFlooredAndKickedByHalfAStep) {
  StencilPrim* q = &unsplit_work().stencil_prim;
  batch.state->fill(0.0);
  for (int l = 1; l <= nvector; ++l)
    for (int k = -1; k <= 4; ++k)
      for (int j = -1; j <= 4; ++j)
        for (int i = -1; i <= 4; ++i) {
          (*batch.gravity)(l, i, j, k, 1) = 0.5;
          (*batch.gravity)(l, i, j, k, 2) = -1.0;
          (*batch.gravity)(l, i, j, k, 3) = 2.0;
        }
  // Slot 1: an ordinary state. Slot 2: no density. Slot 3: total below kinetic energy.
  const double r = 2.0, mx = 1.0, my = -2.0, mz = 0.5, e = 3.0;
  (*batch.state)(1, 0, 0, 0, 1) = r;
  (*batch.state)(1, 0, 0, 0, 2) = mx;
  (*batch.state)(1, 0, 0, 0, 3) = my;
  (*batch.state)(1, 0, 0, 0, 4) = mz;
  (*batch.state)(1, 0, 0, 0, 5) = e;
  (*batch.state)(2, 0, 0, 0, 2) = 1e-12;
  (*batch.state)(3, 0, 0, 0, 1) = 1.0;
  (*batch.state)(3, 0, 0, 0, 2) = 2.0;
  (*batch.state)(3, 0, 0, 0, 5) = 1.0;
  const double dt = 0.1;
  ctoprim(*batch.state, *q, *batch.gravity, dt, 3);
  const double kin = 0.5 * (mx * mx + my * my + mz * mz) / (r * r);
  EXPECT_DOUBLE_EQ((*q)(1, 0, 0, 0, 1), r);
  EXPECT_DOUBLE_EQ((*q)(1, 0, 0, 0, 2), mx / r + 0.5 * dt * 0.5);
  EXPECT_DOUBLE_EQ((*q)(1, 0, 0, 0, 3), my / r - 0.5 * dt);
  EXPECT_DOUBLE_EQ((*q)(1, 0, 0, 0, 4), mz / r + dt);
  // The pressure takes the kinetic energy of the velocities before the kick.
  EXPECT_DOUBLE_EQ((*q)(1, 0, 0, 0, 5), (gamma - 1.0) * r * (e / r - kin));
  EXPECT_EQ((*q)(2, 0, 0, 0, 1), smallr);
  EXPECT_DOUBLE_EQ((*q)(2, 0, 0, 0, 2), 1e-12 / smallr + 0.5 * dt * 0.5);
  EXPECT_DOUBLE_EQ((*q)(3, 0, 0, 0, 5), 1.0 * smallc * smallc / gamma);
}

TEST_F(Unsplit, AUniformGasAtRestCarriesOnlyItsPressure) {
  const double p = 0.6, dx = 0.1, dt = 0.02;
  batch.fill([&](int, int, int, int, int q) { return q == 1 ? 1.5 : (q == 5 ? p : 0.0); });
  for_each_solver_scheme_and_slope([&](const std::string& setting) {
    SCOPED_TRACE(setting);
    batch.flux->fill(-1.0);
    batch.run(dx, dt);
    int bad = 0;
    for (int d = 1; d <= 3; ++d)
      for (int k = 1; k <= 2 + (d == 3); ++k)
        for (int j = 1; j <= 2 + (d == 2); ++j)
          for (int i = 1; i <= 2 + (d == 1); ++i)
            for (int l = 1; l <= nvector; ++l) {
              for (int v = 1; v <= 5; ++v) {
                const double want = v == 1 + d ? dt / dx * p : 0.0;
                bad += std::abs((*batch.flux)(l, i, j, k, v, d) - want) > 1e-15;
              }
              bad += (*batch.dual)(l, i, j, k, 1, d) != 0.0;
              bad += (*batch.dual)(l, i, j, k, 2, d) != 0.0;
            }
    EXPECT_EQ(bad, 0);
  });
}

TEST_F(Unsplit, GravityMovesTheFaceStatesByHalfAStep) {
  // Gas at rest in a uniform acceleration: every face state moves at g dt / 2, so the faces carry
  // the mass flux rho g dt / 2 (times dt/dx) along the acceleration, with every solver and
  // predictor.
  const double rho = 1.5, p = 0.6, dx = 0.1, dt = 0.02, g[3] = {0.5, -0.25, 1.0};
  batch.fill([&](int, int, int, int, int q) { return q == 1 ? rho : (q == 5 ? p : 0.0); });
  for (int d = 1; d <= 3; ++d)
    for (int k = -1; k <= 4; ++k)
      for (int j = -1; j <= 4; ++j)
        for (int i = -1; i <= 4; ++i)
          for (int l = 1; l <= nvector; ++l) (*batch.gravity)(l, i, j, k, d) = g[d - 1];
  for (const char* solver : solver_names)
    for (const char* sch : schemes) {
      SCOPED_TRACE(std::string(solver) + " " + sch);
      riemann = solver;
      scheme = sch;
      batch.run(dx, dt);
      for (int d = 1; d <= 3; ++d) {
        EXPECT_NEAR((*batch.flux)(9, 2, 2, 2, 1, d), dt / dx * rho * 0.5 * dt * g[d - 1], 1e-15);
        EXPECT_NEAR((*batch.dual)(9, 2, 2, 2, 1, d), dt / dx * 0.5 * dt * g[d - 1], 1e-15);
      }
    }
}

TEST_F(Unsplit, WithoutSlopesTheFacesSolveTheProblemsOfTheCellStates) {
  // First order: both face states of a cell are its primitive state, so every face flux is the
  // solver's flux between the two cells, in the columns of the sweep direction.
  slope_type = 0;
  auto prim = [](int l, int i, int j, int k, int q) {
    const double x = 0.37 * l + 1.3 * i - 0.7 * j + 0.45 * k + 0.9 * q;
    switch (q) {
      case 1:
        return 1.0 + 0.5 * std::sin(x);
      case 5:
        return 0.8 + 0.3 * std::cos(x);
      default:
        return 0.6 * std::sin(2.0 * x + q);
    }
  };
  batch.fill(prim);
  batch.gravity->fill(0.0);
  const double dx = 0.5, dt = 0.05, lambda = dt / dx;
  const int normal[3] = {2, 3, 4}, first[3] = {3, 2, 2}, second[3] = {4, 4, 3};
  for (const char* solver : solver_names)
    for (const char* sch : schemes) {
      SCOPED_TRACE(std::string(solver) + " " + sch);
      riemann = solver;
      scheme = sch;
      batch.run(dx, dt);
      StencilPrim& q = unsplit_work().stencil_prim;
      for (int d = 1; d <= 3; ++d) {
        const int var[5] = {1, normal[d - 1], 5, first[d - 1], second[d - 1]};
        for (int k = 1; k <= 2 + (d == 3); ++k)
          for (int j = 1; j <= 2 + (d == 2); ++j)
            for (int i = 1; i <= 2 + (d == 1); ++i) {
              RiemannState left, right;
              RiemannFlux f;
              for (int l = 1; l <= nvector; ++l)
                for (int c = 1; c <= 5; ++c) {
                  left(l, c) = q(l, i - (d == 1), j - (d == 2), k - (d == 3), var[c - 1]);
                  right(l, c) = q(l, i, j, k, var[c - 1]);
                }
              riemann_solver(riemann)(left, right, f, nvector);
              for (int l = 1; l <= nvector; ++l) {
                for (int c = 1; c <= 5; ++c)
                  ASSERT_DOUBLE_EQ((*batch.flux)(l, i, j, k, var[c - 1], d), lambda * f(l, c))
                      << "direction " << d << " column " << c;
                ASSERT_DOUBLE_EQ((*batch.dual)(l, i, j, k, 1, d),
                                 lambda * 0.5 * (left(l, 2) + right(l, 2)));
                ASSERT_DOUBLE_EQ((*batch.dual)(l, i, j, k, 2, d), lambda * f(l, 6));
              }
            }
      }
    }
}

TEST_F(Unsplit, PredictedFacesOfALinearDensityProfile) {
  // Density rising by a per cell along x, gas moving at u0 < c along x at uniform pressure.
  // MUSCL-Hancock: faces at rho -+ a/2 along x, shifted by the advection term -u0 a dt/(2 dx)
  // on every face. The characteristic predictor carries the entropy wave to the high x face
  // only, with the weight (1 - u0 dt/dx)/2, and has the same transverse term on y and z faces.
  const double a = 0.01, rho0 = 1.0, u0 = 0.5, dx = 0.1, dt = 0.04, lambda = dt / dx;
  batch.fill([&](int, int i, int, int, int q) {
    return q == 1 ? rho0 + a * i : (q == 2 ? u0 : (q == 5 ? 1.0 : 0.0));
  });
  batch.gravity->fill(0.0);
  FaceState& low = unsplit_work().face_state_low;
  FaceState& high = unsplit_work().face_state_high;
  for (const char* sch : schemes)
    for (int type : {1, 2, 3, 7, 8}) {
      SCOPED_TRACE(std::string(sch) + " slope type " + std::to_string(type));
      scheme = sch;
      slope_type = type;
      batch.run(dx, dt);
      const bool muscl = std::string(sch) == "muscl";
      for (int k = 0; k <= 3; ++k)
        for (int j = 0; j <= 3; ++j)
          for (int i = 0; i <= 3; ++i) {
            if (!cell_touches_grid_faces(i, j, k)) continue;
            const double rho = rho0 + a * i, shift = -0.5 * lambda * u0 * a;
            const double want_low[3] = {muscl ? rho - 0.5 * a + shift : rho, rho + shift,
                                        rho + shift};
            const double want_high[3] = {
                muscl ? rho + 0.5 * a + shift : rho + 0.5 * (1.0 - lambda * u0) * a, rho + shift,
                rho + shift};
            for (int d = 1; d <= 3; ++d) {
              ASSERT_NEAR(low(5, i, j, k, 1, d), want_low[d - 1], 1e-15) << i << j << k << d;
              ASSERT_NEAR(high(5, i, j, k, 1, d), want_high[d - 1], 1e-15) << i << j << k << d;
              for (int q = 2; q <= 5; ++q) {
                const double want = q == 2 ? u0 : (q == 5 ? 1.0 : 0.0);
                ASSERT_NEAR(low(5, i, j, k, q, d), want, 1e-15);
                ASSERT_NEAR(high(5, i, j, k, q, d), want, 1e-15);
              }
            }
          }
      // The two predictors agree on the faces that upwind solvers read for this flow.
      EXPECT_NEAR(high(9, 1, 1, 1, 1, 1), rho0 + a + 0.5 * (1.0 - lambda * u0) * a, 1e-15);
    }
}

TEST_F(Unsplit, FaceDensitiesBelowTheFloor) {
  // Uniform density in a strong expansion u = 2 i, dt/dx = 2: the predicted density
  // 1 - (dt/dx) (du/dx) / 2 = -1 on every face. MUSCL-Hancock falls back to the cell density;
  // the characteristic predictor floors its y and z faces (transverse term -rho du/dx dt/2dx)
  // at smallr.
  batch.fill([&](int, int i, int, int, int q) {
    return q == 1 ? 1.0 : (q == 2 ? 2.0 * i : (q == 5 ? 1.0 : 0.0));
  });
  batch.gravity->fill(0.0);
  FaceState& low = unsplit_work().face_state_low;
  FaceState& high = unsplit_work().face_state_high;
  scheme = "muscl";
  batch.run(0.1, 0.2);
  for (int d = 1; d <= 3; ++d) {
    EXPECT_EQ(low(4, 1, 2, 1, 1, d), 1.0);
    EXPECT_EQ(high(4, 1, 2, 1, 1, d), 1.0);
  }
  scheme = "plmde";
  batch.run(0.1, 0.2);
  for (int d = 2; d <= 3; ++d) {
    EXPECT_EQ(low(4, 1, 2, 1, 1, d), smallr);
    EXPECT_EQ(high(4, 1, 2, 1, 1, d), smallr);
  }
}

TEST_F(Unsplit, OnlyTheSlotsOfTheBatchAreWritten) {
  batch.fill([](int l, int i, int, int, int q) {
    return q == 1 ? 1.0 + 0.01 * l * i : (q == 5 ? 1.0 : 0.1);
  });
  batch.gravity->fill(0.0);
  for (const char* sch : schemes) {
    scheme = sch;
    difmag = 0.5;
    batch.flux->fill(-3.0);
    batch.dual->fill(-3.0);
    batch.run(0.1, 0.01, 1);
    for (int d = 1; d <= 3; ++d)
      for (int v = 1; v <= 5; ++v) {
        EXPECT_NE((*batch.flux)(1, 2, 1, 1, v, d), -3.0);
        for (int l = 2; l <= nvector; ++l) ASSERT_EQ((*batch.flux)(l, 2, 1, 1, v, d), -3.0);
      }
    for (int l = 2; l <= nvector; ++l) ASSERT_EQ((*batch.dual)(l, 1, 1, 1, 1, 1), -3.0);
  }
}

TEST_F(Unsplit, ThreadsComputeTheSameFluxesAsOneThread) {
  // Eight different batches, first one after the other, then on four threads at once: every
  // thread works in its own arrays, so the fluxes agree bit for bit.
  const int nbatch = 8;
  std::vector<Batch> batches(nbatch);
  for (int b = 0; b < nbatch; ++b) {
    batches[b].fill([&](int l, int i, int j, int k, int q) {
      const double x = 0.1 * b + 0.37 * l + 0.5 * i - 0.3 * j + 0.2 * k;
      return q == 1 ? 1.0 + 0.4 * std::sin(x)
                    : (q == 5 ? 1.0 + 0.3 * std::cos(x) : 0.3 * std::sin(q * x));
    });
    batches[b].gravity->fill(0.1);
  }
  for (const char* sch : schemes) {
    scheme = sch;
    riemann = "exact";
    difmag = 0.1;
    std::vector<std::vector<double>> serial(nbatch);
    for (int b = 0; b < nbatch; ++b) {
      batches[b].run(0.1, 0.01);
      serial[b].assign(batches[b].flux->data(), batches[b].flux->data() + FaceFlux::count);
      batches[b].flux->fill(0.0);
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(4) schedule(static, 1)
#endif
    for (int b = 0; b < nbatch; ++b) batches[b].run(0.1, 0.01);
    for (int b = 0; b < nbatch; ++b)
      EXPECT_TRUE(std::equal(serial[b].begin(), serial[b].end(), batches[b].flux->data()))
          << sch << " batch " << b;
  }
}

// The gather fills only the stencil cells the kernel reads: with NaN in every other cell (state
// and gravity) every flux is the same, bit for bit, for every solver, predictor, slope type and
// with and without diffusion; and each setting's set holds the cells its limiter looks at.
TEST_F(Unsplit, TheKernelReadsOnlyItsStencilCells) {
  batch.fill([](int l, int i, int j, int k, int q) {
    const double x = 0.37 * l + 0.5 * i - 0.3 * j + 0.2 * k;
    return q == 1 ? 1.0 + 0.4 * std::sin(x) : (q == 5 ? 1.0 + 0.3 * std::cos(x) : 0.3 * std::sin(q * x));
  });
  batch.gravity->fill(0.1);
  Batch holes;
  for (double diffusion : {0.0, 0.1})
    for_each_solver_scheme_and_slope([&](const std::string& what) {
      difmag = diffusion;
      SCOPED_TRACE(what + (diffusion > 0.0 ? " with diffusion" : ""));
      const StencilCells& cells = kernel_stencil_cells();
      int count = 0;
      *holes.state = *batch.state;
      *holes.gravity = *batch.gravity;
      for (int k = -1; k <= 4; ++k)
        for (int j = -1; j <= 4; ++j)
          for (int i = -1; i <= 4; ++i) {
            if (cells.contains(i, j, k)) {
              ++count;
              continue;
            }
            for (int l = 1; l <= nvector; ++l)
              for (int v = 1; v <= nvar; ++v) {
                (*holes.state)(l, i, j, k, v) = std::nan("");
                if (v <= 3) (*holes.gravity)(l, i, j, k, v) = std::nan("");
              }
          }
      // The limiters along the axes need the 32 predicted cells and their 48 outer neighbours;
      // without slopes the predicted cells alone, with diffusion the whole 4x4x4 block too.
      const bool axis = slope_type != 0 && slope_type != 3;
      if (same_text(scheme, "plmde")) { EXPECT_EQ(count, 216); }
      if (same_text(scheme, "muscl") && diffusion == 0.0 && axis) { EXPECT_EQ(count, 80); }
      if (same_text(scheme, "muscl") && diffusion == 0.0 && slope_type == 0) { EXPECT_EQ(count, 32); }
      if (same_text(scheme, "muscl") && diffusion > 0.0 && slope_type == 0) { EXPECT_EQ(count, 64); }
      batch.run(0.1, 0.01);
      holes.run(0.1, 0.01);
      EXPECT_TRUE(std::equal(batch.flux->data(), batch.flux->data() + FaceFlux::count,
                             holes.flux->data()));
      EXPECT_TRUE(std::equal(batch.dual->data(), batch.dual->data() + FaceDualFlux::count,
                             holes.dual->data()));
    });
}

// Runs the kernel on `threads` threads at once, each on its own outputs.
void run_on_threads(const Batch& input, int threads) {
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
  {
    FaceFlux* flux = new FaceFlux("face_flux");
    FaceDualFlux* dual = new FaceDualFlux("face_dual_flux");
#ifdef _OPENMP
#pragma omp barrier
#endif
    unsplit(*input.state, *input.gravity, *flux, *dual, 0.1, 0.1, 0.1, 0.01, nvector);
    delete flux;
    delete dual;
  }
  (void)threads;
}

class UnsplitStops : public Unsplit {
 protected:
  void SetUp() override {
    Unsplit::SetUp();
    // The child of a death test runs the kernel on several threads, which needs a fresh
    // process; what the test program printed before goes out now, not into the child's
    // captured messages.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::fflush(stdout);
    batch.fill([](int, int, int, int, int q) { return q == 1 ? 1.0 : (q == 5 ? 1.0 : 0.0); });
    batch.gravity->fill(0.0);
  }
};

TEST_F(UnsplitStops, AnUnknownRiemannSolverStopsOnceForAllThreads) {
  for (const char* name : {"LLF", "roe", " hllc", "hl"}) {
    riemann = name;
    ORVANE_EXPECT_STOP(run_on_threads(batch, 4), "^ unknown Riemann solver\n$");
  }
  riemann = "llf      ";
  run_on_threads(batch, 4);
}

TEST_F(UnsplitStops, AnUnknownSlopeTypeStopsOnceForAllThreads) {
  for (const char* sch : schemes) {
    scheme = sch;
    slope_type = 5;
    ORVANE_EXPECT_STOP(run_on_threads(batch, 4), "^ Unknown slope type\n$");
  }
}

TEST_F(UnsplitStops, AnUnknownSchemeStopsOnceForAllThreads) {
  scheme = "godunov";
  ORVANE_EXPECT_STOP(run_on_threads(batch, 4),
                     "^ Error: unknown scheme, the hydro solver accepts muscl or plmde\n$");
}

}  // namespace
}  // namespace orvane
