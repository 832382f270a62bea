// processes: 1 2 4
// The level update of the fluid on a refined periodic mesh: one coarse step of set_unew,
// godunov_fine with the coarse-fine corrections, the reverse exchange of unew, set_uold and
// upload_fine conserves mass and total energy to round-off, with and without sub-cycling and
// with the dual-energy bookkeeping; threads 1 and 4 give the same state (bit for bit on a
// uniform mesh, where no sum is unordered); the Courant step sums match the leaf sums.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/ghost_exchange.hpp"
#include "common/mesh_fixture.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/courant_fine.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/upload_fine.hpp"

namespace orvane::test {
namespace {

// A smooth periodic flow at the cell centre (x, y, z) of the unit box.
void smooth_state(const double x[3], double u[5]) {
  const double pi2 = 2.0 * M_PI;
  const double rho = 1.0 + 0.3 * std::sin(pi2 * x[0]) * std::cos(pi2 * x[1]) + 0.1 * std::cos(pi2 * x[2]);
  const double vx = 0.4 * std::sin(pi2 * (x[1] + x[2])), vy = -0.3 * std::cos(pi2 * x[0]),
               vz = 0.2 * std::sin(pi2 * (x[0] - x[1]));
  const double p = 1.0 + 0.2 * std::cos(pi2 * (x[0] + x[1] - x[2]));
  u[0] = rho;
  u[1] = rho * vx;
  u[2] = rho * vy;
  u[3] = rho * vz;
  u[4] = p / (gamma - 1.0) + 0.5 * rho * (vx * vx + vy * vy + vz * vz);
}

// Fluid arrays and the smooth state on every leaf, restricted into the refined cells and
// forwarded to the ghost cells.
void init_fluid() {
  const std::int64_t ncell = ncoarse + 8 * static_cast<std::int64_t>(ngridmax);
  uold.allocate1({ncell, nvar}, "uold");
  unew.allocate1({ncell, nvar}, "unew");
  div_vel.allocate1({ncell}, "div_vel");
  eint_adv.allocate1({ncell}, "eint_adv");
  for (int l = 1; l <= nlevelmax; ++l)
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, active(l).igrid(i));
        int level;
        double x[3], u[5];
        cell_geometry(c, level, x);
        smooth_state(x, u);
        for (int v = 1; v <= 5; ++v) uold(c, v) = u[v - 1];
      }
  for (int l = nlevelmax; l >= 1; --l) {
    upload_fine(l);
    refresh_hydro_ghosts(l);
  }
}

// The fluid part of the level step, recursively over the finer levels.
void level_step(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  set_unew(ilevel);
  if (ilevel < nlevelmax && level_stats(1, ilevel + 1) > 0) {
    level_step(ilevel + 1);
    if (nsubcycle(ilevel) == 2) level_step(ilevel + 1);
  }
  godunov_fine(ilevel);
  for (int v = 1; v <= nvar; ++v) make_virtual_reverse_column(unew, v, ilevel);
  if (pressure_fix) {
    make_virtual_reverse_dp(eint_adv, ilevel);
    make_virtual_reverse_dp(div_vel, ilevel);
    add_pdv_source_terms(ilevel);
  }
  set_uold(ilevel);
  upload_fine(ilevel);
  refresh_hydro_ghosts(ilevel);
}

// Mass and total energy of the leaf cells of every process, summed over processes.
std::vector<double> leaf_totals() {
  double mine[2] = {0.0, 0.0};
  for (int l = levelmin; l <= nlevelmax; ++l) {
    const double vol = std::pow(0.5, 3 * l);
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, active(l).igrid(i));
        if (son(c) != 0) continue;
        mine[0] += uold(c, 1) * vol;
        mine[1] += uold(c, 5) * vol;
      }
  }
  double all[2];
  MPI_Allreduce(mine, all, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return {all[0], all[1]};
}

// The own cells' states of every level, gathered over processes in process order.
std::vector<double> own_states() {
  std::vector<double> mine;
  for (int l = 1; l <= nlevelmax; ++l)
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind)
        for (int v = 1; v <= 5; ++v) mine.push_back(uold(cell_index(ind, active(l).igrid(i)), v));
  return gather_all(mine);
}

struct StepCase {
  const char* name;
  int levelmin, nlevelmax, nsubcycle;
  bool pressure_fix;
};

// Mesh and fluid of a case, with the time steps of each level: a safe Courant number on the
// finest level, the coarser levels' steps multiplied by their sub-step counts.
void set_up(const StepCase& c) {
  set_mesh_params(c.levelmin, c.nlevelmax, 6000);
  build_mesh(sphere_rule(0.4, 0.55, 0.5, 0.12));
  hydro_params_defaults();
  riemann = "hllc";
  interpol_var = 0;
  interpol_type = 1;
  pressure_fix = c.pressure_fix;
  hydro = true;
  for (int l = 1; l <= MAXLEVEL; ++l) nsubcycle(l) = c.nsubcycle;
  init_fluid();
  level_dt(nlevelmax) = 0.08 * std::ldexp(1.0, -nlevelmax);
  for (int l = nlevelmax - 1; l >= 1; --l) level_dt(l) = level_dt(l + 1) * nsubcycle(l);
}

void tear_down() {
  hydro = false;
  pressure_fix = false;
  for (int l = 1; l <= MAXLEVEL; ++l) nsubcycle(l) = 2;
}

TEST(GodunovFine, CoarseStepConservesMassAndEnergyAcrossLevelBoundaries) {
  const StepCase cases[] = {
      {"refined, sub-cycling", 3, 5, 2, false},
      {"refined, one sub-step", 3, 5, 1, false},
      {"refined, dual energy", 3, 5, 2, true},
      {"uniform", 3, 3, 2, false},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_threads(2);
    set_up(c);
    ASSERT_GT(level_stats(1, c.nlevelmax), 0);
    const std::vector<double> before = leaf_totals();
    const std::vector<double> states_before = own_states();
    level_step(levelmin);
    level_step(levelmin);
    const std::vector<double> after = leaf_totals();
    EXPECT_NEAR(after[0], before[0], 1e-14 * before[0]);
    EXPECT_NEAR(after[1], before[1], 1e-14 * before[1]);
    // The flow did move.
    const std::vector<double> states_after = own_states();
    double change = 0.0;
    for (std::size_t k = 0; k < states_after.size(); ++k)
      change = std::max(change, std::abs(states_after[k] - states_before[k]));
    EXPECT_GT(change, 1e-4);
    tear_down();
  }
}

TEST(GodunovFine, ThreadCountDoesNotChangeTheStep) {
  const StepCase cases[] = {
      {"uniform", 3, 3, 2, false},
      {"refined", 3, 5, 2, false},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> reference;
    for (int threads : {1, 4}) {
      set_threads(threads);
      set_up(c);
      level_step(levelmin);
      const std::vector<double> states = own_states();
      if (reference.empty()) {
        reference = states;
      } else if (c.levelmin == c.nlevelmax) {
        EXPECT_EQ(states, reference);
      } else {
        ASSERT_EQ(states.size(), reference.size());
        for (std::size_t k = 0; k < states.size(); ++k)
          ASSERT_NEAR(states[k], reference[k], 1e-14 * std::max(1.0, std::abs(reference[k]))) << k;
      }
      tear_down();
    }
  }
}

TEST(CourantFine, LeafSumsAndStepOfEveryLevel) {
  set_threads(3);
  set_up({"refined", 3, 5, 2, false});
  for (int l = levelmin; l <= nlevelmax; ++l) {
    level_dt(l) = 1e30;
    courant_fine(l);
    // Gas at about c = 1.2 with |u| + |v| + |w| below 1: the step lies between these bounds.
    const double dx = std::ldexp(1.0, -l);
    EXPECT_LT(level_dt(l), 0.5 * dx / (3.0 * 1.0));
    EXPECT_GT(level_dt(l), 0.5 * dx / (3.0 * 1.6 + 1.0));
    const double bound = level_dt(l);
    level_dt(l) = 0.5 * bound;
    courant_fine(l);
    EXPECT_EQ(level_dt(l), 0.5 * bound);  // a smaller step stays
  }
  // One call per level adds the level's leaf sums.
  mass_sum = ekin_total = eint_total = 0.0;
  for (int l = levelmin; l <= nlevelmax; ++l) courant_fine(l);
  const std::vector<double> totals = leaf_totals();
  EXPECT_NEAR(mass_sum, totals[0], 1e-13 * totals[0]);
  EXPECT_NEAR(ekin_total, totals[1], 1e-13 * totals[1]);
  EXPECT_GT(eint_total, 0.0);
  EXPECT_LT(eint_total, ekin_total);
  tear_down();
}

}  // namespace
}  // namespace orvane::test
