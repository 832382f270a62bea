// processes: 1
// Gravity acting on the gas of a refined mesh: the kicks around the Poisson solve, the source
// term of the fluid update, the acceleration in the Courant step and the free-fall limit of the
// level time step, each against its closed form.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/courant_fine.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "hydro/synchro_hydro_fine.hpp"
#include "pm/newdt_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane::test {
namespace {

// Moving gas of varying density and an acceleration varying from cell to cell.
void fill(const double* x, double u[5], double g[3]) {
  // The density stays between 0.5 and 1.5, so dividing by it needs no floor in the checks that
  // start from this state.
  const double rho = 1.0 + 0.5 * std::sin(6.0 * x[0] + 2.0 * x[1]);
  const double v[3] = {0.3 * std::cos(5.0 * x[2]), -0.2, 0.4 * x[0]};
  u[0] = rho;
  for (int d = 0; d < 3; ++d) u[d + 1] = rho * v[d];
  // Total energy is a thermal part of 2.0 plus the kinetic part, so the internal energy starts at
  // 2.0 everywhere while momentum and force vary.
  u[4] = 2.0 + 0.5 * rho * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  g[0] = 1.5 * std::sin(3.0 * x[1]);
  g[1] = -0.7;
  g[2] = 0.9 * x[2] - 0.2;
}

// Fixture that builds a refined mesh and puts the state of fill() on it. The solver switches and
// parameters are globals, so TearDown has to put them back for the next test.
class GasGravity : public testing::Test {
 protected:
  void SetUp() override {
    set_threads(2);
    set_mesh_params(3, 5, 3000);
    build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.1));
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    hydro = poisson = true;
    hydro_params_defaults();
    poisson_params_defaults();
    init_hydro();
    init_poisson();
    for (int l = 1; l <= nlevelmax; ++l)
      for_level_cells(l, false, [](std::int32_t c) {
        int level;
        double x[3], u[5], g[3];
        cell_geometry(c, level, x);
        fill(x, u, g);
        // Both arrays get the same state: the kicks of synchro_hydro_fine are checked on uold, the
        // source term on unew.
        for (int v = 1; v <= 5; ++v) uold(c, v) = unew(c, v) = u[v - 1];
        for (int d = 1; d <= 3; ++d) force(c, d) = g[d - 1];
      });
  }
  void TearDown() override {
    release_poisson();
    deallocate_amr();
    hydro = poisson = false;
    strict_equilibrium = 0;
    hydro_params_defaults();
    poisson_params_defaults();
  }
  // The state of every cell held here, level by level.
  static std::vector<double> states(FArray<double, 2>& u) {
    // Five values per cell in the visiting order of for_level_cells. Two snapshots can be compared
    // index by index only while the mesh stays the same, and a test that walks one must loop over
    // the levels in this same order.
    std::vector<double> all;
    for (int l = 1; l <= nlevelmax; ++l)
      for_level_cells(l, false, [&](std::int32_t c) {
        for (int v = 1; v <= 5; ++v) all.push_back(u(c, v));
      });
    return all;
  }
  static void each_cell(const std::function<void(std::int32_t)>& visit) {
    // Starts at levelmin, like kick_all, whereas states() also takes in the coarser levels that
    // must stay untouched.
    for (int l = levelmin; l <= nlevelmax; ++l) for_level_cells(l, true, visit);
  }
  static void kick_all(double dt) {
    for (int l = levelmin; l <= nlevelmax; ++l) synchro_hydro_fine(l, dt);
  }
};

double internal_energy(FArray<double, 2>& u, std::int32_t c) {
  // The density is floored at smallr before dividing, so nearly empty cells give a finite kinetic
  // energy.
  const double d = std::max(u(c, 1), smallr);
  return u(c, 5) - 0.5 * (u(c, 2) * u(c, 2) + u(c, 3) * u(c, 3) + u(c, 4) * u(c, 4)) / d;
}

TEST_F(GasGravity, KickMovesMomentaAndKeepsInternalEnergy) {
  const std::vector<double> before = states(uold);
  const double dt = 0.37;
  kick_all(dt);
  std::size_t k = 0;
  long wrong = 0;
  for (int l = 1; l <= nlevelmax; ++l)
    for_level_cells(l, false, [&](std::int32_t c) {
      const double* old = &before[k];
      // Advances for every cell, kicked or not, to stay in step with the snapshot.
      k += 5;
      const bool kicked = l >= levelmin;  // only the levels asked for
      wrong += uold(c, 1) != old[0];
      for (int d = 1; d <= 3; ++d) {
        // The momentum gains dt * density * acceleration. For density 1 and the y acceleration of
        // -0.7, dt = 0.37 changes it by -0.259.
        const double want = kicked ? old[d] + dt * old[0] * force(c, d) : old[d];
        // Written as a negated <= so that a NaN counts as wrong; a plain > would let it pass.
        wrong += !(std::fabs(uold(c, 1 + d) - want) <= 1e-14 * (1.0 + std::fabs(want)));
      }
      // The total energy may change only by the change in kinetic energy, so subtracting the
      // kinetic part before and after must give the same value.
      const double e_old = old[4] - 0.5 * (old[1] * old[1] + old[2] * old[2] + old[3] * old[3]) / old[0];
      wrong += !(std::fabs(internal_energy(uold, c) - e_old) <= 1e-13);
    });
  EXPECT_EQ(wrong, 0);
}

// Cases after which the state must be the one before, up to rounding (tol 0: bit for bit).
struct KickCase {
  const char* name;
  std::function<void()> prepare;
  std::function<void()> kicks;
  double tol;
};

TEST_F(GasGravity, KicksThatLeaveTheStateAsItWas) {
  // The opposite half kicks cancel because a kick leaves the density alone: -0.25 and +0.25 times
  // the same density and acceleration.
  const KickCase cases[] = {
      {"dt 0", [] {}, [] { kick_all(0.0); }, 1e-15},
      {"-dt/2 then +dt/2", [] {}, [] { kick_all(-0.25); kick_all(0.25); }, 1e-14},
      {"poisson off", [] { poisson = false; }, [] { kick_all(0.5); }, 0.0},
      {"density at equilibrium",
       [] {
         strict_equilibrium = 1;
         equilibrium_density.allocate1({ncoarse + 8 * ngridmax}, "equilibrium_density");
         // In strict equilibrium only the excess over this density is kicked; here the excess is
         // zero.
         each_cell([](std::int32_t c) { equilibrium_density(c) = uold(c, 1); });
       },
       [] { kick_all(0.5); }, 1e-14},
  };
  for (const KickCase& kc : cases) {
    SCOPED_TRACE(kc.name);
    kc.prepare();
    // Taken after prepare, so that only the kicks can make a difference.
    const std::vector<double> before = states(uold);
    kc.kicks();
    const std::vector<double> after = states(uold);
    ASSERT_EQ(after.size(), before.size());
    long wrong = 0;
    for (std::size_t k = 0; k < after.size(); ++k)
      wrong += !(std::fabs(after[k] - before[k]) <= kc.tol * (1.0 + std::fabs(before[k])));
    EXPECT_EQ(wrong, 0);
    // Undoes the switches of this case. With poisson left off, the next case would pass without
    // any kick.
    poisson = true;
    strict_equilibrium = 0;
  }
}

TEST_F(GasGravity, KickOfGasBelowTheFloorUsesTheFloor) {
  each_cell([](std::int32_t c) {
    // A thousand times below the floor, so a kick weighted with the true density would be a
    // thousand times too small.
    uold(c, 1) = 1e-3 * smallr;
    uold(c, 2) = uold(c, 3) = uold(c, 4) = 0.0;
    uold(c, 5) = 1e-12;
  });
  kick_all(2.0);
  long wrong = 0;
  each_cell([&](std::int32_t c) {
    // The floor enters the kick only; the stored density must not be raised to it.
    wrong += uold(c, 1) != 1e-3 * smallr;
    for (int d = 1; d <= 3; ++d) wrong += !(std::fabs(uold(c, 1 + d) - 2.0 * smallr * force(c, d)) <= 1e-25);
    const double m2 = uold(c, 2) * uold(c, 2) + uold(c, 3) * uold(c, 3) + uold(c, 4) * uold(c, 4);
    // The gas starts at rest, so 1e-12 is all internal energy and the gain is the kinetic energy
    // of the new momentum over the floored density.
    wrong += !(std::fabs(uold(c, 5) - (1e-12 + 0.5 * m2 / smallr)) <= 1e-24);
  });
  EXPECT_EQ(wrong, 0);
}

TEST_F(GasGravity, SourceTermKicksWithTheDensityAtTheStartOfTheStep) {
  for (int equilibrium : {0, 1}) {
    SCOPED_TRACE(equilibrium ? "strict equilibrium" : "plain");
    strict_equilibrium = equilibrium;
    if (equilibrium) {
      equilibrium_density.allocate1({ncoarse + 8 * ngridmax}, "equilibrium_density");
      each_cell([](std::int32_t c) { equilibrium_density(c) = 0.3 * uold(c, 1); });
    }
    // The step took away most of the mass of some cells.
    each_cell([](std::int32_t c) {
      // Copied afresh on each pass, so the strict equilibrium pass does not start from the kicks
      // of the plain one.
      for (int v = 1; v <= 5; ++v) unew(c, v) = uold(c, v);
      // Makes old and new density differ a hundredfold in every third cell, which exposes a kick
      // weighted with the new one.
      if (c % 3 == 0) unew(c, 1) *= 0.01;
    });
    const std::vector<double> before = states(unew);
    for (int l = levelmin; l <= nlevelmax; ++l) {
      // A different step on each level, 0.3 on level 3 and 0.5 on level 5, shows up a step taken
      // from the wrong level.
      level_dt(l) = 0.1 * l;
      add_gravity_source_terms(l);
    }
    std::size_t k = 0;
    long wrong = 0, seen = 0;
    for (int l = 1; l <= nlevelmax; ++l)
      for_level_cells(l, false, [&](std::int32_t c) {
        const double* was = &before[k];
        k += 5;
        if (l < levelmin) return;
        ++seen;
        const double d_old = uold(c, 1) - (equilibrium ? equilibrium_density(c) : 0.0);
        wrong += unew(c, 1) != was[0];
        for (int d = 1; d <= 3; ++d) {
          // Half a kick over the level's step. On level 4, with old density 1 and equilibrium
          // density 0.3, the momentum gains 0.5 * 0.4 * 0.7 = 0.14 times the acceleration.
          const double want = was[d] + 0.5 * level_dt(l) * d_old * force(c, d);
          wrong += !(std::fabs(unew(c, 1 + d) - want) <= 1e-13 * (1.0 + std::fabs(want)));
        }
        // The kinetic part uses the density of unew, since that is what the updated momenta belong
        // to, although the kick is weighted with the old one.
        const double e_was = was[4] - 0.5 * (was[1] * was[1] + was[2] * was[2] + was[3] * was[3]) / was[0];
        wrong += !(std::fabs(internal_energy(unew, c) - e_was) <= 1e-12 * (1.0 + std::fabs(e_was)));
      });
    EXPECT_GT(seen, 0);
    EXPECT_EQ(wrong, 0);
  }
  // Without acceleration nothing moves.
  strict_equilibrium = 0;
  // unew still holds the result of the last pass and level_dt its steps, so only the zero force
  // can keep the state still.
  each_cell([](std::int32_t c) {
    for (int d = 1; d <= 3; ++d) force(c, d) = 0.0;
  });
  const std::vector<double> before = states(unew);
  for (int l = levelmin; l <= nlevelmax; ++l) add_gravity_source_terms(l);
  const std::vector<double> after = states(unew);
  for (std::size_t k = 0; k < after.size(); ++k)
    ASSERT_NEAR(after[k], before[k], 1e-14 * (1.0 + std::fabs(before[k]))) << k;
}

TEST_F(GasGravity, CourantStepWithAUniformAcceleration) {
  const double rho = 1.0, p = 1.0, g = 40.0;
  each_cell([&](std::int32_t c) {
    uold(c, 1) = rho;
    uold(c, 2) = uold(c, 3) = uold(c, 4) = 0.0;
    uold(c, 5) = p / (gamma - 1.0);
    force(c, 1) = g;
    force(c, 2) = force(c, 3) = 0.0;
  });
  // Gas at rest has only its sound speed, counted once for each of the three directions.
  const double c = 3.0 * std::sqrt(gamma * p / rho);
  for (bool with_gravity : {true, false}) {
    poisson = with_gravity;
    for (int l = levelmin; l <= nlevelmax; ++l) {
      SCOPED_TRACE(testing::Message() << "level " << l << (with_gravity ? "" : ", poisson off"));
      const double dx = std::ldexp(1.0, -l);
      // Ratio of the acceleration over one cell to the squared wave speed. The lower bound of 1e-4
      // keeps the division by r below defined when poisson is off.
      const double r = std::max(1e-4, dx * (with_gravity ? g : 0.0) / (c * c));
      // The time in which a wave of speed c with acceleration g crosses courant_factor * dx, that
      // is, the root of c t + g t^2 / 2 = courant_factor * dx. For small r it tends to
      // courant_factor * dx / c.
      const double want = dx / c * (std::sqrt(1.0 + 2.0 * courant_factor * r) - 1.0) / r;
      // A huge starting step, so that the gas alone sets the result.
      level_dt(l) = 1e30;
      courant_fine(l);
      EXPECT_NEAR(level_dt(l), want, 1e-14 * want);
    }
  }
  // The field does shorten the step here.
  EXPECT_LT(40.0 * std::ldexp(1.0, -levelmin) / (c * c), 1.0);
}

TEST_F(GasGravity, FreeFallLimitOfTheLevelStep) {
  hydro = false;  // the free-fall limit alone
  const double rho_max = 2.5;
  // Falls with the square root of the density: about 0.343 for 2.5 when smallr is negligible.
  const double tff = std::sqrt(3.701101641950259 / 12.5663706 / (rho_max + smallr));
  // limited tells whether the free-fall time is expected to bound the step: with self-gravity or
  // an analytic density it does, with an analytic field alone it does not.
  struct Case {
    const char* name;
    bool self, limited;
    int rho_ana;
  } cases[] = {{"self-gravity", true, true, 0},
               {"analytic density", false, true, 2},
               {"analytic field only", false, false, 0}};
  for (const Case& fc : cases) {
    SCOPED_TRACE(fc.name);
    self_gravity = fc.self;
    gravity_rho_ana_type = fc.rho_ana;
    // Set in the unlimited case too, where the density maximum must be ignored.
    force_level_max(levelmin) = rho_max;
    newdt_fine(levelmin);
    // Without the free-fall limit the step is the fallback boxlen / smallc.
    EXPECT_DOUBLE_EQ(level_dt(levelmin), fc.limited ? courant_factor * tff : boxlen / smallc);
  }
}

}  // namespace
}  // namespace orvane::test
