// processes: 1 2 4
// The level update of the fluid on a refined periodic mesh: one coarse step of set_unew,
// godunov_fine with the coarse-fine corrections, the reverse exchange of unew, set_uold and
// upload_fine conserves mass and total energy to round-off, with and without sub-cycling and
// with the dual-energy bookkeeping; threads 1 and 4 give the same state (bit for bit on a
// uniform mesh, where no sum is unordered); the Courant step sums match the leaf sums.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <map>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/nbors_utils.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/courant_fine.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/unsplit.hpp"
#include "hydro/upload_fine.hpp"
#include "poisson/poisson_commons.hpp"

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

// Fluid arrays and a state (the smooth flow unless another is given) on every own cell, restricted
// into the refined cells and forwarded to the ghost cells.
void init_fluid(void (*state)(const double x[3], double u[5]) = smooth_state) {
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
        state(x, u);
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


// visit(cell, level, centre) for every cell of the grids held here, own and ghost.
template <typename Visit>
void for_each_held_cell(Visit visit) {
  for (int l = 1; l <= nlevelmax; ++l)
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& list = icpu == myid ? active(l) : reception(icpu, l);
      for (std::int32_t i = 1; i <= list.ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, list.igrid(i));
          int level;
          double x[3];
          cell_geometry(c, level, x);
          visit(c, level, x);
        }
    }
}

// Every cell held here by (level, lattice position).
std::map<std::tuple<int, long, long, long>, std::int32_t> cells_by_position() {
  std::map<std::tuple<int, long, long, long>, std::int32_t> cells;
  for_each_held_cell([&](std::int32_t c, int level, const double* x) {
    const double n = std::ldexp(1.0, level);
    cells[{level, std::lround(x[0] * n - 0.5), std::lround(x[1] * n - 0.5), std::lround(x[2] * n - 0.5)}] = c;
  });
  return cells;
}

// The stencils of every own grid, checked cell by cell against the mesh found by position:
// cells of the level where they exist (refined flag from son), otherwise the coarser leaf's
// value (injection, interpol_type 0) with the flag cleared; with gravity the acceleration of
// the same cell, the coarser leaf's for all its children. The gathers that leave runs of
// consecutive grids in uold show the same states through their columns, and do leave some there
// on a uniform mesh of 32 or more grids per batch of fathers (level 4).
TEST(StencilGather, CopiesExistingCellsAndProlongatesLeaves) {
  for (const StepCase& c : {StepCase{"refined", 3, 5, 2, false}, StepCase{"uniform", 3, 3, 2, false},
                            StepCase{"uniform, level 4", 4, 4, 2, false}}) {
    SCOPED_TRACE(c.name);
    set_threads(1);
    set_up(c);
    interpol_type = 0;
    poisson = true;
    force.allocate1({ncoarse + 8 * ngridmax, 3}, "force");
    for (std::int32_t cell = 1; cell <= ncoarse + 8 * ngridmax; ++cell)
      for (int d = 1; d <= 3; ++d) force(cell, d) = cell + 0.25 * d;
    const auto cells = cells_by_position();
    GodunovWork& work = godunov_work();
    auto other = std::make_unique<GodunovWork>();
    auto viewed_amr = std::make_unique<GodunovWork>();
    auto viewed_unigrid = std::make_unique<GodunovWork>();
    long interpolated = 0, in_uold = 0;
    for (int l = levelmin; l <= nlevelmax; ++l) {
      const long n = 1L << l;
      const double dx = 1.0 / n;
      const Communicator& own = active(l);
      for (std::int32_t start = 1; start <= own.ngrid; start += nvector) {
        const int ngrid = std::min<std::int32_t>(nvector, own.ngrid - start + 1);
        BatchVector<std::int32_t> grids, fathers;
        for (int i = 1; i <= ngrid; ++i) {
          grids(i) = own.igrid(start + i - 1);
          fathers(i) = father(grids(i));
        }
        Cube27 cube;
        get3cubefather(fathers, cube, ngrid, l);
        gather_stencil_amr(cube, work.stencil_state, work.stencil_gravity, work.stencil_refined, ngrid, l,
                           work.gather);
        gather_stencil_amr(cube, viewed_amr->stencil_state, viewed_amr->stencil_gravity,
                           viewed_amr->stencil_refined, ngrid, l, viewed_amr->gather,
                           StencilCells::every_cell(), &viewed_amr->stencil_columns);
        if (levelmin == nlevelmax) {
          gather_stencil_unigrid(cube, other->stencil_state, other->stencil_gravity,
                                 other->stencil_refined, ngrid);
          gather_stencil_unigrid(cube, viewed_unigrid->stencil_state,
                                 viewed_unigrid->stencil_gravity, viewed_unigrid->stencil_refined,
                                 ngrid, StencilCells::every_cell(),
                                 &viewed_unigrid->stencil_columns);
        }
        const double* own_first = viewed_amr->stencil_state.data();
        const double* own_end = own_first + StencilState::count;
        for (int k = -1; k <= 4; ++k)
          for (int j = -1; j <= 4; ++j)
            for (int q = -1; q <= 4; ++q)
              for (int v = 1; v <= 5; ++v) {
                const double* column = viewed_amr->stencil_columns.at(1, q, j, k, v);
                in_uold += column < own_first || column >= own_end;
              }
        for (int i = 1; i <= ngrid; ++i)
          for (int k = -1; k <= 4; ++k)
            for (int j = -1; j <= 4; ++j)
              for (int q = -1; q <= 4; ++q) {
                const int P[3] = {q, j, k};
                long idx[3];
                for (int d = 0; d < 3; ++d)
                  idx[d] = (std::lround((xg(grids(i), d + 1) + (P[d] - 1.5) * dx) * n - 0.5) + n) % n;
                auto it = cells.find({l, idx[0], idx[1], idx[2]});
                std::int32_t cell;
                bool refined = false;
                if (it != cells.end()) {
                  cell = it->second;
                  refined = son(cell) > 0;
                } else {
                  auto up = cells.find({l - 1, idx[0] / 2, idx[1] / 2, idx[2] / 2});
                  ASSERT_TRUE(up != cells.end());
                  cell = up->second;
                  ++interpolated;
                }
                ASSERT_EQ(work.stencil_refined(i, q, j, k), refined ? 1 : 0);
                for (int v = 1; v <= 5; ++v) {
                  ASSERT_EQ(work.stencil_state(i, q, j, k, v), uold(cell, v));
                  ASSERT_EQ(viewed_amr->stencil_columns(i, q, j, k, v), uold(cell, v));
                  if (levelmin == nlevelmax) {
                    ASSERT_EQ(other->stencil_state(i, q, j, k, v), uold(cell, v));
                    ASSERT_EQ(viewed_unigrid->stencil_columns(i, q, j, k, v), uold(cell, v));
                  }
                }
                for (int d = 1; d <= 3; ++d) {
                  ASSERT_EQ(work.stencil_gravity(i, q, j, k, d), force(cell, d));
                  if (levelmin == nlevelmax) {
                    ASSERT_EQ(other->stencil_gravity(i, q, j, k, d), force(cell, d));
                  }
                }
              }
      }
    }
    if (levelmin < nlevelmax) {
      long all = 0;
      MPI_Allreduce(&interpolated, &all, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_GT(all, 0);  // coarse-fine boundaries were met
    } else if (levelmin == 4) {
      long all = 0;
      MPI_Allreduce(&in_uold, &all, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_GT(all, 0);  // some blocks were read in place
    }
    // Without gravity the kernel sees zero accelerations, also after batches that had them.
    if (active(levelmin).ngrid > 0) {
      const int ngrid = std::min<std::int32_t>(nvector, active(levelmin).ngrid);
      BatchVector<std::int32_t> grids;
      for (int i = 1; i <= ngrid; ++i) grids(i) = active(levelmin).igrid(i);
      const auto nonzero = [&] {
        long n = 0;
        for (std::size_t k = 0; k < work.stencil_gravity.count; ++k) n += work.stencil_gravity.data()[k] != 0.0;
        return n;
      };
      gather_batch_stencils(grids, ngrid, levelmin, work);
      EXPECT_GT(nonzero(), 0);
      poisson = false;
      gather_batch_stencils(grids, ngrid, levelmin, work);
      EXPECT_EQ(nonzero(), 0);
    }
    poisson = false;
    force.deallocate();
    tear_down();
  }
}

// A gather of the kernel's stencil cells fills those cells as the full gather does (states,
// refined flags, prolongated leaves) and leaves every other cell as it was.
TEST(StencilGather, ASubsetOfCellsIsFilledAsTheWholeStencil) {
  for (const StepCase& c : {StepCase{"refined", 3, 5, 2, false}, StepCase{"uniform", 3, 3, 2, false}}) {
    SCOPED_TRACE(c.name);
    set_threads(1);
    set_up(c);
    const StencilCells& cells = kernel_stencil_cells();
    auto whole = std::make_unique<GodunovWork>();
    auto part = std::make_unique<GodunovWork>();
    for (int l = levelmin; l <= nlevelmax; ++l) {
      const Communicator& own = active(l);
      for (std::int32_t start = 1; start <= own.ngrid; start += nvector) {
        const int ngrid = std::min<std::int32_t>(nvector, own.ngrid - start + 1);
        BatchVector<std::int32_t> fathers;
        for (int i = 1; i <= ngrid; ++i) fathers(i) = father(own.igrid(start + i - 1));
        Cube27 cube;
        get3cubefather(fathers, cube, ngrid, l);
        part->stencil_state.fill(-7.0);
        part->stencil_refined.fill(5);
        for (GodunovWork* w : {whole.get(), part.get()}) {
          const StencilCells& which = w == whole.get() ? StencilCells::every_cell() : cells;
          if (levelmin == nlevelmax)
            gather_stencil_unigrid(cube, w->stencil_state, w->stencil_gravity, w->stencil_refined,
                                   ngrid, which);
          else
            gather_stencil_amr(cube, w->stencil_state, w->stencil_gravity, w->stencil_refined,
                               ngrid, l, w->gather, which);
        }
        for (int i = 1; i <= ngrid; ++i)
          for (int k = -1; k <= 4; ++k)
            for (int j = -1; j <= 4; ++j)
              for (int q = -1; q <= 4; ++q) {
                const bool in = cells.contains(q, j, k);
                ASSERT_EQ(part->stencil_refined(i, q, j, k), in ? whole->stencil_refined(i, q, j, k) : 5);
                for (int v = 1; v <= 5; ++v)
                  ASSERT_EQ(part->stencil_state(i, q, j, k, v),
                            in ? whole->stencil_state(i, q, j, k, v) : -7.0);
              }
      }
    }
    tear_down();
  }
}

TEST(GodunovFine, StaticRunKeepsTheState) {
  set_threads(2);
  set_up({"refined", 3, 5, 2, false});
  static_run = true;
  const std::vector<double> before = own_states();
  level_step(levelmin);
  EXPECT_EQ(own_states(), before);
  static_run = false;
  tear_down();
}

// Dual energy: the pressure work on a uniform and on an expanding flow, and the switch of
// set_uold to the advected internal energy where the conservative one is negative.
TEST(GodunovFine, PressureWorkAndDualEnergySwitch) {
  set_threads(2);
  set_up({"refined", 3, 5, 2, true});
  beta_fix = 0.0;
  const double alpha = 0.3;
  for (bool expanding : {false, true})
    for (int l = levelmin; l <= nlevelmax; ++l) {
      // Gas at rest plus a uniform or linearly expanding velocity, on every held cell.
      for_each_held_cell([&](std::int32_t cell, int, const double* x) {
        uold(cell, 1) = 2.0;
        for (int d = 1; d <= 3; ++d) uold(cell, 1 + d) = 2.0 * (expanding ? alpha * x[d - 1] : 0.1 * d);
        uold(cell, 5) = 3.0;
      });
      set_unew(l);
      const double dt = level_dt(l);
      add_pdv_source_terms(l);
      const double h = std::ldexp(1.0, -l);
      for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t cell = cell_index(ind, active(l).igrid(i));
          int level;
          double x[3];
          cell_geometry(cell, level, x);
          double u2 = 0.0;
          for (int d = 1; d <= 3; ++d) u2 += std::pow(uold(cell, 1 + d) / 2.0, 2);
          const double e = 3.0 - 0.5 * 2.0 * u2;
          if (!expanding) {
            ASSERT_NEAR(eint_adv(cell), e, 1e-14) << "level " << l;
          } else {
            // Away from the periodic wrap and from coarser neighbours the divergence is 3 alpha.
            bool inside = true;
            for (int d = 0; d < 3; ++d) inside = inside && x[d] > 2 * h && x[d] < 1 - 2 * h;
            if (!inside || l != levelmin) continue;
            ASSERT_NEAR(eint_adv(cell), e - 0.4 * dt * e * 3 * alpha, 1e-13);
          }
        }
    }
  // The switch: a cell whose new total energy is below its kinetic energy takes the advected
  // internal energy; the others keep the conservative one.
  const int l = levelmin;
  set_unew(l);
  const std::int32_t a = cell_index(1, active(l).igrid(1)), b = cell_index(2, active(l).igrid(1));
  unew(a, 5) = 0.5 * (unew(a, 2) * unew(a, 2) + unew(a, 3) * unew(a, 3) + unew(a, 4) * unew(a, 4)) / unew(a, 1) - 0.1;
  eint_adv(a) = 0.7;
  eint_adv(b) = 123.0;
  const double kept = unew(b, 5);
  set_uold(l);
  const double ekin = 0.5 * (uold(a, 2) * uold(a, 2) + uold(a, 3) * uold(a, 3) + uold(a, 4) * uold(a, 4)) / uold(a, 1);
  EXPECT_NEAR(uold(a, 5), ekin + 0.7, 1e-14);
  EXPECT_EQ(uold(b, 5), kept);
  tear_down();
}

// A blast at the centre of the box on a mesh refined around it: after three coarse steps on one
// thread the state is the same in mirrored cells under each of the box's reflections (the
// momentum across the mirror plane changes sign), to round-off.
void blast_state(const double x[3], double u[5]) {
  const double r2 = (x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.5) * (x[1] - 0.5) + (x[2] - 0.5) * (x[2] - 0.5);
  u[0] = 1.0;
  u[1] = u[2] = u[3] = 0.0;
  u[4] = (1e-3 + std::exp(-r2 / (0.06 * 0.06))) / (gamma - 1.0);
}

TEST(GodunovFine, BlastIsSymmetricUnderTheBoxReflections) {
  if (ncpu > 1) GTEST_SKIP() << "the mirror images are compared within one process";
  set_threads(1);
  set_mesh_params(3, 5, 6000);
  build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.1));
  hydro_params_defaults();
  riemann = "hllc";
  hydro = true;
  for (int l = 1; l <= MAXLEVEL; ++l) nsubcycle(l) = 2;
  init_fluid(blast_state);
  level_dt(nlevelmax) = 0.003;
  for (int l = nlevelmax - 1; l >= 1; --l) level_dt(l) = 2.0 * level_dt(l + 1);
  for (int step = 0; step < 3; ++step) level_step(levelmin);

  // Every cell by level and lattice position.
  std::map<std::tuple<int, long, long, long>, std::int32_t> cells;
  for (int l = 1; l <= nlevelmax; ++l)
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, active(l).igrid(i));
        int level;
        double x[3];
        cell_geometry(c, level, x);
        const double n = std::ldexp(1.0, level);
        cells[{level, std::lround(x[0] * n - 0.5), std::lround(x[1] * n - 0.5), std::lround(x[2] * n - 0.5)}] = c;
      }
  double largest_speed = 0.0;
  int compared = 0;
  for (const auto& [key, c] : cells) {
    const auto [level, ix, iy, iz] = key;
    const long n = 1L << level;
    largest_speed = std::max(largest_speed, std::abs(uold(c, 2)) / uold(c, 1));
    for (int axis = 0; axis < 3; ++axis) {
      long p[3] = {ix, iy, iz};
      p[axis] = n - 1 - p[axis];
      const auto it = cells.find({level, p[0], p[1], p[2]});
      ASSERT_NE(it, cells.end()) << "the mesh itself is not symmetric";
      const std::int32_t m = it->second;
      for (int v = 1; v <= 5; ++v) {
        const double sign = v == axis + 2 ? -1.0 : 1.0;
        const double scale = std::max({std::abs(uold(c, v)), std::abs(uold(c, 1)), 1.0});
        ASSERT_NEAR(uold(c, v), sign * uold(m, v), 1e-12 * scale) << "level " << level << " variable " << v;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
  EXPECT_GT(largest_speed, 1e-3);  // the blast did expand
  tear_down();
}

}  // namespace
}  // namespace orvane::test
