// The Courant step of lists of cells: gas at rest, moving gas, acceleration, the conservation
// sums, and the stop on bad cells with `debug`.
#include "hydro/courant.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "hydro/hydro_parameters.hpp"
#include "kernel_settings.hpp"

namespace orvane {
namespace {

class Courant : public testing::Test {
 protected:
  void SetUp() override {
    use_kernel_defaults();
    state.fill(0.0);
    accel.fill(0.0);
  }
  void TearDown() override { use_kernel_defaults(); }

  void set(int k, double rho, double u, double v, double w, double p) {
    state(k, 1) = rho;
    state(k, 2) = rho * u;
    state(k, 3) = rho * v;
    state(k, 4) = rho * w;
    state(k, 5) = p / (gamma - 1.0) + 0.5 * rho * (u * u + v * v + w * w);
  }

  CellState state;
  CellAccel accel;
  const double dx = 0.01;
};

TEST_F(Courant, GasAtRest) {
  const double rho = 2.0, p = 3.0;
  set(1, rho, 0.0, 0.0, 0.0, p);
  const double c = 3.0 * std::sqrt(gamma * p / rho);
  const double dt = cmpdt(state, accel, dx, 1);
  // Without acceleration the gravity ratio takes its floor 1e-4: the step lies within a
  // relative 5e-5 courant_factor below courant_factor dx / c.
  const double bound = courant_factor * dx / c;
  EXPECT_LE(dt, bound);
  EXPECT_GE(dt, bound * (1.0 - 5e-5 * courant_factor));
  EXPECT_LT(dt, bound * (1.0 - 2e-5 * courant_factor));
  // The list now holds density, velocity and internal energy per volume.
  EXPECT_EQ(state(1, 1), rho);
  EXPECT_EQ(state(1, 2), 0.0);
  EXPECT_DOUBLE_EQ(state(1, 5), p / (gamma - 1.0));
}

TEST_F(Courant, MovingGasAddsTheVelocityOfEveryDirection) {
  const double rho = 0.5, p = 0.2, u = 1.0, v = -2.0, w = 0.5;
  set(1, rho, u, v, w, p);
  const double c = 3.0 * std::sqrt(gamma * p / rho) + std::abs(u) + std::abs(v) + std::abs(w);
  const double dt = cmpdt(state, accel, dx, 1);
  EXPECT_NEAR(dt, courant_factor * dx / c, 5e-5 * courant_factor * dt);
  EXPECT_DOUBLE_EQ(state(1, 3), v);
  EXPECT_DOUBLE_EQ(state(1, 5), p / (gamma - 1.0));
}

TEST_F(Courant, AccelerationShortensTheStep) {
  const double rho = 1.0, p = 1.0;
  const double c = 3.0 * std::sqrt(gamma * p / rho);
  for (double g : {1.0, 100.0, 1e8}) {
    set(1, rho, 0.0, 0.0, 0.0, p);
    accel(1, 1) = g;
    accel(1, 2) = 0.0;
    const double dt = cmpdt(state, accel, dx, 1);
    const double r = std::max(1e-4, dx * g / (c * c));
    EXPECT_NEAR(dt, (dx / c) * (std::sqrt(1.0 + 2.0 * courant_factor * r) - 1.0) / r, 1e-15 * dt);
    EXPECT_LT(dt, courant_factor * dx / c);
    // The components count by their sizes, whatever their signs and directions.
    set(1, rho, 0.0, 0.0, 0.0, p);
    accel(1, 1) = -0.25 * g;
    accel(1, 2) = 0.75 * g;
    EXPECT_DOUBLE_EQ(cmpdt(state, accel, dx, 1), dt);
  }
  // A strong acceleration tends to the free-fall step sqrt(2 courant_factor dx / g).
  set(1, rho, 0.0, 0.0, 0.0, p);
  accel(1, 1) = 1e8;
  accel(1, 2) = 0.0;
  const double dt = cmpdt(state, accel, dx, 1);
  EXPECT_NEAR(dt, std::sqrt(2.0 * courant_factor * dx / 1e8), 0.01 * dt);
}

TEST_F(Courant, TheStepOfAListIsItsSmallest) {
  // A list without acceleration, and lists whose first cell (cold, at rest) has a tiny or a
  // strong one: the whole list then takes the accelerated form, which must give the
  // unaccelerated cells the same bits as a list of their own.
  for (const double g : {0.0, 1e-6, 10.0}) {
    SCOPED_TRACE(g);
    accel.fill(0.0);
    accel(1, 1) = g;
    double smallest = 1e30;
    for (int k = 1; k <= nvector; ++k) {
      CellState one;
      CellAccel own;
      own.fill(0.0);
      own(1, 1) = accel(k, 1);
      const double rho = 1.0 + 0.1 * k, u = k == 1 ? 0.0 : std::sin(k);
      const double p = k == 1 ? 1e-3 : 0.5 + 0.05 * ((k * 7) % 11);
      set(k, rho, u, 0.0, 0.0, p);
      for (int v = 1; v <= 5; ++v) one(1, v) = state(k, v);
      smallest = std::min(smallest, cmpdt(one, own, dx, 1));
    }
    EXPECT_EQ(cmpdt(state, accel, dx, nvector), smallest);
  }
}

TEST_F(Courant, NegativeInternalEnergyPassesWithoutDebug) {
  // Total energy below the kinetic energy: the pressure floor takes over in the wave speed.
  state(1, 1) = 1.0;
  state(1, 2) = 2.0;
  state(1, 5) = 1.0;
  const double dt = cmpdt(state, accel, dx, 1);
  const double c = 3.0 * smallc + 2.0;
  EXPECT_NEAR(dt, courant_factor * dx / c, 5e-5 * courant_factor * dt);
}

TEST_F(Courant, WithDebugABadCellStopsTheRun) {
  debug = true;
  set(1, 1.0, 0.0, 0.0, 0.0, 1.0);
  state(2, 1) = 2.0;
  state(2, 2) = 4.0;
  state(2, 5) = 1.0;  // e = 1 - 0.5 * 2 * 4 = -3
  ORVANE_EXPECT_STOP(
      cmpdt(state, accel, dx, 2),
      "^ stop in cmpdt\n dx   = .*1\\.0*E-0?02\n ncell= +2\n rho  = .*2\\.0*E\\+0?00\n"
      " P    = .*-3\\.0*E\\+0?00\n vel  = .*2\\.0*E\\+0?00 .*0\\.0*E\\+0?00 .*0\\.0*E\\+0?00\n$");
  // A density at the floor is refused as well.
  set(2, 1e-11, 0.0, 0.0, 0.0, 1.0);
  ORVANE_EXPECT_STOP(cmpdt(state, accel, dx, 2), "stop in cmpdt");
  // Good cells pass.
  set(2, 1.0, 0.1, 0.0, 0.0, 1.0);
  EXPECT_GT(cmpdt(state, accel, dx, 2), 0.0);
}

TEST_F(Courant, CellListsAddTheirSumsAndLowerTheStep) {
  CourantSums sums;
  const double vol = dx * dx * dx;
  set(1, 2.0, 1.0, 0.0, 0.0, 0.4);
  set(2, 1.0, 0.0, -3.0, 0.0, 0.4);
  const double e1 = state(1, 5), e2 = state(2, 5);
  CellState copy = state;
  const double dt = cmpdt(copy, accel, dx, 2);
  courant_cells(state, accel, dx, 2, sums);
  EXPECT_DOUBLE_EQ(sums.mass, 3.0 * vol);
  EXPECT_DOUBLE_EQ(sums.energy, (e1 + e2) * vol);
  EXPECT_DOUBLE_EQ(sums.internal_energy, 2.0 * 0.4 / (gamma - 1.0) * vol);
  EXPECT_EQ(sums.dt, dt);
  // An empty list changes nothing; a second list only lowers the step.
  courant_cells(state, accel, dx, 0, sums);
  EXPECT_EQ(sums.dt, dt);
  set(1, 1.0, 0.0, 0.0, 0.0, 100.0);
  courant_cells(state, accel, dx, 1, sums);
  EXPECT_LT(sums.dt, dt);
  EXPECT_DOUBLE_EQ(sums.mass, 4.0 * vol);
}

}  // namespace
}  // namespace orvane
