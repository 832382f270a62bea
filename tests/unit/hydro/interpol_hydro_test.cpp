// Prolongation of the fluid state: children of linear, uniform and extremal stencils for every
// slope choice, conservation of the interpolated variables over every interpol_var and
// interpol_type, and the stop for interpol_type 4 without interpol_var 2.
#include "hydro/interpol_hydro.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "common/death.hpp"
#include "hydro/hydro_parameters.hpp"
#include "kernel_settings.hpp"

namespace orvane {
namespace {

// Offsets of the stencil positions 0..6 from the father, in father widths.
constexpr int position_offset[7][3] = {{0, 0, 0},  {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                                       {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
double child_offset(int ind, int axis) { return (((ind - 1) >> (axis - 1)) & 1) - 0.5; }

// A conservative state per stencil position: value(slot, position offset, variable).
using Field = std::function<double(int, const int*, int)>;

struct Stencil {
  std::unique_ptr<FatherStencil> u1 = std::make_unique<FatherStencil>("u1");
  std::unique_ptr<ChildStates> u2 = std::make_unique<ChildStates>("u2");
  void fill(const Field& f, int n = nvector) {
    for (int i = 1; i <= n; ++i)
      for (int t = 0; t <= 6; ++t)
        for (int v = 1; v <= 5; ++v) (*u1)(i, t, v) = f(i, position_offset[t], v);
  }
  // Father values before the call.
  double father(int i, int v) const { return (*u1)(i, 0, v); }
  void run(int n = nvector) { interpol_hydro(*u1, *u2, n); }
  double child(int i, int ind, int v) const { return (*u2)(i, ind, v); }
};

class InterpolHydro : public testing::Test {
 protected:
  void SetUp() override {
    use_kernel_defaults();
    interpol_var = 0;
    interpol_type = 1;
  }
  void TearDown() override { SetUp(); }
  Stencil s;
};

// Every valid (interpol_var, interpol_type) pair, with the out-of-range type 7.
template <typename Run>
void for_each_setting(Run run) {
  for (int var : {0, 1, 2})
    for (int type : {0, 1, 2, 3, 4, 7}) {
      if (type == 4 && var != 2) continue;
      interpol_var = var;
      interpol_type = type;
      run("interpol_var " + std::to_string(var) + " interpol_type " + std::to_string(type));
    }
}

TEST_F(InterpolHydro, UniformStencilGivesTheFatherToEveryChild) {
  for_each_setting([&](const std::string& what) {
    s.fill([](int, const int*, int v) { return v == 5 ? 3.0 : 1.0 + 0.25 * v; });
    s.run();
    for (int i = 1; i <= nvector; ++i)
      for (int ind = 1; ind <= 8; ++ind)
        for (int v = 1; v <= 5; ++v) {
          const double expected = v == 5 ? 3.0 : 1.0 + 0.25 * v;
          ASSERT_NEAR(s.child(i, ind, v), expected, 1e-14) << what;
        }
  });
}

// Conservative variables linear with gradient g(axis) per father width; children are
// father + factor * g(axis) * offset along each axis.
struct SlopeCase {
  const char* name;
  double g[3];
  int type;
  double factor[3];  // child value = a0 + sum factor(d) * g(d) * 2 * offset(d)
};

TEST_F(InterpolHydro, LinearFieldsGiveTheSlopesOfEachLimiter) {
  const SlopeCase cases[] = {
      {"x only, minmod", {0.4, 0, 0}, 1, {0.25, 0, 0}},
      {"x only, limited central", {0.4, 0, 0}, 2, {0.25, 0, 0}},
      {"x only, central", {0.4, 0, 0}, 3, {0.25, 0, 0}},
      {"x only, injection", {0.4, 0, 0}, 0, {0, 0, 0}},
      {"x only, type 7", {0.4, 0, 0}, 7, {0, 0, 0}},
      {"all axes, central", {0.3, 0.3, 0.3}, 3, {0.25, 0.25, 0.25}},
      {"all axes, limited central", {0.3, 0.3, 0.3}, 2, {1.0 / 6, 1.0 / 6, 1.0 / 6}},
      {"all axes, minmod", {0.3, 0.3, 0.3}, 1, {0.25, 0.25, 0.25}},
  };
  for (const SlopeCase& c : cases) {
    interpol_type = c.type;
    s.fill([&](int i, const int* o, int v) {
      return 2.0 + 0.1 * i + v + c.g[0] * o[0] + c.g[1] * o[1] + c.g[2] * o[2];
    });
    s.run();
    for (int i = 1; i <= nvector; ++i)
      for (int ind = 1; ind <= 8; ++ind)
        for (int v = 1; v <= 5; ++v) {
          double expected = 2.0 + 0.1 * i + v;
          for (int d = 0; d < 3; ++d) expected += c.factor[d] * c.g[d] * 2.0 * child_offset(ind, d + 1);
          ASSERT_NEAR(s.child(i, ind, v), expected, 1e-13) << c.name << " child " << ind;
        }
  }
}

TEST_F(InterpolHydro, ExtremaAreFlattenedByTheLimiters) {
  // A local maximum: the lower neighbours 1 below the father, the upper ones 2 below.
  const Field maximum = [](int, const int* o, int) {
    double a = 5.0;
    for (int d = 0; d < 3; ++d) a -= o[d] < 0 ? 1.0 : o[d] > 0 ? 2.0 : 0.0;
    return a;
  };
  for (int type : {1, 2, 3}) {
    interpol_type = type;
    s.fill(maximum);
    s.run();
    // Minmod and limited central give the father; central slopes are -0.25 on every axis.
    for (int ind = 1; ind <= 8; ++ind) {
      double expected = 5.0;
      if (type == 3)
        for (int d = 1; d <= 3; ++d) expected -= 0.25 * child_offset(ind, d);
      EXPECT_NEAR(s.child(1, ind, 1), expected, 1e-14) << "type " << type;
    }
  }
  // Maximum along x only, with slopes along y and z: minmod drops the x slope alone, limited
  // central keeps the three central slopes scaled by one factor.
  const Field x_maximum = [](int, const int* o, int) {
    const double x = o[0] == 0 ? 0.0 : (o[0] < 0 ? -0.2 : -0.6);
    return 5.0 + x + 0.4 * o[1] + 0.4 * o[2];
  };
  interpol_type = 1;
  s.fill(x_maximum);
  s.run();
  for (int ind = 1; ind <= 8; ++ind)
    EXPECT_NEAR(s.child(1, ind, 1),
                5.0 + 0.2 * (child_offset(ind, 2) + child_offset(ind, 3)), 1e-14);
  interpol_type = 2;
  s.fill(x_maximum);
  s.run();
  // Central slopes (-0.1, 0.2, 0.2); corners reach 5.5 and 4.5, neighbours 5.4 and 4.4:
  // f_up = 0.4/0.5, f_low = 0.6/0.5 -> 1, factor 0.8.
  for (int ind = 1; ind <= 8; ++ind)
    EXPECT_NEAR(s.child(1, ind, 1),
                5.0 + 0.8 * (-0.1 * child_offset(ind, 1) + 0.2 * child_offset(ind, 2) +
                             0.2 * child_offset(ind, 3)),
                1e-14);
}

// A smooth state with all variables varying along all axes, slot by slot.
double smooth(int i, const int* o, int v) {
  const double x = 0.3 * o[0] + 0.07 * i, y = -0.2 * o[1], z = 0.25 * o[2];
  const double rho = 1.0 + 0.4 * std::sin(x + 2 * y) + 0.2 * z * z;
  const double vel[3] = {0.5 * std::cos(x - z), -0.3 + y * y, 0.2 * std::sin(3 * z + x)};
  const double p = 1.0 + 0.3 * std::cos(y + x * z);
  if (v == 1) return rho;
  if (v <= 4) return rho * vel[v - 2];
  return p / 0.4 + 0.5 * rho * (vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
}

TEST_F(InterpolHydro, ChildMeanEqualsTheFatherOfEachInterpolatedVariable) {
  for_each_setting([&](const std::string& what) {
    s.fill(smooth);
    double father[nvector + 1][6];
    for (int i = 1; i <= nvector; ++i)
      for (int v = 1; v <= 5; ++v) father[i][v] = s.father(i, v);
    s.run();
    // Conserved: mass and momentum always, total energy with interpol_var 0.
    const int conserved = interpol_var == 0 ? 5 : 4;
    for (int i = 1; i <= nvector; ++i)
      for (int v = 1; v <= conserved; ++v) {
        double mean = 0.0;
        for (int ind = 1; ind <= 8; ++ind) mean += s.child(i, ind, v);
        ASSERT_NEAR(mean / 8, father[i][v], 1e-14) << what << " variable " << v;
      }
    if (interpol_var == 1 && interpol_type != 0 && interpol_type != 7) {
      // Kinetic energy follows each child's own motion: the mean total energy moves.
      double mean = 0.0;
      for (int ind = 1; ind <= 8; ++ind) mean += s.child(1, ind, 5);
      EXPECT_GT(std::abs(mean / 8 - father[1][5]), 1e-8) << what;
    }
  });
}

TEST_F(InterpolHydro, MixedSlopesOfType4) {
  interpol_var = 2;
  interpol_type = 4;
  // Density and velocities linear with equal gradients on all axes, constant pressure.
  const double g = 0.3, gv = 0.2;
  s.fill([&](int, const int* o, int v) {
    const double rho = 2.0 + g * (o[0] + o[1] + o[2]);
    const double u = 1.0 + gv * (o[0] + o[1] + o[2]);
    if (v == 1) return rho;
    if (v <= 4) return rho * u;
    return 1.0 / 0.4 + 0.5 * rho * 3 * u * u;
  });
  s.run();
  for (int ind = 1; ind <= 8; ++ind) {
    double limited = 2.0, central = 1.0;
    for (int d = 1; d <= 3; ++d) {
      limited += g / 3 * child_offset(ind, d);   // limited central: g/6 per half offset
      central += gv / 2 * child_offset(ind, d);  // central: g/4 per half offset
    }
    EXPECT_NEAR(s.child(1, ind, 1), limited, 1e-14) << ind;
    // Momentum = interpolated velocity times density, less the common correction.
    double mean_m = 0.0;
    for (int k = 1; k <= 8; ++k) mean_m += s.child(1, k, 2);
    EXPECT_NEAR(mean_m / 8, 2.0, 1e-14);
    const double uncorrected = central * limited;
    double mean_unc = 0.0;
    for (int k = 1; k <= 8; ++k) {
      double l = 2.0, c = 1.0;
      for (int d = 1; d <= 3; ++d) {
        l += g / 3 * child_offset(k, d);
        c += gv / 2 * child_offset(k, d);
      }
      mean_unc += l * c;
    }
    EXPECT_NEAR(s.child(1, ind, 2), uncorrected - (mean_unc / 8 - 2.0), 1e-14) << ind;
  }
}

TEST_F(InterpolHydro, DensitiesBelowTheFloorDivideBySmallr) {
  interpol_var = 2;
  interpol_type = 0;
  smallr = 1e-3;
  // Zero density with momentum 1e-4: velocity 0.1 through the floor, kinetic energy 5e-6.
  s.fill([](int, const int*, int v) { return v == 1 ? 0.0 : v == 2 ? 1e-4 : v == 5 ? 1.0 : 0.0; });
  s.run(1);
  for (int ind = 1; ind <= 8; ++ind) {
    EXPECT_DOUBLE_EQ(s.child(1, ind, 1), 0.0);
    // Momentum: 0.1 * 0 from the child, then the father's rho * v = 0 restored: 0.
    EXPECT_NEAR(s.child(1, ind, 2), 0.0, 1e-18);
    EXPECT_NEAR(s.child(1, ind, 5), 1.0 - 5e-6, 1e-15);
  }
}

TEST_F(InterpolHydro, Type4WithoutVelocitiesStops) {
  for (int var : {0, 1}) {
    interpol_var = var;
    interpol_type = 4;
    ORVANE_EXPECT_STOP(s.run(0), "interpol_type=4 is designed for interpol_var=2");
    ORVANE_EXPECT_STOP(s.run(5), "interpol_type=4 is designed for interpol_var=2");
  }
}

}  // namespace
}  // namespace orvane
