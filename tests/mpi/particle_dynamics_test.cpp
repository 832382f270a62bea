// processes: 1 2
// The particle kick, drift and time-step limit on a mesh of levelmin 3 with a sphere refined to
// 5, on 1 and 2 processes and 1 and 4 threads. Every cell holds a field that is linear in
// position plus a constant per level, so that cloud-in-cell interpolation at a level gives the
// linear part exactly and the constant tells which level was read: a particle whose 8 cells
// all exist at its level (found by a descent from the base cell by geometry) must read that
// level, any other its father level. Kicks use the step of the level a particle was last kicked
// at; the selections of the static runs, the gas tracers, the time-step limit by the largest
// velocity component and the kinetic energy over all processes are checked against direct
// computations, and bad positions stop the run naming the routine; the ceiling of the step, a
// level without grids and the cut to the next output time.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "common/gravity_fixture.hpp"
#include "common/mesh_fixture.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/init_part.hpp"
#include "pm/move_fine.hpp"
#include "pm/newdt_fine.hpp"
#include "pm/particle_list.hpp"
#include "pm/pm_commons.hpp"
#include "pm/synchro_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "run/init_part.hpp"
#include "starformation/sf_parameters.hpp"
#include "tracer/tracer_parameters.hpp"
#include "tracer/tracer_utils.hpp"

namespace orvane::test {
namespace {

constexpr int lmin = 3, lmax = 5;

// The field of a cell of `level` centred at x: linear in x, plus 10 per level.
double field(int level, const double x[3], int d) {
  static const double a[3] = {0.3, -0.2, 0.7};
  static const double b[3][3] = {{1.0, 0.5, -0.25}, {-0.75, 2.0, 0.125}, {0.5, -1.5, 1.25}};
  return a[d - 1] + b[d - 1][0] * x[0] + b[d - 1][1] * x[1] + b[d - 1][2] * x[2] + 10.0 * level;
}

// The cell of `level` that holds x, by a descent from the base cell; 0 when the mesh of this
// process ends above that level there.
std::int32_t cell_at(const double x[3], int level) {
  std::int32_t cell = 1;
  for (int l = 1; l <= level; ++l) {
    const std::int32_t grid = son(cell);
    if (grid == 0) return 0;
    cell = 0;
    for (int ind = 1; ind <= 8 && cell == 0; ++ind) {
      int lev;
      double c[3];
      cell_geometry(cell_index(ind, grid), lev, c);
      const double h = std::ldexp(1.0, -l);
      bool in = true;
      for (int d = 0; d < 3; ++d) in = in && std::fabs(x[d] - c[d]) <= 0.5 * h;
      if (in) cell = cell_index(ind, grid);
    }
  }
  return cell;
}

// The level a cloud-in-cell read of a particle at x in a grid of `level` takes.
int level_read(const double x[3], int level) {
  const double h = std::ldexp(1.0, -level);
  for (int ind = 0; ind < 8; ++ind) {
    double c[3];
    for (int d = 0; d < 3; ++d) {
      const double left = (std::floor(x[d] / h - 0.5) + 0.5) * h;
      c[d] = (ind >> d) & 1 ? left + h : left;
    }
    if (cell_at(c, level) == 0) return level - 1;
  }
  return level;
}

struct Start {
  std::int32_t slot;
  int level;  // of its grid
  double x[3], v[3];
  std::int32_t levelp;
  part_t type;
};

class ParticleDynamics : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    set_threads(GetParam());
    build_gravity_mesh(lmin, lmax, 20000, sphere_rule(0.5, 0.5, 0.5, 0.12));
    pic = true;
    npartmax = 20000;
    allocate_particle_store();
    for (int l = 1; l <= lmax; ++l)
      for_level_cells(l, false, [](std::int32_t c) {
        int level;
        double x[3];
        cell_geometry(c, level, x);
        for (int d = 1; d <= 3; ++d) force(c, d) = field(level, x, d);
      });
    for (int l = 1; l <= lmax + 1; ++l) {
      level_dt(l) = 0.01 * (1 + l);
      level_dt_prev(l) = 0.003 * (1 + l);
    }
  }
  void TearDown() override {
    deallocate_pm();
    release_gravity_mesh();
    pic = tracer = hydro = star = static_dm = static_stars = static_run = MC_tracer = false;
    set_threads(1);
  }

  // `per_grid` particles in every own grid of levels lmin..lmax lying in the middle of the box
  // (whose father blocks do not wrap round), families and last kick levels in turn from
  // `families` and {level-1, level, level+1}.
  void make(int per_grid, const std::vector<std::int8_t>& families) {
    std::mt19937_64 rng(7 + static_cast<unsigned>(myid));
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::int32_t n = 0;
    for (int l = lmin; l <= lmax; ++l) {
      const Communicator& own = active(l);
      const double h = std::ldexp(1.0, -l);
      for (std::int32_t i = 1; i <= own.ngrid; ++i) {
        const std::int32_t g = own.igrid(i);
        bool middle = true;
        for (int d = 1; d <= 3; ++d) middle = middle && xg(g, d) - h >= 0.25 && xg(g, d) + h <= 0.75;
        if (!middle) continue;
        for (int k = 0; k < per_grid; ++k) {
          ++n;
          Start s{n, l, {}, {}, l - 1 + n % 3, part_t{families[n % families.size()], 0}};
          for (int d = 1; d <= 3; ++d) {
            s.x[d - 1] = xg(g, d) + (u(rng) - 0.5) * 2.0 * h;
            s.v[d - 1] = u(rng) - 0.5;
            xp(n, d) = s.x[d - 1];
            vp(n, d) = s.v[d - 1];
          }
          mp(n) = 1.0 + u(rng);
          levelp(n) = s.levelp;
          typep(n) = s.type;
          idp(n) = n;
          add_list_one(n, g);
          start.push_back(s);
        }
      }
    }
    npart = n;
    build_free_list();
  }

  // The interpolated field at the starting position of s, and whether it was read at the
  // father level.
  void expected_field(const Start& s, double f[3], bool& father_read) const {
    const int lr = level_read(s.x, s.level);
    father_read = lr < s.level;
    for (int d = 1; d <= 3; ++d) f[d - 1] = field(lr, s.x, d);
  }

  // Kicks or drifts every level, finest first as the level step does.
  static void each_level(void (*step)(int)) {
    for (int l = lmax; l >= lmin; --l) step(l);
  }

  std::vector<Start> start;
};

long global_sum(long v) {
  long s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

TEST_P(ParticleDynamics, KickReadsTheLevelOrItsFatherWithTheStepOfTheLastKick) {
  make(3, {FAM_DM, FAM_STAR, FAM_TRACER_GAS, FAM_DM});
  each_level(synchro_fine);
  long father_reads = 0, level_reads = 0;
  for (const Start& s : start) {
    EXPECT_EQ(levelp(s.slot), s.level);
    double f[3];
    bool father_read;
    expected_field(s, f, father_read);
    const bool tracer_part = s.type.family <= 0;
    (father_read ? father_reads : level_reads) += tracer_part ? 0 : 1;
    const double dteff = s.levelp >= s.level ? level_dt(s.levelp) : level_dt_prev(s.levelp);
    for (int d = 1; d <= 3; ++d) {
      const double want = tracer_part ? s.v[d - 1] : s.v[d - 1] + 0.5 * dteff * f[d - 1];
      EXPECT_NEAR(vp(s.slot, d), want, 1e-13) << "level " << s.level << " father " << father_read;
      EXPECT_EQ(xp(s.slot, d), s.x[d - 1]);
    }
  }
  EXPECT_GT(global_sum(father_reads), 20);
  EXPECT_GT(global_sum(level_reads), 20);

  // With `static` the velocity holds the acceleration.
  static_run = true;
  each_level(synchro_fine);
  for (const Start& s : start) {
    if (s.type.family <= 0) continue;
    double f[3];
    bool father_read;
    expected_field(s, f, father_read);
    for (int d = 1; d <= 3; ++d) EXPECT_NEAR(vp(s.slot, d), f[d - 1], 1e-13);
  }
}

TEST_P(ParticleDynamics, DriftKicksHalfAndMovesAFullStep) {
  make(2, {FAM_DM, FAM_TRACER_GAS, FAM_STAR, FAM_TRACER_STAR});
  // The gas moves at velocity field(level, x) / 4 with density 2.
  uold.allocate1({force.size() / 3, 5}, "uold", 0.0);
  for (int l = 1; l <= lmax; ++l)
    for_level_cells(l, false, [](std::int32_t c) {
      int level;
      double x[3];
      cell_geometry(c, level, x);
      uold(c, 1) = 2.0;
      for (int d = 1; d <= 3; ++d) uold(c, 1 + d) = 0.5 * field(level, x, d);
    });
  smallr = 1e-10;
  struct Case {
    const char* what;
    bool tracer, hydro, static_run;
  };
  const Case cases[] = {{"gas tracers follow the gas", true, true, false},
                        {"gas tracers stand without tracer", false, true, false},
                        {"static: positions stay, velocities take the field", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tracer = c.tracer;
    hydro = c.hydro;
    static_run = c.static_run;
    for (const Start& s : start)
      for (int d = 1; d <= 3; ++d) {
        xp(s.slot, d) = s.x[d - 1];
        vp(s.slot, d) = s.v[d - 1];
      }
    each_level(move_fine);
    for (const Start& s : start) {
      double f[3];
      bool father_read;
      expected_field(s, f, father_read);
      const bool gas = s.type.family == FAM_TRACER_GAS;
      const double dt = level_dt(s.level);
      for (int d = 1; d <= 3; ++d) {
        double v = s.v[d - 1] + 0.5 * dt * f[d - 1];
        if (gas) v = c.tracer && c.hydro ? 0.25 * f[d - 1] : 0.0;
        if (c.static_run && !gas) v = f[d - 1];
        EXPECT_NEAR(vp(s.slot, d), v, 1e-13);
        const double x = c.static_run ? s.x[d - 1] : s.x[d - 1] + v * dt;
        EXPECT_NEAR(xp(s.slot, d), x, 1e-14);
      }
    }
  }
  uold.deallocate();
}

// Which families the static kick and drift move, by star, static_dm and static_stars.
TEST_P(ParticleDynamics, StaticRunsMoveOnlyTheFamiliesNotFrozen) {
  const std::vector<std::int8_t> families = {FAM_DM, FAM_STAR, FAM_CLOUD, FAM_DEBRIS, FAM_TRACER_GAS};
  make(1, families);
  struct Case {
    bool star, static_dm, static_stars;
    const char* kicked;   // per family of `families`: 1 when kicked
    const char* drifted;  // 1 when drifted to a new place (a gas tracer stands without tracer)
  };
  const Case cases[] = {
      {true, true, true, "00000", "00000"},   {true, false, true, "10000", "10000"},
      {true, true, false, "01010", "01110"},  {false, false, true, "11111", "11110"},
      {false, true, false, "00000", "00000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("star ") + (c.star ? "T" : "F") + " static_dm " + (c.static_dm ? "T" : "F") +
                 " static_stars " + (c.static_stars ? "T" : "F"));
    star = c.star;
    static_dm = c.static_dm;
    static_stars = c.static_stars;
    for (const Start& s : start) {
      levelp(s.slot) = s.levelp;
      for (int d = 1; d <= 3; ++d) {
        xp(s.slot, d) = s.x[d - 1];
        vp(s.slot, d) = s.v[d - 1];
      }
    }
    each_level(synchro_fine_static);
    for (const Start& s : start) {
      const std::size_t k = static_cast<std::size_t>(
          std::find(families.begin(), families.end(), s.type.family) - families.begin());
      const bool kicked = c.kicked[k] == '1';
      EXPECT_EQ(vp(s.slot, 1) != s.v[0], kicked) << int(s.type.family);
      EXPECT_EQ(levelp(s.slot), kicked ? s.level : s.levelp) << int(s.type.family);
      vp(s.slot, 1) = s.v[0];
    }
    each_level(move_fine_static);
    for (const Start& s : start) {
      const std::size_t k = static_cast<std::size_t>(
          std::find(families.begin(), families.end(), s.type.family) - families.begin());
      EXPECT_EQ(xp(s.slot, 1) != s.x[0], c.drifted[k] == '1') << int(s.type.family);
    }
  }
  // With MC_tracer the drift leaves the tracers to their own scheme (which holds them here: their
  // hold counters are set).
  star = static_dm = static_stars = false;
  MC_tracer = true;
  register_tracer_hooks();
  move_flag.allocate1({npartmax}, "move_flag", 1);
  for (const Start& s : start) xp(s.slot, 1) = s.x[0];
  each_level(move_fine);
  for (const Start& s : start) EXPECT_EQ(xp(s.slot, 1) != s.x[0], s.type.family > 0) << int(s.type.family);
  move_flag.deallocate();
  forget_tracer_hooks();
  MC_tracer = false;
}

// The particle limit uses the largest velocity component, tracers only without `tracer`, and
// ekin_total gains m v^2 / 2 of the level's particles on every process.
TEST_P(ParticleDynamics, TimeStepLimitAndKineticEnergy) {
  make(2, {FAM_DM, FAM_TRACER_GAS, FAM_STAR});
  poisson = false;
  for (const bool with_tracer : {false, true}) {
    SCOPED_TRACE(with_tracer ? "tracer" : "no tracer");
    tracer = with_tracer;
    for (int l = lmin; l <= lmax; ++l) {
      double vmax = 0.0, ekin = 0.0;
      for (const Start& s : start) {
        if (s.level != l || (with_tracer && s.type.family <= 0)) continue;
        double v2 = 0.0;
        for (int d = 0; d < 3; ++d) {
          vmax = std::max(vmax, std::fabs(s.v[d]));
          v2 += s.v[d] * s.v[d];
        }
        ekin += 0.5 * mp(s.slot) * v2;
      }
      double all_vmax = 0.0, all_ekin = 0.0;
      MPI_Allreduce(&vmax, &all_vmax, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      MPI_Allreduce(&ekin, &all_ekin, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      const double before = level_dt(l);
      ekin_total = 1.0;
      newdt_fine(l);
      EXPECT_EQ(level_dt_prev(l), before);
      EXPECT_DOUBLE_EQ(level_dt(l),
                       std::min(boxlen / smallc, courant_factor * std::ldexp(1.0, -l) / all_vmax));
      EXPECT_NEAR(ekin_total, 1.0 + all_ekin, 1e-13 * (1.0 + all_ekin));
    }
  }
  // A particle moving diagonally at (1, 1, 1), alone on its level on process 1 (the other
  // process joins the reductions without a particle of its own).
  tracer = false;
  for (const Start& s : start)
    for (int d = 1; d <= 3; ++d) vp(s.slot, d) = 0.0;
  if (myid == 1)
    for (const Start& s : start)
      if (s.level == lmax) {
        for (int d = 1; d <= 3; ++d) vp(s.slot, d) = 1.0;
        break;
      }
  newdt_fine(lmax);
  EXPECT_DOUBLE_EQ(level_dt(lmax), courant_factor * std::ldexp(1.0, -lmax));
}

// The limits that are not the particles': a level without grids keeps both steps, no active
// limit leaves the ceiling boxlen/smallc, and at levelmin exact_output_time cuts a step that
// would cross the next output time to end on it, but leaves one that ends just short of it.
TEST_P(ParticleDynamics, TimeStepCeilingEmptyLevelAndOutputTime) {
  pic = poisson = hydro = false;
  const std::int32_t grids = level_stats(1, lmax);
  level_stats(1, lmax) = 0;  // as if the level had no grid anywhere
  level_dt(lmax) = 0.25;
  level_dt_prev(lmax) = 0.125;
  newdt_fine(lmax);
  EXPECT_EQ(level_dt(lmax), 0.25);
  EXPECT_EQ(level_dt_prev(lmax), 0.125);
  level_stats(1, lmax) = grids;
  newdt_fine(lmax);
  EXPECT_EQ(level_dt(lmax), boxlen / smallc);

  exact_output_time = true;
  output_index = noutput = 1;
  t = 3.0;
  struct Case {
    double tout, want;
  };
  const double ceiling = boxlen / smallc;
  const Case cases[] = {{t + 0.5 * ceiling, 0.5 * ceiling},  // crossed: cut to land on tout
                        {t + ceiling + 1e9, ceiling}};     // not reached: unchanged
  for (const Case& c : cases) {
    tout(1) = c.tout;
    newdt_fine(levelmin);
    EXPECT_EQ(level_dt(levelmin), c.want);
  }
  exact_output_time = false;
  t = 0.0;
}

TEST_P(ParticleDynamics, BadPositionsStopNamingTheRoutine) {
  if (ncpu > 1 || GetParam() > 1) GTEST_SKIP() << "a stop of one process";
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  make(1, {FAM_DM});
  const Start& s = start.front();
  struct Case {
    const char* what;
    double x;
  };
  const double h = std::ldexp(1.0, -s.level);
  const Case cases[] = {{"not a number", std::numeric_limits<double>::quiet_NaN()},
                        {"beyond the guard band", s.x[0] + 4.0 * h}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xp(s.slot, 1) = c.x;
    ORVANE_EXPECT_STOP(synchro_fine(s.level), "problem in sync");
    ORVANE_EXPECT_STOP(move_fine(s.level), "problem in move");
  }
  xp(s.slot, 1) = s.x[0];
}

INSTANTIATE_TEST_SUITE_P(Threads, ParticleDynamics, testing::Values(1, 4));

}  // namespace
}  // namespace orvane::test
