// processes: 1 2 4
// Accretion of uniform gas (density 2, moving at (0.3, -0.2, 0.1)) onto sinks on a mesh of levels
// 3 to 5 refined about the box centre, on 1, 2 and 4 processes:
// - the threshold scheme over a whole level step (every level, finest first): a sink in the
//   unrefined gas takes c_acc (rho - d_sink) times its cloud volume, a sink in the refined region
//   c_acc (rho - d_sink) times the volume of its zone over all levels, a sink across three
//   periodic faces as much as one inside, and it stays in place only because the gas it takes on
//   the far sides sits at offsets folded across the faces; a co-moving sink keeps its velocity
//   and position, one at rest picks up the gas's momentum and, moved to the centre of mass, the
//   spin of its old mass about it; a merged sink (mass 0) takes nothing and its gas stays; gas
//   plus sinks keep their mass and momentum to round-off;
// - the Bondi scheme takes rate times the level's time step, the rate from the uniform zone;
// - nuclear feedback: a sink ready to blow (agn_blast_ok) heats its zone by its accumulated
//   mass times t2_agn and restarts del_mass from the pass's gain, one not ready keeps
//   accumulating, below the Eddington ratio of the switch the jets of a sink without spin push
//   nothing, and the creation pass keeps del_mass;
// - on creation newborn sinks take their seed masses (and only they), and a seed larger than the
//   gas of the zone takes the gas down to smallr and no further, which process 1 reports;
//   without a newborn sink the creation pass leaves every cell's gas to the bit, but for a -0.0
//   in a cell another process holds as a ghost, which turns into +0.0 there and in the ghosts;
// - nuclear feedback cell by cell: heat by volume or by mass, jets only inside their cones.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/mesh_fixture.hpp"
#include "common/sink_gas_mesh.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/upload_fine.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "sink/accretion_rate.hpp"
#include "sink/create_sink.hpp"
#include "sink/grow_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"
#include "sink/update_cloud.hpp"

namespace orvane::test {
namespace {

constexpr double rho0 = 2.0, p0 = 0.7;
constexpr double cloud_points = 2109.0;
const double half_cell = 0.5 / 32.0, vol_cloud = half_cell * half_cell * half_cell;

double sum_all(double v) {
  double s = 0.0;
  MPI_Allreduce(&v, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// Mass and momentum of the gas in the leaf cells, and of the sinks.
struct Totals {
  double mass = 0.0, mom[3] = {0.0, 0.0, 0.0}, min_rho = std::numeric_limits<double>::infinity();
};

Totals totals() {
  Totals t;
  double m = 0.0, p[3] = {0.0, 0.0, 0.0}, lo = t.min_rho;
  for (int l = levelmin; l <= nlevelmax; ++l) {
    const double dv = std::pow(0.5, 3 * l);
    for_level_cells(l, true, [&](std::int32_t c) {
      if (son(c) != 0) return;
      m += uold(c, 1) * dv;
      for (int d = 0; d < 3; ++d) p[d] += uold(c, 2 + d) * dv;
      lo = std::min(lo, uold(c, 1));
    });
  }
  t.mass = sum_all(m);
  for (int d = 0; d < 3; ++d) t.mom[d] = sum_all(p[d]);
  MPI_Allreduce(&lo, &t.min_rho, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  for (int s = 1; s <= nsink; ++s) {
    t.mass += msink(s);
    for (int d = 0; d < 3; ++d) t.mom[d] += msink(s) * vsink(s, d + 1);
  }
  return t;
}

// The accretion of one level step: the particles sorted down to the finest grids, then on each
// level from the finest the accretion into unew and its copy back.
void accrete_level_step() {
  for (int l = levelmin; l <= nlevelmax; ++l) {
    make_tree_fine(l);
    kill_tree_fine(l);
    virtual_tree_fine(l);
  }
  for (int l = nlevelmax; l >= levelmin; --l) {
    set_unew_sink(l);
    grow_sink(l, false);
    set_uold_sink(l);
    merge_tree_fine(l);
  }
}

double scale_m() {
  double l, t, d, v, nh, t2;
  units(l, t, d, v, nh, t2);
  return l * l * l * d;
}

class SinkAccretion : public testing::Test {
 protected:
  void TearDown() override { release_sink_gas_mesh(); }
  static void gas(const double (&u)[3]) {
    build_sink_gas_mesh(rho0, u, p0);
    for (int l = 1; l <= nlevelmax; ++l) level_dt(l) = 0.01 * std::ldexp(1.0, levelmin - l);
  }
  static void comoving(int s, const double (&u)[3]) {
    for (int d = 1; d <= 3; ++d) vsink(s, d) = u[d - 1];
  }
};

TEST_F(SinkAccretion, ThresholdOnEveryLevelConserves) {
  const double u[3] = {0.3, -0.2, 0.1};
  gas(u);
  accretion_scheme = "threshold";
  threshold_accretion = true;
  d_sink = 1.0;
  const int plain = add_gas_sink(0.01, 0.2, 0.25, 0.7);
  comoving(plain, u);
  const int rest = add_gas_sink(0.01, 0.7, 0.3, 0.25);
  const int faces = add_gas_sink(0.01, 0.01, 0.99, 0.015);  // across three periodic faces
  comoving(faces, u);
  const int refined = add_gas_sink(0.01, 0.5, 0.52, 0.49);
  comoving(refined, u);
  const int merged = add_gas_sink(0.01, 0.8, 0.8, 0.75);
  init_tree();
  create_sink();
  msink(merged) = 0.0;  // merged in the step, its clouds still in place
  const Totals before = totals();
  const double pos_before[3] = {sink_pos(faces, 1), sink_pos(faces, 2), sink_pos(faces, 3)};
  const double rest_before[3] = {sink_pos(rest, 1), sink_pos(rest, 2), sink_pos(rest, 3)};
  accrete_level_step();
  const Totals after = totals();

  // Each sink takes c_acc (rho - d_sink) from every part of its zone, on whatever level.
  for (int s : {plain, rest, faces, refined}) {
    SCOPED_TRACE(s);
    const double want = c_acc * (rho0 - d_sink) * sink_vol_gas(s);
    EXPECT_NEAR(msink(s) - 0.01, want, 1e-12 * want);
    EXPECT_NEAR(dmfsink(s), want, 1e-12 * want);
    EXPECT_NEAR(del_mass(s), want, 1e-12 * want);
    EXPECT_EQ(mbh(s), 0.0);
    for (int d = 1; d <= 3; ++d) EXPECT_NEAR(vsink(s, d), s == rest ? want * u[d - 1] / msink(s) : u[d - 1], 1e-14);
  }
  // The zone across the faces lies on level 3 alone: the whole cloud, centred on the sink.
  EXPECT_NEAR(sink_vol_gas(faces), cloud_points * vol_cloud, 1e-12 * cloud_points * vol_cloud);
  for (int d = 1; d <= 3; ++d) EXPECT_NEAR(sink_pos(faces, d), pos_before[d - 1], 1e-14);
  EXPECT_LT(sink_vol_gas(refined), cloud_points * vol_cloud);
  // Spin: the sink at rest, moved by dx to the centre of mass of itself and the gas it took,
  // holds the angular momentum of its old mass moving with -u about the new centre, m0 dx x u
  // (the gas's about the old place, less what the shift of the centre carries).
  double dx[3], spin[3];
  for (int d = 0; d < 3; ++d) dx[d] = sink_pos(rest, d + 1) - rest_before[d];
  spin[0] = 0.01 * (dx[1] * u[2] - dx[2] * u[1]);
  spin[1] = 0.01 * (dx[2] * u[0] - dx[0] * u[2]);
  spin[2] = 0.01 * (dx[0] * u[1] - dx[1] * u[0]);
  const double size = std::sqrt(spin[0] * spin[0] + spin[1] * spin[1] + spin[2] * spin[2]);
  EXPECT_GT(size, 1e-9);  // its zone is lopsided, across the edges of the refined levels
  for (int d = 1; d <= 3; ++d) {
    EXPECT_NEAR(sink_lmom(rest, d), spin[d - 1], 1e-9 * size) << d;
    EXPECT_EQ(sink_lmom(plain, d), 0.0);  // co-moving: the gas brings no motion about it
  }
  // A merged sink keeps no gain; had its cells lost gas, the mass would not add up.
  EXPECT_EQ(msink(merged), 0.0);
  EXPECT_NEAR(after.mass, before.mass, 1e-12 * before.mass);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(after.mom[d], before.mom[d], 1e-12 * before.mass);
}

TEST_F(SinkAccretion, BondiTakesRateTimesStep) {
  gas({0.0, 0.0, 0.0});
  accretion_scheme = "bondi";
  bondi_accretion = true;
  const int s = add_gas_sink(0.01, 0.01, 0.99, 0.015);  // a zone on level 3 alone
  init_tree();
  create_sink();
  const Totals before = totals();
  set_unew_sink(levelmin);
  grow_sink(levelmin, false);
  set_uold_sink(levelmin);
  const Totals after = totals();
  // The rate from the zone: sound speed squared p / rho, Bondi radius G m / cs^2.
  const double cs2 = p0 / rho0, r_b = 0.01 / cs2;
  const double alpha = bondi_alpha(4.0 / 32.0 / r_b * 0.5);
  const double rate = std::sqrt(cs2) * 12.5663706 * r_b * r_b * rho0 / alpha;
  EXPECT_NEAR(msink(s) - 0.01, rate * level_dt(levelmin), 1e-12 * rate * level_dt(levelmin));
  EXPECT_GT(rate * level_dt(levelmin), 1e-9);
  EXPECT_NEAR(after.mass, before.mass, 1e-13);
}

TEST_F(SinkAccretion, NewbornSinksTakeTheirSeeds) {
  const double u[3] = {0.3, -0.2, 0.1};
  struct Case {
    const char* what;
    double seed_code;  // code mass
    bool fits;
  };
  const double zone_gas = rho0 * cloud_points * vol_cloud;
  const Case cases[] = {{"seed within the gas", 0.1 * zone_gas, true},
                        {"seed beyond the gas", 3.0 * zone_gas, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gas(u);
    accretion_scheme = "bondi";
    bondi_accretion = true;
    mass_sink_seed = c.seed_code * scale_m() / M_sun;
    const int born = add_gas_sink(1e-12, 0.2, 0.25, 0.7);
    sink_newborn(born) = 1;
    comoving(born, u);
    const int old = add_gas_sink(0.01, 0.7, 0.3, 0.25);
    init_tree();
    const Totals before = totals();
    testing::internal::CaptureStdout();
    create_sink();
    const std::string said = testing::internal::GetCapturedStdout();
    const Totals after = totals();
    // Process 1 says so, once in a run: the first case falls short nowhere.
    int told = 0;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
      told += line == " The gas above smallr around a new sink was less than its seed mass: the sink took what there was";
    EXPECT_EQ(told, !c.fits && myid == 1) << said;
    if (c.fits) {
      EXPECT_NEAR(msink(born) - 1e-12, c.seed_code, 1e-12 * c.seed_code);
    } else {
      // All the gas of the zone above the floor.
      const double above = (rho0 - smallr) * sink_vol_gas(born);
      EXPECT_NEAR(msink(born) - 1e-12, above, 1e-12 * above);
    }
    EXPECT_EQ(msink(old), 0.01);
    EXPECT_GE(after.min_rho, smallr * (1.0 - 1e-12));
    EXPECT_NEAR(after.mass, before.mass, 1e-12 * before.mass);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(after.mom[d], before.mom[d], 1e-12 * before.mass);
    release_sink_gas_mesh();
  }
  gas(u);  // for the tear-down
}

// The x momentum of every cell of every level, as bits, in the order of the levels' cells.
std::vector<std::uint64_t> momentum_bits() {
  std::vector<std::uint64_t> bits;
  for (int l = 1; l <= nlevelmax; ++l)
    for_level_cells(l, false, [&](std::int32_t c) {
      std::uint64_t b;
      std::memcpy(&b, &uold(c, 2), sizeof b);
      bits.push_back(b);
    });
  return bits;
}

TEST_F(SinkAccretion, CreationWithoutSeedsLeavesTheGas) {
  // With a -0.0 in the leaf cells of process 1, the addition of the ghosts' increments turns
  // it into +0.0 where another process holds the cell as a ghost, and the exchange after it
  // passes that on to the ghosts; the other processes hold no such cell of their own and must
  // take the same pass. Everything else keeps its bits.
  struct Case {
    const char* what;
    double u[3];
    bool negative_zero;
  };
  const Case cases[] = {{"moving gas", {0.3, -0.2, 0.1}, false},
                        {"gas at rest, -0.0 in process 1's leaf cells", {0.0, 0.0, 0.0}, true}};
  const std::uint64_t plus_zero = 0, minus_zero = std::uint64_t{1} << 63;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gas(c.u);
    accretion_scheme = "bondi";
    bondi_accretion = true;
    add_gas_sink(0.01, 0.7, 0.3, 0.25);
    add_gas_sink(0.01, 0.5, 0.52, 0.49);
    init_tree();
    // As the level steps leave the gas: each level uploaded into the coarser one, ghosts refreshed.
    for (int l = nlevelmax; l >= levelmin; --l) {
      upload_fine(l);
      make_virtual_fine_columns(uold, 1, nvar, l);
    }
    std::set<std::int32_t> held_elsewhere;
    for (int l = 1; l <= nlevelmax; ++l)
      for (int q = 1; q <= ncpu; ++q)
        for (std::int32_t k = 1; k <= emission(q, l).ngrid; ++k)
          for (int ind = 1; ind <= twotondim; ++ind) held_elsewhere.insert(cell_index(ind, emission(q, l).igrid(k)));
    auto marked = [&](std::int32_t cell) { return c.negative_zero && son(cell) == 0 && cpu_map(cell) == 1; };
    for (int l = 1; l <= nlevelmax; ++l)
      for_level_cells(l, false, [&](std::int32_t cell) {
        if (marked(cell)) uold(cell, 2) = -0.0;
      });
    std::vector<std::uint64_t> expected = momentum_bits();
    std::size_t at = 0;
    for (int l = 1; l <= nlevelmax; ++l)
      for_level_cells(l, false, [&](std::int32_t cell) {
        const bool turned = cpu_map(cell) != myid || held_elsewhere.count(cell) > 0;
        if (marked(cell) && l >= levelmin && turned) expected[at] = plus_zero;
        ++at;
      });
    create_sink();
    const std::vector<std::uint64_t> after = momentum_bits();
    ASSERT_EQ(after.size(), expected.size());
    int wrong = 0, negative = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      wrong += after[i] != expected[i];
      negative += after[i] == minus_zero;
    }
    EXPECT_EQ(wrong, 0);
    // Process 1 keeps some -0.0 of its own (the cells no other process holds).
    EXPECT_EQ(negative > 0, c.negative_zero && myid == 1);
    release_sink_gas_mesh();
  }
  gas({0.0, 0.0, 0.0});  // for the tear-down
}

TEST_F(SinkAccretion, NuclearFeedbackHeatsOnlyWhenReady) {
  const double u[3] = {0.3, -0.2, 0.1};
  struct Case {
    const char* what;
    bool blast_ok;
    double switch_ratio;  // agn_fbk_mode_switch_threshold
    bool heats;
  };
  const Case cases[] = {{"ready: the accumulated mass heats the zone", true, 0.0, true},
                        {"not ready: the mass accumulates", false, 0.0, false},
                        {"below the switch ratio: jets, but no spin to aim them", true, 0.01, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gas(u);
    accretion_scheme = "threshold";
    threshold_accretion = true;
    d_sink = 1.0;
    agn = true;
    agn_fbk_mode_switch_threshold = c.switch_ratio;
    const int s = add_gas_sink(0.01, 0.01, 0.99, 0.015);  // a zone on level 3 alone
    comoving(s, u);
    init_tree();
    create_sink();
    const double d0 = 1e-6;  // accreted before: its heat stays below the t2_max cap
    del_mass(s) = d0;
    agn_blast_ok(s) = c.blast_ok;
    double before = 0.0;
    const double dv = std::pow(0.5, 3 * levelmin);
    for_level_cells(levelmin, true, [&](std::int32_t cell) { before += uold(cell, 5) * dv; });
    before = sum_all(before);
    set_unew_sink(levelmin);
    grow_sink(levelmin, false);
    set_uold_sink(levelmin);
    double after = 0.0;
    for_level_cells(levelmin, true, [&](std::int32_t cell) { after += uold(cell, 5) * dv; });
    after = sum_all(after);
    const double gain = msink(s) - 0.01;
    const double gas_e = (0.7 / (gamma - 1.0) + 0.5 * rho0 * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2])) / rho0;
    double l, t_, dd, v, nh, t2;
    units(l, t_, dd, v, nh, t2);
    const double heat = c.heats ? d0 * t2_agn / t2 : 0.0;
    EXPECT_GT(gain, 0.0);
    EXPECT_NEAR(after - before, heat - gain * gas_e, 1e-12 * (heat + gain * gas_e));
    EXPECT_NEAR(del_mass(s), c.blast_ok ? gain : d0 + gain, 1e-15);
    if (c.switch_ratio > 0.0) {
      EXPECT_EQ(agn_fbk_frac_ener, 0.0);
      EXPECT_EQ(agn_fbk_frac_mom, 1.0);
    }
    // The creation pass that ends the coarse step fires no feedback: the mass accumulated for
    // the next one stays.
    const double held = del_mass(s);
    create_sink();
    EXPECT_EQ(del_mass(s), held);
    release_sink_gas_mesh();
  }
  gas(u);  // for the tear-down
}

// Nuclear feedback cell by cell, for a sink whose zone lies on level 3 across the periodic faces
// (offsets folded), in gas whose density rises along x. Each cell of the zone gives
// c_acc (rho - d_sink) times its part sum_f of the zone's volume, so sum_f follows from its loss.
// Heat goes by volume, sum_f / Vz, or with agn_inj_method 'mass' by mass, sum_f rho / (rho_z Vz),
// times del_mass t2_agn. Jets along the spin (z) kick only the cells inside the two cones,
// outward along the offset, by sum_f / Vz del_mass kin_mass_loading v_jet / (1 - cos(half
// angle)), and add the kick's work on the cell's gas; with cone_opening 180 every cell off the
// plane of the sink is inside.
TEST_F(SinkAccretion, FeedbackCellByCell) {
  const double u[3] = {0.3, -0.2, 0.1};
  struct Case {
    const char* what;
    const char* injection;
    double switch_ratio;  // above the Eddington ratio (0 here): jets instead of heat
    double cone;
  };
  const Case cases[] = {{"heat by volume", "volume", 0.0, 180.0},
                        {"heat by mass", "mass", 0.0, 180.0},
                        {"jets in cones of 60 degrees", "volume", 0.01, 60.0},
                        {"jets with cone_opening 180", "volume", 0.01, 180.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gas(u);
    const double p_gas = p0 / (gamma - 1.0);
    for (int l = 1; l <= nlevelmax; ++l)
      for_level_cells(l, false, [&](std::int32_t cell) {
        int level;
        double x[3];
        cell_geometry(cell, level, x);
        const double rho = rho0 * (1.0 + 0.5 * x[0]);
        uold(cell, 1) = rho;
        for (int d = 0; d < 3; ++d) uold(cell, 2 + d) = rho * u[d];
        uold(cell, 5) = p_gas + 0.5 * rho * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      });
    accretion_scheme = "threshold";
    threshold_accretion = true;
    d_sink = 1.0;
    agn = true;
    agn_inj_method = c.injection;
    agn_fbk_mode_switch_threshold = c.switch_ratio;
    cone_opening = c.cone;
    const int s = add_gas_sink(0.01, 0.01, 0.99, 0.015);  // a zone on level 3 alone
    comoving(s, u);
    init_tree();
    create_sink();
    const double d0 = 1e-6;
    del_mass(s) = d0;
    agn_blast_ok(s) = 1;
    sink_lmom(s, 3) = 1e-3;
    const double at[3] = {sink_pos(s, 1), sink_pos(s, 2), sink_pos(s, 3)};
    FArray<double, 2> before;
    before.allocate1({static_cast<std::int64_t>(uold.extent(1)), 5}, "before", 0.0);
    for_level_cells(levelmin, true, [&](std::int32_t cell) {
      for (int v = 1; v <= 5; ++v) before(cell, v) = uold(cell, v);
    });
    set_unew_sink(levelmin);
    grow_sink(levelmin, false);
    set_uold_sink(levelmin);

    double l, t_, dd, sv, nh, t2;
    units(l, t_, dd, sv, nh, t2);
    const bool jets = c.switch_ratio > 0.0;
    const double Vz = sink_vol_gas(s), rho_z = rho_gas(s), dv = std::pow(0.5, 3 * levelmin);
    const double half = c.cone * 0.008726646250000001;
    const double v_jet = std::sqrt(0.2 * epsilon_kin / kin_mass_loading) * 2.9979246e10;
    const double push = d0 * kin_mass_loading * v_jet / sv / (1.0 - std::cos(half));
    int kicked = 0, calm = 0, zone = 0;
    for_level_cells(levelmin, true, [&](std::int32_t cell) {
      const double rho = before(cell, 1), dm = (rho - uold(cell, 1)) * dv;
      double dp[3], kick[3], r[3];
      for (int d = 0; d < 3; ++d) dp[d] = uold(cell, 2 + d) - before(cell, 2 + d);
      const double dE = uold(cell, 5) - before(cell, 5);
      if (dm == 0.0) {  // outside the zone: untouched
        EXPECT_EQ(dp[0], 0.0);
        EXPECT_EQ(dp[1], 0.0);
        EXPECT_EQ(dp[2], 0.0);
        EXPECT_EQ(dE, 0.0);
        return;
      }
      ++zone;
      int level;
      double x[3];
      cell_geometry(cell, level, x);
      for (int d = 0; d < 3; ++d) {
        r[d] = x[d] - at[d];
        r[d] -= std::round(r[d]);  // the offset across the periodic faces
        // The gas taken leaves at the cell's velocity; the rest of the change is the kick.
        kick[d] = (dp[d] + dm / dv * before(cell, 2 + d) / rho) * dv;
      }
      const double sum_f = dm / (c_acc * (rho - d_sink));
      const double work = kick[0] * u[0] + kick[1] * u[1] + kick[2] * u[2];
      const double heat = dE * dv + dm * before(cell, 5) / rho - work;
      const double rr = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      const double off = std::sqrt(r[0] * r[0] + r[1] * r[1]);
      const bool inside = jets && off <= std::fabs(r[2]) * std::tan(half);
      // Round-off: that of the cell's own momentum and energy, to which some hundred corners add.
      const double want_kick = inside ? sum_f / Vz * push : 0.0;
      (inside ? kicked : calm) += 1;
      for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(kick[d], want_kick * r[d] / rr, 1e-12 * (want_kick + rho * dv));
      const double weight = std::string(c.injection) == "mass" ? rho / rho_z : 1.0;
      const double want_heat = jets ? 0.0 : sum_f / Vz * weight * d0 * t2_agn / t2;
      EXPECT_NEAR(heat, want_heat, 1e-12 * (want_heat + std::fabs(work) + before(cell, 5) * dv));
    });
    zone = static_cast<int>(sum_all(zone));
    kicked = static_cast<int>(sum_all(kicked));
    calm = static_cast<int>(sum_all(calm));
    EXPECT_GT(zone, 8);
    if (!jets) {
      EXPECT_EQ(kicked, 0);
    } else if (c.cone < 180.0) {
      EXPECT_GT(kicked, 0);
      EXPECT_GT(calm, 0);
    } else {
      EXPECT_EQ(kicked, zone);  // no cell centre lies in the sink's plane
    }
    release_sink_gas_mesh();
  }
  gas(u);  // for the tear-down
}

}  // namespace
}  // namespace orvane::test
