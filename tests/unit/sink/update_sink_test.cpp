// Sink motion and merging on a table without a mesh: the merge cases (distance, age, binding,
// three sinks, across a periodic face) with mass, momentum and angular momentum kept to
// round-off, the kick with its previous half step, the per-level forces of levels that hold
// grids, the sink-sink pull, the descent bound, the velocity bookkeeping between levels, and the
// clouds that follow their sinks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "amr/units.hpp"
#include "common/death.hpp"
#include "common/sink_fixture.hpp"
#include "hydro/hydro_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_gravity.hpp"
#include "sink/update_cloud.hpp"
#include "sink/update_sink.hpp"

namespace orvane {
namespace {

using test::add_sink;
using test::set_sink_table;

constexpr double delta = 1.0 / 128.0;  // finest sink cell

struct Totals {
  double m = 0.0, p[3] = {0, 0, 0}, l[3] = {0, 0, 0};
};

// Mass, momentum, and spin plus orbital angular momentum about `ref` (nearest images).
Totals totals(const double (&ref)[3]) {
  Totals s;
  for (int i = 1; i <= nsink; ++i) {
    if (!(msink(i) > 0.0)) continue;
    double r[3];
    for (int d = 1; d <= 3; ++d) r[d - 1] = fold_separation(sink_pos(i, d) - ref[d - 1], d);
    s.m += msink(i);
    for (int d = 1; d <= 3; ++d) s.p[d - 1] += msink(i) * vsink(i, d);
    for (int k = 0; k < 3; ++k) {
      const int a = (k + 1) % 3, b = (k + 2) % 3;
      s.l[k] += sink_lmom(i, k + 1) + msink(i) * (r[a] * vsink(i, b + 1) - r[b] * vsink(i, a + 1));
    }
  }
  return s;
}

std::string merge_output() {
  testing::internal::CaptureStdout();
  merge_sinks();
  return testing::internal::GetCapturedStdout();
}

TEST(MergeSinks, Cases) {
  struct Case {
    const char* what;
    std::vector<double> x;  // x of each sink (y = z = 0.5)
    std::vector<double> vy;
    double timescale_years, vel_check_msun;
    double age;  // t - tform of every sink
    int survivors;
    const char* lines;
    std::vector<double> overlap;  // msink_overlap of each slot after the call
  };
  const double c = 0.5;
  const Case cases[] = {
      {"pair at 1.5 cells", {c, c + 1.5 * delta}, {0.3, -0.1}, -1.0, 1e100, 0.0, 1,
       " > Merging sink 2 into sink 1\n", {3.0, 0.0}},
      {"pair older than the merging time", {c, c + 1.5 * delta}, {0.3, -0.1}, 1.0, 1e100, 1e9, 2,
       "", {3.0, 3.0}},
      {"pair at 3 cells", {c, c + 3.0 * delta}, {0.0, 0.0}, -1.0, 1e100, 0.0, 2, "", {3.0, 3.0}},
      {"unbound pair", {c, c + 1.5 * delta}, {60.0, -60.0}, -1.0, 1.0, 0.0, 2, "", {3.0, 3.0}},
      {"bound pair", {c, c + 1.5 * delta}, {1.0, -1.0}, -1.0, 1.0, 0.0, 1,
       " > Merging sink 2 into sink 1\n", {3.0, 0.0}},
      {"three sinks", {c, c + 1.5 * delta, c - 0.5 * delta}, {0.2, 0.0, -0.4}, -1.0, 1e100, 0.0, 1,
       " > Merging sink 2 into sink 1\n > Merging sink 3 into sink 1\n", {6.0, 0.0, 0.0}},
      {"across the periodic face", {0.005, 0.995}, {0.5, -0.25}, -1.0, 1e100, 0.0, 1,
       " > Merging sink 2 into sink 1\n", {3.0, 0.0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    set_sink_table();
    merging_timescale = k.timescale_years;
    mass_merger_vel_check = k.vel_check_msun;
    double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
    units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
    t = k.age * 3.15576e7 / scale_t;
    // Masses 1, 2, 3 and identities 1, 2, 3; the later slot has the earlier birth.
    for (std::size_t i = 0; i < k.x.size(); ++i) {
      const int s = add_sink(1.0 + i, {k.x[i], 0.5, 0.5}, {0.1 * i, k.vy[i], 0.0});
      sink_tform(s) = -static_cast<double>(i);
      sink_lmom(s, 3) = 0.01 * (i + 1);
      mbh(s) = 0.1;
      dmfsink(s) = 0.2;
      del_mass(s) = 0.3;
    }
    const double ref[3] = {sink_pos(1, 1), 0.5, 0.5};
    const Totals before = totals(ref);
    const double x1 = sink_pos(1, 1);
    EXPECT_EQ(merge_output(), k.lines);
    const Totals after = totals(ref);
    int live = 0;
    for (int i = 1; i <= nsink; ++i) live += msink(i) > 0.0;
    EXPECT_EQ(live, k.survivors);
    for (std::size_t i = 0; i < k.overlap.size(); ++i)
      EXPECT_EQ(msink_overlap(static_cast<int>(i) + 1), k.overlap[i]) << i;
    EXPECT_NEAR(after.m, before.m, 1e-15);
    for (int d = 0; d < 3; ++d) {
      EXPECT_NEAR(after.p[d], before.p[d], 1e-14) << d;
      EXPECT_NEAR(after.l[d], before.l[d], 1e-15) << d;
    }
    if (k.survivors == 1) {
      const int n = static_cast<int>(k.x.size());
      EXPECT_EQ(sink_tform(1), -(n - 1.0));  // the earliest birth
      EXPECT_EQ(mbh(1), 0.1 * n);
      EXPECT_NEAR(dmfsink(1), 0.2 * n, 1e-15);
      EXPECT_NEAR(del_mass(1), 0.3 * n, 1e-15);
      for (int l = levelmin; l <= nlevelmax; ++l)
        EXPECT_NEAR(sink_drift_level(1, 1, l), sink_pos(1, 1) - x1, 1e-16) << l;
      for (int j = 2; j <= n; ++j) EXPECT_EQ(msink(j) + mbh(j) + dmfsink(j) + del_mass(j), 0.0);
    }
  }
}

TEST(MergeSinks, SmallestIdentityAndNearImageCentre) {
  set_sink_table();
  add_sink(1.0, {0.005, 0.5, 0.5}, {0, 0, 0});
  add_sink(3.0, {0.995, 0.5, 0.5}, {0, 0, 0});
  sink_id(1) = 4;
  sink_id(2) = 3;
  sink_lmom(1, 2) = 0.5;
  sink_lmom(2, 2) = 0.25;
  EXPECT_EQ(merge_output(), " > Merging sink 3 into sink 4\n");
  EXPECT_EQ(sink_id(1), 3);
  // The centre of mass of x=0.005 and the image x=-0.005: just outside the box, not folded.
  EXPECT_NEAR(sink_pos(1, 1), -0.0025, 1e-16);
  // At rest: the spins add up.
  EXPECT_EQ(sink_lmom(1, 2), 0.75);
}

// One direct-force sink pulled by a constant acceleration on level 5 (and a stale entry on an
// emptied level 6): a newborn sink gets half a kick, the next call the mean of both steps.
TEST(UpdateSink, KickDriftAndPreviousHalfStep) {
  set_sink_table();
  add_sink(1.0, {0.5, 0.5, 0.5}, {0.0, 0.0, 0.0});
  sink_newborn(1) = 1;
  sink_force_level(1, 1, 5) = 2.0;
  sink_force_level(1, 1, 6) = 100.0;
  level_stats(1, 6) = 0;
  level_dt(5) = 0.01;
  level_dt_prev(5) = 0.03;
  update_sink(5);
  EXPECT_DOUBLE_EQ(vsink(1, 1), 0.5 * 0.01 * 2.0);
  EXPECT_DOUBLE_EQ(sink_pos(1, 1), 0.5 + 0.01 * 0.01);
  EXPECT_FALSE(sink_newborn(1));
  EXPECT_EQ(sink_vel_level(1, 1, 5), vsink(1, 1));
  EXPECT_EQ(sink_force_total(1, 1), 2.0);
  EXPECT_EQ(sink_level_last, 5);
  update_sink(5);
  EXPECT_DOUBLE_EQ(vsink(1, 1), 0.01 + 0.5 * (0.03 + 0.01) * 2.0);
  EXPECT_EQ(sink_vel_level_old(1, 1, 5), 0.01);
}

TEST(UpdateSink, MeshSinkTakesTheMeanOverItsClouds) {
  set_sink_table();
  add_sink(1.0, {0.5, 0.5, 0.5}, {0.0, 0.0, 0.0});
  sink_direct_force(1) = 0;
  ncloud_sink = 2109;
  sink_force_level(1, 2, 4) = 2109.0;
  sink_force_level(1, 2, 7) = 4218.0;
  level_dt(7) = 0.1;
  level_dt_prev(7) = 0.1;
  sink_level_last = 7;
  update_sink(7);
  EXPECT_DOUBLE_EQ(sink_force_total(1, 2), 3.0);
  EXPECT_DOUBLE_EQ(vsink(1, 2), 0.3);
}

TEST(UpdateSink, EmptyTableSetsTheLevel) {
  set_sink_table();
  update_sink(6);
  EXPECT_EQ(sink_level_last, 6);
}

TEST(SinkSinkForce, SoftenedPairAndWhoTakesPart) {
  set_sink_table();
  const double r = 0.1, eps = 2.0 * delta;
  sink_softening = eps;
  add_sink(1.0, {0.45, 0.5, 0.5}, {0, 0, 0});
  add_sink(3.0, {0.55, 0.5, 0.5}, {0, 0, 0});
  add_sink(5.0, {0.5, 0.6, 0.5}, {0, 0, 0});
  sink_direct_force(3) = 0;  // a mesh sink: no direct term either way
  add_sink(0.0, {0.5, 0.4, 0.5}, {0, 0, 0});  // a merged slot
  sink_force_total.fill(0.0);
  f_sink_sink();
  const double w = 1.0 / std::pow(r * r + eps * eps, 1.5);
  EXPECT_NEAR(sink_force_total(1, 1), 3.0 * r * w, 1e-12);
  EXPECT_NEAR(sink_force_total(2, 1), -1.0 * r * w, 1e-12);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(sink_force_total(i, 2), 0.0) << i;
    EXPECT_EQ(sink_force_total(i, 3), 0.0) << i;
  }
  EXPECT_EQ(sink_force_total(3, 1), 0.0);
  EXPECT_EQ(sink_force_total(4, 1), 0.0);
  // A single sink without softening: its own term is left out, not 0/0.
  set_sink_table();
  sink_softening = 0.0;
  add_sink(1.0, {0.5, 0.5, 0.5}, {0, 0, 0});
  f_sink_sink();
  EXPECT_EQ(sink_force_total(1, 1), 0.0);
}

TEST(UpdateSink, DescentIsBounded) {
  struct Case {
    double a_prev, a_now;  // x acceleration of the previous call and of this one
    bool moves;
  };
  // Moving along x: with the acceleration growing along the motion s > 0; shrinking, s < 0.
  for (const Case c : {Case{1.0, 1e6, true}, Case{1e6, 1.0, false}}) {
    set_sink_table();
    sink_descent = true;
    add_sink(1.0, {0.5, 0.5, 0.5}, {1.0, 0.0, 0.0});
    sink_force_total(1, 1) = c.a_prev;
    sink_force_level(1, 1, 7) = c.a_now;
    level_dt(7) = level_dt_prev(7) = 1e-3;
    const double before = 0.5;
    update_sink(7);
    const double drifted = before + 1e-3 * vsink(1, 1);
    if (c.moves) {
      EXPECT_NEAR(sink_pos(1, 1) - drifted, 0.5 * delta, 1e-15);
      EXPECT_NEAR(sink_descent_speed(1), 0.5 * delta / 1e-3, 1e-9);
    } else {
      EXPECT_EQ(sink_pos(1, 1), drifted);
      EXPECT_EQ(sink_descent_speed(1), 0.0);
    }
  }
}

TEST(UpdateSink, VelocityOfTheCoarserLevel) {
  set_sink_table();
  add_sink(1.0, {0.5, 0.5, 0.5}, {0, 0, 0});
  sink_vel_level(1, 1, 5) = 7.0;
  sink_vel_level(1, 1, 6) = 2.0;
  sink_vel_level_old(1, 1, 6) = 1.0;
  level_dt(6) = 0.3;
  level_dt_prev(6) = 0.1;
  nsubcycle(5) = 2;
  carry_sink_velocities(6, 1);
  EXPECT_EQ(sink_vel_level_old(1, 1, 5), 7.0);
  EXPECT_EQ(sink_vel_level(1, 1, 5), 7.0);
  carry_sink_velocities(6, 2);
  EXPECT_DOUBLE_EQ(sink_vel_level(1, 1, 5), (0.3 * 2.0 + 0.1 * 1.0) / 0.4);
  nsubcycle(5) = 1;
  carry_sink_velocities(6, 1);
  EXPECT_EQ(sink_vel_level(1, 1, 5), 2.0);
  nsubcycle(5) = 2;
}

// One own grid on level 7 with a massive and a massless cloud particle of sink 1 and a
// dark-matter particle.
void set_cloud_grid() {
  set_sink_table();
  ncloud_sink_massive = 2109;
  add_sink(2109.0 * 3.0, {0.5, 0.5, 0.5}, {1.0, 2.0, 3.0});
  active.allocate1({nlevelmax}, "active");
  active(7).ngrid = 1;
  active(7).igrid.allocate1({1}, "igrid", 1);
  grid_part_head.allocate1({1}, "head", 1);
  grid_part_count.allocate1({1}, "count", 3);
  xp.allocate1({3, 3}, "xp", 0.25);
  vp.allocate1({3, 3}, "vp", 0.0);
  mp.allocate1({3}, "mp", 1.0);
  mp(2) = 0.0;
  idp.allocate1({3}, "idp", -1);
  idp(3) = 17;
  levelp.allocate1({3}, "levelp", 7);
  typep.allocate1({3}, "typep", part_t{FAM_CLOUD, 0});
  typep(3) = part_t{FAM_DM, 0};
  nextp.allocate1({3}, "nextp", 0);
  nextp(1) = 2;
  nextp(2) = 3;
}

TEST(UpdateCloud, FollowTheSink) {
  set_cloud_grid();
  const double h = delta;
  sink_drift_level(1, 1, 7) = h / 10.0;
  sink_drift_level(1, 2, 5) = 1.0;
  verbose = true;
  testing::internal::CaptureStdout();
  update_cloud(7);
  const std::string out = testing::internal::GetCapturedStdout();
  verbose = false;
  EXPECT_EQ(out, "   Entering update_cloud for level  7\n"
                 " Sink drift due to accretion relative to grid size at level 7\n"
                 "#sink:      1 drift:  1.00000E-01 0.00000E+00 0.00000E+00\n");
  EXPECT_DOUBLE_EQ(mp(1), 3.0);
  EXPECT_EQ(mp(2), 0.0);  // massless clouds stay massless
  EXPECT_EQ(mp(3), 1.0);
  for (int p = 1; p <= 2; ++p) {
    EXPECT_EQ(xp(p, 1), 0.25 + h / 10.0);
    EXPECT_EQ(xp(p, 2), 0.25);
    EXPECT_EQ(vp(p, 3), 3.0);
  }
  EXPECT_EQ(xp(3, 1), 0.25);
  EXPECT_EQ(vp(3, 1), 0.0);
  EXPECT_EQ(sink_drift_level(1, 1, 7), 0.0);
  EXPECT_EQ(sink_drift_level(1, 2, 5), 1.0);  // a coarser level keeps its entry
  // Levels above the sink level are cleared too, so their clouds do not drift twice.
  nlevelmax_sink = 5;
  sink_drift_level(1, 1, 7) = 1.0;
  update_cloud(7);
  EXPECT_EQ(sink_drift_level(1, 1, 7), 0.0);
}

TEST(UpdateCloudDeathTest, CloudOfNoSink) {
  set_cloud_grid();
  idp(2) = -2;
  ORVANE_EXPECT_STOP(update_cloud(7), "cloud particle in slot 2 names sink 2, but the table holds sinks 1..1");
}

TEST(SetUnewSink, OwnCellsCopiedGhostsCleared) {
  set_sink_table();
  ncpu = 2;
  ncoarse = 1;
  ngridmax = 2;
  active.allocate1({nlevelmax}, "active");
  reception.allocate1({ncpu, nlevelmax}, "reception");
  active(7).ngrid = 1;
  active(7).igrid.allocate1({1}, "igrid", 1);
  reception(2, 7).ngrid = 1;
  reception(2, 7).igrid.allocate1({1}, "igrid", 2);
  uold.allocate1({ncoarse + twotondim * ngridmax, nvar}, "uold", 4.0);
  unew.allocate1({ncoarse + twotondim * ngridmax, nvar}, "unew", 9.0);
  set_unew_sink(7);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (int v = 1; v <= nvar; ++v) {
      EXPECT_EQ(unew(cell_index(ind, 1), v), 4.0);
      EXPECT_EQ(unew(cell_index(ind, 2), v), 0.0);
    }
  EXPECT_EQ(unew(1, 1), 9.0);  // the coarse cell is not of the level
  ncpu = 1;
}

}  // namespace
}  // namespace orvane
