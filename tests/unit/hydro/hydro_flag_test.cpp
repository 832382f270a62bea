// Fluid refinement criteria on single batches: the relative jumps of density, pressure and
// velocity with their strict thresholds and floors, and the Jeans criteria, plain and with the
// collapse temperature floor, around their thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace orvane {
namespace {

struct Prim {
  double d, u, v, w, p;
};

void put(BatchStates& s, int i, const Prim& q) {
  s(i, 1) = q.d;
  s(i, 2) = q.d * q.u;
  s(i, 3) = q.d * q.v;
  s(i, 4) = q.d * q.w;
  s(i, 5) = 0.5 * q.d * (q.u * q.u + q.v * q.v + q.w * q.w) + q.p / (gamma - 1.0);
}

class FluidCriteria : public ::testing::Test {
 protected:
  void SetUp() override {
    refine_params_defaults();
    hydro_params_defaults();
    cosmo = false;
    aexp = 1.0;
  }
};

TEST_F(FluidCriteria, GradientJumpsAndTheirThresholds) {
  const double c1 = 1.0 / 1.4;  // pressure of unit sound speed at unit density
  struct Case {
    const char* what;
    double grad_d, grad_p, grad_u, floor;
    Prim m, c, p;
    int ok_in, ok_out;
  };
  const Case cases[] = {
      {"density 1, 1, 3: jump 1 above 0.99", 0.99, -1, -1, 1e-10, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {3, 0, 0, 0, 1}, 0, 1},
      {"density 1, 1, 3: jump 1 equal to the threshold", 1.0, -1, -1, 1e-10, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {3, 0, 0, 0, 1}, 0, 0},
      {"density 3, 1, 1: the minus side counts too", 0.99, -1, -1, 1e-10, {3, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, 0, 1},
      {"a large floor keeps the jump small", 0.49, -1, -1, 4.0, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {3, 0, 0, 0, 1}, 0, 1},
      {"a large floor keeps the jump small (0.5 not above 0.5)", 0.5, -1, -1, 4.0, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {3, 0, 0, 0, 1}, 0, 0},
      {"pressure 1, 2, 2: jump 2/3", -1, 0.66, -1, 1e-10, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 2}, {1, 0, 0, 0, 2}, 0, 1},
      {"pressure 1, 2, 2 under 0.67", -1, 0.67, -1, 1e-10, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 2}, {1, 0, 0, 0, 2}, 0, 0},
      {"density criterion blind to a pressure jump", 0.1, -1, -1, 1e-10, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 2}, {1, 0, 0, 0, 9}, 0, 0},
      {"x velocity 0, 0, 1 with unit sound speed: jump 2/3", -1, -1, 0.66, 1e-10, {1, 0, 0, 0, c1}, {1, 0, 0, 0, c1}, {1, 1, 0, 0, c1}, 0, 1},
      {"x velocity jump under 0.67", -1, -1, 0.67, 1e-10, {1, 0, 0, 0, c1}, {1, 0, 0, 0, c1}, {1, 1, 0, 0, c1}, 0, 0},
      {"z velocity counts as well", -1, -1, 0.66, 1e-10, {1, 0, 0, -1, c1}, {1, 0, 0, 0, c1}, {1, 0, 0, 0, c1}, 0, 1},
      {"every criterion off: steep jumps flag nothing", -1, -1, -1, 1e-10, {1, 0, 0, 0, 1}, {9, 5, 0, 0, 9}, {1, 0, 0, 0, 1}, 0, 0},
      {"a flag already set stays set", 0.99, -1, -1, 1e-10, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, 1, 1},
  };
  BatchStates m, c, p;
  BatchVector<std::int32_t> ok;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    err_grad_d = k.grad_d;
    err_grad_p = k.grad_p;
    err_grad_u = k.grad_u;
    floor_d = floor_p = floor_u = k.floor;
    // The same three states in rows 1 and 3; row 2 uniform, never flagged.
    for (int i = 1; i <= 3; ++i) {
      put(m, i, i == 2 ? k.c : k.m);
      put(c, i, k.c);
      put(p, i, i == 2 ? k.c : k.p);
      ok(i) = i == 2 ? 0 : k.ok_in;
    }
    hydro_refine(m, c, p, ok, 3);
    EXPECT_EQ(ok(1), k.ok_out);
    EXPECT_EQ(ok(2), 0);
    EXPECT_EQ(ok(3), k.ok_out);
  }
}

// One cell (index 1) of level 2 in a box of side 1 with one base cell: cells of size 1/4.
class JeansCriteria : public FluidCriteria {
 protected:
  void SetUp() override {
    FluidCriteria::SetUp();
    boxlen = 1.0;
    coarse_imin = coarse_imax = 0;
    uold.allocate1({4, 5}, "uold");
    cell(1) = 1;
  }
  void TearDown() override { uold.deallocate(); }
  // Cell 1 at rest with density d and pressure p.
  void set_cell(double d, double p) {
    uold(1, 1) = d;
    uold(1, 2) = uold(1, 3) = uold(1, 4) = 0.0;
    uold(1, 5) = p / (gamma - 1.0);
  }
  // The Jeans number (cells of level 2 per Jeans length) at which the criterion switches for
  // sound speed squared c2 and density d.
  double critical_number(double c2, double d, double g = 1.0) const {
    return std::sqrt(3.14159265 * c2 / (g * d)) / 0.25;
  }
  int flagged(bool collapse, double number) {
    jeans_refine(2) = number;
    BatchVector<std::int32_t> ok;
    ok(1) = 0;
    if (collapse)
      collapse_jeans_length_refine(cell, ok, 1, 2);
    else
      jeans_length_refine(cell, ok, 1, 2);
    return ok(1);
  }
  // Flags just above the critical number, not just below it.
  void expect_switch_at(bool collapse, double critical) {
    EXPECT_EQ(flagged(collapse, critical * (1.0 + 1e-9)), 1) << critical;
    EXPECT_EQ(flagged(collapse, critical * (1.0 - 1e-9)), 0) << critical;
  }
  BatchVector<std::int32_t> cell;
};

TEST_F(JeansCriteria, PlainCriterionUsesPressureOverDensity) {
  set_cell(2.0, 3.0);
  expect_switch_at(false, critical_number(1.5, 2.0));
  // Moving gas: only the internal energy counts.
  uold(1, 2) = 2.0 * 5.0;
  uold(1, 5) += 0.5 * 2.0 * 25.0;
  expect_switch_at(false, critical_number(1.5, 2.0));
  // The sound-speed floor.
  smallc = 10.0;
  expect_switch_at(false, critical_number(100.0, 2.0));
  smallc = 1e-10;
  // Comoving runs: G = aexp * omega_m * 3 / (8 pi).
  cosmo = true;
  aexp = 0.5;
  omega_m = 0.3;
  expect_switch_at(false, critical_number(1.5, 2.0, 0.5 * 0.3 * 0.11936620745531729));
}

TEST_F(JeansCriteria, CollapseCriterionFloorsTheTemperatureAtLowDensity) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  mu_gas = 1.0;
  const double rho_low = collapse_jeans_rho_low / scale_d, rho_high = collapse_jeans_rho_high / scale_d;
  const double c2_floor = collapse_jeans_tfloor * gamma / mu_gas * 83144629.5449851 / (scale_v * scale_v);
  // A gas ten times warmer than the floor: the adiabatic c^2 = gamma p / rho is 10 c2_floor.
  struct Case {
    const char* what;
    double d;
    double c2_used_over_floor;  // c^2 of the test in units of c2_floor
  };
  const double mid = std::sqrt(rho_low * rho_high);  // halfway in log density
  const Case cases[] = {
      {"below the low density: the floor", 0.1 * rho_low, 1.0},
      {"at the low density exactly: the floor", rho_low, 1.0},
      {"halfway: the geometric mean of floor and real", mid, std::sqrt(10.0)},
      {"at the high density exactly: the real temperature", rho_high, 10.0},
      {"above: the real temperature", 10.0 * rho_high, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_cell(c.d, 10.0 * c2_floor * c.d / gamma);
    const double critical = critical_number(c.c2_used_over_floor * c2_floor, c.d);
    EXPECT_EQ(flagged(true, critical * (1.0 + 1e-6)), 1);
    EXPECT_EQ(flagged(true, critical * (1.0 - 1e-6)), 0);
  }
  // A gas colder than the floor keeps its own temperature everywhere.
  set_cell(0.1 * rho_low, 0.5 * c2_floor * 0.1 * rho_low / gamma);
  expect_switch_at(true, critical_number(0.5 * c2_floor, 0.1 * rho_low));
  // Above the high density the collapse criterion takes gamma p / rho, the plain one p / rho.
  set_cell(10.0 * rho_high, 10.0 * c2_floor * 10.0 * rho_high / gamma);
  const double plain = critical_number(10.0 * c2_floor / gamma, 10.0 * rho_high);
  EXPECT_EQ(flagged(false, plain * (1.0 + 1e-9)), 1);
  EXPECT_EQ(flagged(true, plain * (1.0 + 1e-9)), 0);
}

}  // namespace
}  // namespace orvane
