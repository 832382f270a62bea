// The characteristic predictor and the artificial diffusion: waves reaching each face, the
// degenerate wave speed, the transverse terms against the MUSCL-Hancock predictor, corner
// divergences and the diffusive fluxes.
#include "hydro/plmde.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "hydro/hydro_parameters.hpp"
#include "hydro/unsplit.hpp"
#include "kernel_settings.hpp"

namespace orvane {
namespace {

class Plmde : public testing::Test {
 protected:
  void SetUp() override { use_kernel_defaults(); }
  void TearDown() override { use_kernel_defaults(); }

  // prim(i, j, k, q) for every slot.
  template <typename F>
  void fill(F prim) {
    for (int q = 1; q <= nvar; ++q)
      for (int k = -1; k <= 4; ++k)
        for (int j = -1; j <= 4; ++j)
          for (int i = -1; i <= 4; ++i)
            for (int l = 1; l <= nvector; ++l) (*prim_)(l, i, j, k, q) = prim(i, j, k, q);
  }
  void trace(double dt) { tracexyz(*prim_, *high_, *low_, dx, dx, dx, dt, nvector); }

  const double dx = 0.1;
  std::unique_ptr<StencilPrim> prim_ = std::make_unique<StencilPrim>("stencil_prim");
  std::unique_ptr<FaceState> low_ = std::make_unique<FaceState>("face_state_low");
  std::unique_ptr<FaceState> high_ = std::make_unique<FaceState>("face_state_high");
};

TEST_F(Plmde, AVelocityJumpOfMoreThanThreeSoundSpeedsMovesAllWavesWithTheFlow) {
  // Along x: rho = 1, p = 1 (c = sqrt(1.4)), u rising by `jump` per cell, u = 0.1 at cell 1.
  const double c = std::sqrt(gamma), dt = 0.01, lambda = dt / dx;
  for (double factor : {3.5, 2.5}) {
    const double jump = factor * c;
    fill([&](int i, int, int, int q) {
      return q == 2 ? 0.1 + jump * (i - 1) : (q == 3 || q == 4 ? 0.0 : 1.0);
    });
    trace(dt);
    const double u_low = (*low_)(1, 1, 1, 1, 2, 1), u_high = (*high_)(1, 1, 1, 1, 2, 1);
    if (factor > 3.0) {
      // All three waves move at u > 0: none reaches the low face, all reach the high face.
      EXPECT_EQ(u_low, 0.1);
      EXPECT_EQ((*low_)(1, 1, 1, 1, 1, 1), 1.0);
      EXPECT_EQ((*low_)(1, 1, 1, 1, 5, 1), 1.0);
      EXPECT_NEAR(u_high, 0.1 + 0.5 * (1.0 - 0.1 * lambda) * jump, 1e-13);
    } else {
      // The left-going acoustic wave reaches the low face.
      EXPECT_NE(u_low, 0.1);
      EXPECT_NE((*low_)(1, 1, 1, 1, 5, 1), 1.0);
    }
  }
}

TEST_F(Plmde, AtRestTheEntropyAndShearWavesReachOnlyTheLowFace) {
  // u = 0 on x faces, density and v rising along x, uniform pressure: the acoustic waves carry
  // nothing, the entropy-shear wave (speed 0) counts at the low face with weight -1/2.
  const double a = 0.02, b = 0.03;
  fill([&](int i, int, int, int q) {
    switch (q) {
      case 1:
        return 1.0 + a * i;
      case 3:
        return b * i;
      case 5:
        return 1.0;
      default:
        return 0.0;
    }
  });
  trace(0.01);
  for (int i = 0; i <= 3; ++i) {
    EXPECT_NEAR((*low_)(1, i, 1, 2, 1, 1), 1.0 + a * i - 0.5 * a, 1e-15);
    EXPECT_NEAR((*low_)(1, i, 1, 2, 3, 1), b * i - 0.5 * b, 1e-15);
    EXPECT_EQ((*high_)(1, i, 1, 2, 1, 1), 1.0 + a * i);
    EXPECT_EQ((*high_)(1, i, 1, 2, 3, 1), b * i);
    EXPECT_EQ((*low_)(1, i, 1, 2, 2, 1), 0.0);
    EXPECT_EQ((*low_)(1, i, 1, 2, 5, 1), 1.0);
  }
}

TEST_F(Plmde, WithoutSlopesBothFacesHoldTheCellState) {
  fill([](int, int, int, int q) { return 0.3 * q; });
  trace(0.05);
  for (int d = 1; d <= 3; ++d)
    for (int q = 1; q <= 5; ++q) {
      EXPECT_EQ((*low_)(7, 1, 2, 0, q, d), 0.3 * q);
      EXPECT_EQ((*high_)(7, 1, 2, 0, q, d), 0.3 * q);
    }
}

TEST_F(Plmde, SupersonicFlowPutsAllWavesOnTheHighFace) {
  // Everything varies along x, the flow moves at u = 3 > c. The low face sees no wave; for a
  // vanishing time step each wave counts with weight 1/2 at the high face, so that the high
  // face is the linear reconstruction q + slope/2.
  fill([](int i, int, int, int q) {
    switch (q) {
      case 1:
        return 1.0 + 0.01 * i;
      case 2:
        return 3.0 + 0.02 * i;
      case 3:
        return -0.1 + 0.015 * i;
      case 4:
        return 0.2 - 0.01 * i;
      default:
        return 1.0 + 0.03 * i;
    }
  });
  const double slope[6] = {0, 0.01, 0.02, 0.015, -0.01, 0.03};
  trace(0.0);
  for (int q = 1; q <= 5; ++q) {
    EXPECT_EQ((*low_)(2, 2, 1, 1, q, 1), (*prim_)(2, 2, 1, 1, q)) << "variable " << q;
    EXPECT_NEAR((*high_)(2, 2, 1, 1, q, 1), (*prim_)(2, 2, 1, 1, q) + 0.5 * slope[q], 1e-14)
        << "variable " << q;
  }
  // With a time step the low face still sees nothing, and the high face less than the full
  // half slope.
  trace(0.01);
  for (int q = 1; q <= 5; ++q) EXPECT_EQ((*low_)(2, 2, 1, 1, q, 1), (*prim_)(2, 2, 1, 1, q));
  EXPECT_LT((*high_)(2, 2, 1, 1, 1, 1), (*prim_)(2, 2, 1, 1, 1) + 0.5 * slope[1]);
}

TEST_F(Plmde, TransverseTermsAgreeWithTheMusclHancockSourceTerms) {
  // With variation along one direction only, the faces across the other two directions carry
  // just the transverse terms, which are the MUSCL-Hancock source terms of that direction.
  auto profile = [](int s, int q) {
    const double x = 0.3 * s + q;
    return q == 1 ? 1.0 + 0.2 * std::sin(x)
                  : (q == 5 ? 1.0 + 0.1 * std::cos(x) : 0.4 * std::sin(2 * x));
  };
  auto muscl_low_ptr = std::make_unique<FaceState>("muscl_low");
  auto muscl_high_ptr = std::make_unique<FaceState>("muscl_high");
  FaceState& muscl_low = *muscl_low_ptr;
  FaceState& muscl_high = *muscl_high_ptr;
  for (int along = 0; along < 3; ++along) {
    fill([&](int i, int j, int k, int q) {
      return profile(along == 0 ? i : (along == 1 ? j : k), q);
    });
    const double dt = 0.02;
    trace(dt);
    trace3d(*prim_, muscl_high, muscl_low, dx, dx, dx, dt, nvector);
    for (int d = 1; d <= 3; ++d) {
      if (d == along + 1) continue;
      for (int q = 1; q <= 5; ++q)
        for (int s = 0; s <= 3; ++s) {
          int c[3] = {1, 2, 1};
          c[along] = s;
          if (!cell_touches_grid_faces(c[0], c[1], c[2])) continue;
          // MUSCL puts q + source on both faces (no slope across).
          const double want =
              0.5 * (muscl_low(3, c[0], c[1], c[2], q, d) + muscl_high(3, c[0], c[1], c[2], q, d));
          EXPECT_NEAR((*low_)(3, c[0], c[1], c[2], q, d), want, 1e-14) << along << d << q << s;
          EXPECT_NEAR((*high_)(3, c[0], c[1], c[2], q, d), want, 1e-14) << along << d << q << s;
        }
    }
  }
}

TEST_F(Plmde, CornerDivergenceOfALinearVelocityField) {
  const double a = 0.7, b = -0.3, c = 1.1;
  fill([&](int i, int j, int k, int q) {
    return q == 2 ? a * i * dx : (q == 3 ? b * j * dx : (q == 4 ? c * k * dx : 1.0));
  });
  CornerDivergence div;
  cmpdivu(*prim_, div, dx, dx, dx, nvector);
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) EXPECT_NEAR(div(5, i, j, k), a + b + c, 1e-13);
}

TEST_F(Plmde, DiffusionActsOnlyUnderCompression) {
  difmag = 0.4;
  auto state_ptr = std::make_unique<StencilState>("stencil_state");
  StencilState& state = *state_ptr;
  // Density jump across the x faces between cells 1 and 2.
  for (int k = -1; k <= 4; ++k)
    for (int j = -1; j <= 4; ++j)
      for (int i = -1; i <= 4; ++i)
        for (int l = 1; l <= nvector; ++l)
          for (int v = 1; v <= 5; ++v) state(l, i, j, k, v) = v == 1 ? (i >= 2 ? 0.5 : 2.0) : 0.0;
  auto flux_ptr = std::make_unique<FaceFlux>("face_flux");
  FaceFlux& flux = *flux_ptr;
  const double dt = 0.01;
  for (double alpha : {0.5, -0.5}) {
    // Uniform expansion (alpha > 0) or compression along x.
    fill([&](int i, int, int, int q) { return q == 2 ? alpha * i * dx : 1.0; });
    CornerDivergence div;
    cmpdivu(*prim_, div, dx, dx, dx, nvector);
    flux.fill(1.0);
    consup(state, flux, div, dt, nvector);
    const double added = flux(4, 2, 1, 2, 1, 1) - 1.0;
    if (alpha > 0) {
      EXPECT_EQ(added, 0.0);
    } else {
      // Mass flows from the denser cell below the face into the lighter one above it.
      EXPECT_GT(added, 0.0);
      EXPECT_NEAR(added, dt * difmag * alpha * (0.5 - 2.0), 1e-15);
    }
    // Faces without a jump are unchanged, and so are the y and z faces.
    EXPECT_EQ(flux(4, 1, 1, 2, 1, 1), 1.0);
    EXPECT_EQ(flux(4, 3, 1, 2, 1, 1), 1.0);
    EXPECT_EQ(flux(4, 1, 2, 2, 1, 2), 1.0);
    EXPECT_EQ(flux(4, 1, 2, 2, 1, 3), 1.0);
  }
}

}  // namespace
}  // namespace orvane
