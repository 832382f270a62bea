// Restriction of the fluid state on a two-grid tree: means of the children with the density
// floor, the energy rebuilt from internal energies, the optional arrays, the early returns, and
// prolongation followed by restriction giving the father back for every interpol_var and
// interpol_type.
#include "hydro/upload_fine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "amr/amr_commons.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/interpol_hydro.hpp"
#include "kernel_settings.hpp"
#include "starformation/sf_parameters.hpp"

namespace orvane {
namespace {

// One base cell holding grid 1 (level 1), whose first cell holds grid 2 (level 2).
class UploadFine : public testing::Test {
 protected:
  static void default_settings() {
    use_kernel_defaults();
    interpol_var = 0;
    interpol_type = 1;
    momentum_feedback = 0;
    strict_equilibrium = 0;
    verbose = false;
  }
  void SetUp() override {
    default_settings();
    ncoarse = 1;
    ngridmax = 2;
    nlevelmax = 3;
    const std::int64_t ncell = ncoarse + 8 * ngridmax;
    son.allocate1({ncell}, "son");
    uold.allocate1({ncell, nvar}, "uold");
    son(1) = 1;
    son(cell_index(1, 1)) = 2;
    level_stats.allocate1({10, nlevelmax}, "level_stats");
    level_stats(1, 1) = 1;
    level_stats(1, 2) = 1;
    active.allocate1({nlevelmax}, "active");
    active(1).ngrid = 1;
    active(1).igrid.allocate1({1}, "igrid");
    active(1).igrid(1) = 1;
    for (std::int64_t c = 1; c <= ncell; ++c)
      for (int v = 1; v <= nvar; ++v) uold(c, v) = -7.0;  // marks cells not written
  }
  void TearDown() override { default_settings(); }
  static std::int32_t father_cell() { return cell_index(1, 1); }
  static std::int32_t child(int j) { return cell_index(j, 2); }
  void set_child(int j, double rho, double mx, double my, double mz, double e) {
    const double q[5] = {rho, mx, my, mz, e};
    for (int v = 1; v <= 5; ++v) uold(child(j), v) = q[v - 1];
  }
  void upload() {
    BatchVector<std::int32_t> cells;
    cells(1) = father_cell();
    upl(cells, 1);
  }
};

TEST_F(UploadFine, EqualChildrenGiveTheirStateForEveryInterpolVar) {
  for (int var : {0, 1, 2, 5}) {
    interpol_var = var;
    for (int j = 1; j <= 8; ++j) set_child(j, 1.3, 0.2, -0.4, 0.1, 2.5);
    upload();
    const double expected[5] = {1.3, 0.2, -0.4, 0.1, 2.5};
    for (int v = 1; v <= 5; ++v)
      EXPECT_NEAR(uold(father_cell(), v), expected[v - 1], 1e-15) << "interpol_var " << var;
  }
}

TEST_F(UploadFine, ChildBelowTheFloorCountsAsSmallr) {
  smallr = 1e-3;
  for (int j = 1; j <= 8; ++j) set_child(j, j == 3 ? 0.0 : 1.0, 0.0, 0.0, 0.0, 1.0);
  uold(child(5), 2) = 0.8;
  upload();
  EXPECT_DOUBLE_EQ(uold(father_cell(), 1), 0.125 * (7.0 + 1e-3));
  EXPECT_DOUBLE_EQ(uold(father_cell(), 2), 0.1);  // momentum enters unchanged
}

TEST_F(UploadFine, OpposedMotionsKeepOnlyInternalEnergyWithInterpolVar1) {
  // Four children moving at +v, four at -v, equal densities: internal energy 2, kinetic 0.5.
  for (int var : {0, 1}) {
    interpol_var = var;
    for (int j = 1; j <= 8; ++j) set_child(j, 1.0, j <= 4 ? 1.0 : -1.0, 0.0, 0.0, 2.5);
    upload();
    EXPECT_NEAR(uold(father_cell(), 2), 0.0, 1e-16);
    EXPECT_NEAR(uold(father_cell(), 5), var == 1 ? 2.0 : 2.5, 1e-15) << "interpol_var " << var;
  }
}

TEST_F(UploadFine, OptionalArraysAreAveragedUnderTheirSwitches) {
  const std::int64_t ncell = ncoarse + 8 * ngridmax;
  fb_momentum_old.allocate1({ncell}, "fb_momentum_old");
  equilibrium_density.allocate1({ncell}, "equilibrium_density");
  equilibrium_pressure.allocate1({ncell}, "equilibrium_pressure");
  for (int j = 1; j <= 8; ++j) {
    set_child(j, 1.0, 0.0, 0.0, 0.0, 1.0);
    fb_momentum_old(child(j)) = j;
    equilibrium_density(child(j)) = 2.0 * j;
    equilibrium_pressure(child(j)) = 3.0 * j;
  }
  upload();
  EXPECT_EQ(fb_momentum_old(father_cell()), 0.0);
  EXPECT_EQ(equilibrium_density(father_cell()), 0.0);
  momentum_feedback = 1;
  strict_equilibrium = 1;
  upload();
  EXPECT_DOUBLE_EQ(fb_momentum_old(father_cell()), 4.5);
  EXPECT_DOUBLE_EQ(equilibrium_density(father_cell()), 9.0);
  EXPECT_DOUBLE_EQ(equilibrium_pressure(father_cell()), 13.5);
  fb_momentum_old.deallocate();
  equilibrium_density.deallocate();
  equilibrium_pressure.deallocate();
}

TEST_F(UploadFine, LevelRoutineWritesRefinedOwnCellsOnly) {
  for (int j = 1; j <= 8; ++j) set_child(j, 2.0, 0.0, 0.0, 0.0, 1.0);
  upload_fine(3);  // the finest level: nothing
  EXPECT_EQ(uold(father_cell(), 1), -7.0);
  level_stats(1, 1) = 0;  // empty everywhere: nothing
  upload_fine(1);
  EXPECT_EQ(uold(father_cell(), 1), -7.0);
  level_stats(1, 1) = 1;
  upload_fine(1);
  EXPECT_DOUBLE_EQ(uold(father_cell(), 1), 2.0);
  for (int ind = 2; ind <= 8; ++ind) EXPECT_EQ(uold(cell_index(ind, 1), 1), -7.0);  // leaves
  EXPECT_EQ(uold(1, 1), -7.0);  // the base cell belongs to level 0
}

// Prolongation of a smooth stencil into the children, then restriction: the father comes back
// (all five variables: with interpol_var 1 or 2 the mean internal energy and the mean momentum
// are the father's, so is the rebuilt total energy).
TEST_F(UploadFine, RestrictionOfProlongatedChildrenGivesTheFather) {
  auto fill = [](FatherStencil& u1) {
    const int off[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int t = 0; t <= 6; ++t) {
      const double x = 0.3 * off[t][0], y = -0.25 * off[t][1], z = 0.2 * off[t][2];
      const double rho = 1.0 + 0.3 * std::sin(1 + x + y) + 0.1 * z;
      const double u = 0.4 + x - z, v = -0.2 + y * y + x, w = 0.3 * z - y;
      const double p = 1.0 + 0.2 * std::cos(x - y + z);
      u1(1, t, 1) = rho;
      u1(1, t, 2) = rho * u;
      u1(1, t, 3) = rho * v;
      u1(1, t, 4) = rho * w;
      u1(1, t, 5) = p / (gamma - 1) + 0.5 * rho * (u * u + v * v + w * w);
    }
  };
  auto u1 = std::make_unique<FatherStencil>("u1");
  auto u2 = std::make_unique<ChildStates>("u2");
  for (int var : {0, 1, 2})
    for (int type : {0, 1, 2, 3, 4, 7}) {
      if (type == 4 && var != 2) continue;
      interpol_var = var;
      interpol_type = type;
      fill(*u1);
      double father[6];
      for (int v = 1; v <= 5; ++v) father[v] = (*u1)(1, 0, v);
      interpol_hydro(*u1, *u2, 1);
      for (int j = 1; j <= 8; ++j)
        for (int v = 1; v <= 5; ++v) uold(child(j), v) = (*u2)(1, j, v);
      upload();
      for (int v = 1; v <= 5; ++v)
        EXPECT_NEAR(uold(father_cell(), v), father[v], 2e-15 * std::max(1.0, std::abs(father[v])))
            << "interpol_var " << var << " interpol_type " << type << " variable " << v;
    }
}

}  // namespace
}  // namespace orvane
