// processes: 1 2
// thermal_feedback on a level-3 mesh with a refined sphere (level 4): the explosion of a star
// whose age has passed t_sne (its ejecta, their momentum and energy in unew, its mass and tag),
// the edges of the age window, one explosion per star over repeated calls, the mass classes of
// sf_imf, the lumping by R = 4 with one draw, the infrared boost at nH = 10, the deposit into
// the coarser cell at eight times the volume, f_w = 1e-30, the supernova record, and a star
// in a ghost grid whose deposit reaches the owner through the accumulating exchange.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/units.hpp"
#include "common/mesh_fixture.hpp"
#include "common/run_program.hpp"
#include "common/star_gas_mesh.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_list.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/star_formation.hpp"
#include "starformation/star_log.hpp"
#include "starformation/thermal_feedback.hpp"
#include "support/random.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

struct Units {
  double l, t, d, v, nH, T2;
  Units() { units(l, t, d, v, nH, T2); }
};

class ThermalFeedback : public testing::Test {
 protected:
  void SetUp() override {
    build_star_gas_mesh(3, 4, 3000, sphere_rule(0.5, 0.5, 0.5, 0.15), 100);
    eta_sn = 0.1;
    t_sne = 1.0;
    localseed = {1, 2, 3, 4};
    output_number = 1;
    t = 10.0;
    level_dt(3) = level_dt(4) = 0.01;
    for (int l = 1; l <= nlevelmax; ++l)
      for_level_cells(l, false, [&](std::int32_t c) {
        const double v[5] = {2.0 / su.nH, 0.01, -0.02, 0.0, 1e-3};
        for (int k = 1; k <= 5; ++k) uold(c, k) = unew(c, k) = v[k - 1];
      });
    t0 = t - 3.15576e13 / su.t;
  }
  void TearDown() override {
    release_star_gas_mesh();
    z_ave = 0.0;
  }
  // A star of mass m born at `birth` in the list of grid g, at x, moving with v; its slot.
  static std::int32_t place(std::int32_t g, const double x[3], double m, double birth) {
    BatchVector<std::int32_t> slot;
    remove_free(slot, 1);
    const std::int32_t p = slot(1);
    const double v[3] = {0.5, -0.25, 0.125};
    for (int d = 1; d <= 3; ++d) {
      xp(p, d) = x[d - 1];
      vp(p, d) = v[d - 1];
    }
    mp(p) = m;
    tp(p) = birth;
    idp(p) = 7;
    levelp(p) = 3;
    typep(p) = part_t{FAM_STAR, 0};
    add_list_one(p, g);
    return p;
  }
  // A star at the centre of cell 1 of this process's first grid of level 3; that cell.
  std::int32_t place_own(double m, double birth, std::int32_t& cell) {
    const std::int32_t g = active(3).igrid(1);
    cell = cell_index(1, g);
    int level;
    double x[3];
    cell_geometry(cell, level, x);
    return place(g, x, m, birth);
  }
  // unew - uold of cell c.
  static std::vector<double> change(std::int32_t c) {
    std::vector<double> out;
    for (int k = 1; k <= 5; ++k) out.push_back(unew(c, k) - uold(c, k));
    return out;
  }
  // The change a star of mass m gives when it ejects `fraction` of it into `volume`, times
  // `factor` (the lumping), with the boost factor `boost`.
  static std::vector<double> ejecta(std::int32_t p, double m_ej, double volume, double factor,
                                    double boost, const Units& su) {
    const double dm = m_ej / volume * factor;
    const double v2 = vp(p, 1) * vp(p, 1) + vp(p, 2) * vp(p, 2) + vp(p, 3) * vp(p, 3);
    const double e_sn = 5.02739932632849e16 / (su.v * su.v);
    return {dm, dm * vp(p, 1), dm * vp(p, 2), dm * vp(p, 3),
            dm * 0.5 * v2 + dm * e_sn * (1.0 + boost)};
  }
  // The change of cell c against `b`, to the round-off of the increment and of the state.
  static void expect_change(std::int32_t c, const std::vector<double>& b) {
    const std::vector<double> a = change(c);
    for (std::size_t k = 0; k < a.size(); ++k)
      EXPECT_NEAR(a[k], b[k], 1e-13 * std::fabs(b[k]) + 1e-15 * std::fabs(uold(c, k + 1)))
          << "variable " << k + 1;
  }
  Units su;
  double t0 = 0.0;
};

// Birth times around t0 = t - t_sne and the mass classes of sf_imf.
TEST_F(ThermalFeedback, WhichStarsExplodeAndWhatTheyEject) {
  const double msun = 1.9891e33 / (su.d * su.l * su.l * su.l);
  struct Case {
    const char* name;
    double birth;  // minus t0
    double mass;   // solar masses
    bool imf;
    bool explodes;
    double fraction;
  };
  const double dt = level_dt(3);
  const Case cases[] = {
      {"born at t0: not yet", 0.0, 1e4, false, false, 0.0},
      {"born at t0 - dt: now", -dt, 1e4, false, true, 0.1},
      {"born within the step", -0.5 * dt, 1e4, false, true, 0.1},
      {"born long before, never exploded", -100.0 * dt, 1e4, false, true, 0.1},
      {"imf: a population above mass_star_max", -0.5 * dt, 121.0, true, true, 0.1},
      {"imf: exactly mass_star_max", -0.5 * dt, 120.0, true, true, 0.95},
      {"imf: exactly mass_sne_min", -0.5 * dt, 10.0, true, true, 0.95},
      {"imf: just below mass_sne_min", -0.5 * dt, 9.999, true, true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    sf_imf = c.imf;
    std::int32_t cell;
    const double m = c.mass * msun;
    const std::int32_t p = place_own(m, t0 + c.birth, cell);
    thermal_feedback(3);
    EXPECT_EQ(typep(p).tag, c.explodes ? 1 : 0);
    EXPECT_EQ(mp(p), m - c.fraction * m);
    expect_change(cell, ejecta(p, c.fraction * m, std::pow(0.125, 3), 1.0, 0.0, su));
    // Once only: a second call, or the next level's walk, leaves it alone.
    const double after = mp(p), energy = unew(cell, 5);
    thermal_feedback(3);
    EXPECT_EQ(mp(p), after);
    EXPECT_EQ(unew(cell, 5), energy);
  }
}

// R = 4: four times the ejecta or nothing, one draw each; the star loses its unlumped ejecta.
TEST_F(ThermalFeedback, LumpingByFourTakesOneDraw) {
  bool seen[2] = {false, false};
  std::vector<RandomState> streams;
  rans(16, 0, streams);
  for (int k = 0; k < 16 && !(seen[0] && seen[1]); ++k) {
    TearDown();
    SetUp();
    mass_gmc = 4.0 * star_mass_unit() / (1.9891e33 / (su.d * su.l * su.l * su.l));
    localseed = streams[k];
    RandomState next = localseed;
    double u;
    ranf(next, u);
    std::int32_t cell;
    const std::int32_t p = place_own(5.0 * star_mass_unit(), t0 - 0.5 * level_dt(3), cell);
    const double m = mp(p);
    thermal_feedback(3);
    EXPECT_EQ(localseed, next);
    const bool lumped = u < 0.25;
    seen[lumped] = true;
    EXPECT_EQ(mp(p), m - 0.1 * m);
    expect_change(cell, ejecta(p, 0.1 * m, std::pow(0.125, 3), lumped ? 4.0 : 0.0, 0.0, su));
  }
  EXPECT_TRUE(seen[0] && seen[1]);
}

// The infrared boost: none at nH = 10 exactly, (1 - exp(-tau)) E_IR/E_SN above.
TEST_F(ThermalFeedback, BoostAboveTenPerCc) {
  kappa_ir = 10.0;
  z_ave = 1.0;
  double d = 10.0 / su.nH;
  while (d * su.nH > 10.0) d = std::nextafter(d, 0.0);
  while (d * su.nH < 10.0) d = std::nextafter(d, 1.0);
  ASSERT_EQ(d * su.nH, 10.0);
  for (const double density : {d, 1.5 * d}) {
    SCOPED_TRACE(density * su.nH);
    TearDown();
    SetUp();
    kappa_ir = 10.0;
    z_ave = 1.0;
    std::int32_t cell;
    const std::int32_t p = place_own(1e-3, t0 - 0.5 * level_dt(3), cell);
    uold(cell, 1) = unew(cell, 1) = density;
    thermal_feedback(3);
    const double tau = z_ave * 6.1713552e20 * su.d * kappa_ir * density;
    const double boost = density == d ? 0.0 : (1.0 - std::exp(-tau)) * 100.0;
    if (density != d) {
      EXPECT_GT(boost, 1.0);
    }
    expect_change(cell, ejecta(p, 1e-4, std::pow(0.125, 3), 1.0, boost, su));
  }
}

// A star of a level-4 grid that lies in an unrefined level-3 cell of the grid's block: the
// deposit goes into that cell, at eight times the volume of a level-4 cell.
TEST_F(ThermalFeedback, CoarserCellDeposit) {
  const Communicator& list = active(4);
  std::int32_t g = 0, coarse = 0;
  for (std::int32_t i = 1; i <= list.ngrid && coarse == 0; ++i) {
    BatchVector<std::int32_t> f;
    f(1) = father(list.igrid(i));
    Cube27 block;
    get3cubefather(f, block, 1, 4);
    for (int k = 1; k <= 27 && coarse == 0; ++k)
      if (block(1, k) > 0 && son(block(1, k)) == 0) {
        g = list.igrid(i);
        coarse = block(1, k);
      }
  }
  long found = coarse > 0, any = 0;
  MPI_Allreduce(&found, &any, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  ASSERT_GT(any, 0);
  if (coarse > 0) {
    int level;
    double x[3];
    cell_geometry(coarse, level, x);
    ASSERT_EQ(level, 3);
    const std::int32_t p = place(g, x, 1e-3, t0 - 0.5 * level_dt(4));
    thermal_feedback(4);
    expect_change(coarse, ejecta(p, 1e-4, 8.0 * std::pow(1.0 / 16, 3), 1.0, 0.0, su));
  }
}

// f_w other than exactly 0 hands the supernovae to the kinetic feedback: nothing deposited,
// no record, and the log still opened (created with its header).
TEST_F(ThermalFeedback, KineticFeedbackSwitchAndTheRecord) {
  ScratchDirectory dir("thermal_feedback_log_" + std::to_string(ncpu) + "_" + std::to_string(myid));
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  fs::create_directory("output_00001");
  sf_log_properties = true;
  output_number = 2;
  const fs::path path = star_log_path(1);
  struct Case {
    double f_w;
    bool explodes;
  };
  for (const Case c : {Case{1e-30, false}, Case{0.0, true}}) {
    SCOPED_TRACE(c.f_w);
    TearDown();
    SetUp();
    sf_log_properties = true;
    output_number = 2;
    fs::remove(path);
    f_w = c.f_w;
    std::int32_t cell;
    const std::int32_t p = place_own(1e-3, t0 - 0.5 * level_dt(3), cell);
    const double d = unew(cell, 1);
    thermal_feedback(3);
    EXPECT_EQ(typep(p).tag, c.explodes ? 1 : 0);
    const std::vector<std::string> lines = lines_of(file_bytes(path));
    ASSERT_EQ(lines.size(), c.explodes ? 2u : 1u);
    EXPECT_EQ(lines[0], star_log_header());
    if (c.explodes) {
      const double gas[5] = {d, 0.01 / d, -0.02 / d, 0.0,
                             (gamma - 1.0) * su.T2 * (1e-3 - 0.5 * (0.01 * 0.01 + 0.02 * 0.02) / d) / d};
      const double x[3] = {xp(p, 1), xp(p, 2), xp(p, 3)}, v[3] = {0.5, -0.25, 0.125};
      EXPECT_EQ(lines[1], star_log_record(1, 7, 3, 0.9e-3, x, v, gas, 1));
    } else {
      EXPECT_EQ(change(cell), std::vector<double>(5, 0.0));
    }
  }
  fs::current_path(previous);
}

// A star in a ghost grid: its deposit lands in the ghost cell and reaches the owner through
// the accumulating exchange.
TEST_F(ThermalFeedback, GhostGridStar) {
  if (ncpu == 1) GTEST_SKIP() << "needs two processes";
  // Process 1 places a star in the first ghost grid it holds of process 2.
  const Communicator& ghosts = reception(2, 3);
  double centre[3] = {0, 0, 0};
  std::int32_t p = 0;
  if (myid == 1) {
    ASSERT_GT(ghosts.ngrid, 0);
    const std::int32_t g = ghosts.igrid(1);
    int level;
    cell_geometry(cell_index(1, g), level, centre);
    p = place(g, centre, 1e-3, t0 - 0.5 * level_dt(3));
  }
  MPI_Bcast(centre, 3, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  // As the level step leaves them: ghost cells of unew hold only what is added to them.
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    for (std::int32_t i = 1; icpu != myid && i <= reception(icpu, 3).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind)
        for (int k = 1; k <= 5; ++k) unew(cell_index(ind, reception(icpu, 3).igrid(i)), k) = 0.0;
  thermal_feedback(3);
  make_virtual_reverse_columns(unew, 1, 5, 3);
  if (myid == 1) {
    EXPECT_EQ(typep(p).tag, 1);
  }
  if (myid == 2) {
    std::int32_t cell = 0;
    for_level_cells(3, true, [&](std::int32_t c) {
      int level;
      double x[3];
      cell_geometry(c, level, x);
      if (x[0] == centre[0] && x[1] == centre[1] && x[2] == centre[2]) cell = c;
    });
    ASSERT_GT(cell, 0);
    double v2 = 0.5 * 0.5 + 0.25 * 0.25 + 0.125 * 0.125;
    const double dm = 1e-4 / std::pow(0.125, 3), e_sn = 5.02739932632849e16 / (su.v * su.v);
    EXPECT_NEAR(unew(cell, 1) - uold(cell, 1), dm, 1e-13 * dm);
    EXPECT_NEAR(unew(cell, 5) - uold(cell, 5), dm * (0.5 * v2 + e_sn), 1e-12 * dm * e_sn);
  }
}

}  // namespace
}  // namespace orvane::test
