// Fluid boundary cells on a row of three base cells, a boundary region on either side of the
// box cell: mirror images of reflexive regions, continued layers of zero-gradient regions with
// and without the no-inflow clamp, imposed states, and the stop for a boundary grid that has
// no reference grid.
#include "hydro/boundary_hydro.hpp"

#include <gtest/gtest.h>

#include "amr/amr_commons.hpp"
#include "common/death.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "kernel_settings.hpp"

namespace orvane {
namespace {

// Base cells 1, 2, 3 along x (the box is cell 2); grid g sits under base cell g at level 1.
// Region 1 lies on the low x face (grid 1), region 2 on the high x face (grid 3).
class BoundaryHydro : public testing::Test {
 protected:
  void SetUp() override {
    use_kernel_defaults();
    verbose = false;
    no_inflow = false;
    nx = 3;
    ny = nz = 1;
    ncoarse = 3;
    ngridmax = 3;
    nlevelmax = 1;
    boxlen = 1.0;
    coarse_imin = coarse_imax = 1;
    coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
    has_boundaries = true;
    nboundary = 2;
    const std::int64_t ncell = ncoarse + 8 * ngridmax;
    son.allocate1({ncell}, "son");
    uold.allocate1({ncell, nvar}, "uold");
    xg.allocate1({ngridmax, 3}, "xg");
    nbor.allocate1({ngridmax, 6}, "nbor");
    bnd_grids.allocate1({MAXBOUND, nlevelmax}, "bnd_grids");
    bound_cons.allocate({1, 1}, {MAXBOUND, nvar}, "bound_cons", 0.0);
    for (int g = 1; g <= 3; ++g) {
      son(g) = g;
      xg(g, 1) = g - 0.5;
      xg(g, 2) = xg(g, 3) = 0.5;
      const int lo = g == 1 ? 3 : g - 1, hi = g == 3 ? 1 : g + 1;
      nbor(g, 1) = lo;
      nbor(g, 2) = hi;
      for (int d = 3; d <= 6; ++d) nbor(g, d) = g;
    }
    for (int ib = 1; ib <= 2; ++ib) {
      Communicator& list = bnd_grids(ib, 1);
      list.ngrid = 1;
      list.igrid.allocate1({1}, "igrid");
      list.igrid(1) = ib == 1 ? 1 : 3;
    }
    // Box cells: density 1 + ind, momenta (0.5, 0.2 ind, -0.1), energy 10 + ind.
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, 2);
      uold(c, 1) = 1.0 + ind;
      uold(c, 2) = ind % 2 == 1 ? 0.5 : -0.5;
      uold(c, 3) = 0.2 * ind;
      uold(c, 4) = -0.1;
      uold(c, 5) = 10.0 + ind;
    }
  }
  void TearDown() override {
    has_boundaries = false;
    nboundary = 0;
    no_inflow = false;
    nx = ny = nz = 1;
  }
  static double box(int ind, int v) { return uold(cell_index(ind, 2), v); }
  static double low(int ind, int v) { return uold(cell_index(ind, 1), v); }
  static double high(int ind, int v) { return uold(cell_index(ind, 3), v); }
  static double kinetic(double rho, double mx, double my, double mz) {
    return 0.5 * (mx * mx + my * my + mz * mz) / rho;
  }
};

TEST_F(BoundaryHydro, ReflexiveRegionsMirrorTheBoxAndReverseTheNormalMomentum) {
  bound_type(1) = 1;
  bound_type(2) = 2;
  make_boundary_hydro(1);
  for (int ind = 1; ind <= 8; ++ind) {
    const int mirror = ind % 2 == 1 ? ind + 1 : ind - 1;  // across the x face
    for (const auto& side : {&BoundaryHydro::low, &BoundaryHydro::high}) {
      EXPECT_EQ(side(ind, 1), box(mirror, 1));
      EXPECT_EQ(side(ind, 2), -box(mirror, 2));
      EXPECT_EQ(side(ind, 3), box(mirror, 3));
      EXPECT_EQ(side(ind, 4), box(mirror, 4));
      EXPECT_EQ(side(ind, 5), box(mirror, 5));
    }
  }
}

TEST_F(BoundaryHydro, ZeroGradientRegionsContinueTheNearestLayer) {
  bound_type(1) = 11;
  bound_type(2) = 12;
  for (bool clamp : {false, true}) {
    no_inflow = clamp;
    make_boundary_hydro(1);
    for (int ind = 1; ind <= 8; ++ind) {
      const int lo_ref = ind % 2 == 1 ? ind : ind - 1;  // the box's low-x layer
      const int hi_ref = ind % 2 == 1 ? ind + 1 : ind;  // its high-x layer
      // Low face: the layer moves at +0.5 (into the box): clamped to 0. High face: the layer
      // moves at -0.5 (into the box): clamped to 0.
      for (int side = 0; side < 2; ++side) {
        const int ref = side == 0 ? lo_ref : hi_ref;
        const double got[5] = {side == 0 ? low(ind, 1) : high(ind, 1), side == 0 ? low(ind, 2) : high(ind, 2),
                               side == 0 ? low(ind, 3) : high(ind, 3), side == 0 ? low(ind, 4) : high(ind, 4),
                               side == 0 ? low(ind, 5) : high(ind, 5)};
        const double r = box(ref, 1), mx = box(ref, 2), my = box(ref, 3), mz = box(ref, 4);
        EXPECT_EQ(got[0], r);
        EXPECT_EQ(got[2], my);
        EXPECT_EQ(got[3], mz);
        if (!clamp) {
          EXPECT_EQ(got[1], mx);
          EXPECT_NEAR(got[4], box(ref, 5), 1e-14);
        } else {
          EXPECT_EQ(got[1], 0.0) << "side " << side;
          EXPECT_NEAR(got[4], box(ref, 5) - kinetic(r, mx, 0, 0), 1e-14);
        }
      }
    }
  }
  // Momentum out of the box passes the clamp unchanged.
  no_inflow = true;
  for (int ind = 1; ind <= 8; ++ind) uold(cell_index(ind, 2), 2) = ind % 2 == 1 ? -0.5 : 0.5;
  make_boundary_hydro(1);
  EXPECT_EQ(low(1, 2), -0.5);
  EXPECT_EQ(high(2, 2), 0.5);
  EXPECT_NEAR(low(1, 5), box(1, 5), 1e-14);
}

TEST_F(BoundaryHydro, ImposedRegionsHoldTheirState) {
  bound_type(1) = 21;
  bound_type(2) = 22;
  for (int v = 1; v <= 5; ++v) {
    bound_cons(1, v) = 0.1 * v;
    bound_cons(2, v) = -0.3 * v;
  }
  make_boundary_hydro(1);
  for (int ind = 1; ind <= 8; ++ind)
    for (int v = 1; v <= 5; ++v) {
      EXPECT_EQ(low(ind, v), 0.1 * v);
      EXPECT_EQ(high(ind, v), -0.3 * v);
    }
}

TEST_F(BoundaryHydro, NothingWithoutBoundaries) {
  bound_type(1) = 21;
  bound_type(2) = 22;
  bound_cons(1, 1) = 5.0;
  has_boundaries = false;
  make_boundary_hydro(1);
  EXPECT_EQ(low(1, 1), 0.0);
}

TEST_F(BoundaryHydro, BoundaryGridWithoutReferenceStops) {
  bound_type(1) = 11;
  bound_type(2) = 12;
  son(2) = 0;  // the box cell has no child grid
  ORVANE_EXPECT_STOP(make_boundary_hydro(1),
                     "Error in make_boundary_hydro: boundary grid 1 of region 1 on level 1 has no "
                     "reference grid");
}

}  // namespace
}  // namespace orvane
