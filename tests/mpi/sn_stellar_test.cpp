// processes: 1 2 4
// Supernovae of stellar objects on a level-3 mesh with a refined sphere (levels 4 and 5) and a
// sink table: an expired object at its sink on a finest cell centre (vdisp 0: the site is the
// sink, the centre cell gets no push and no NaN) takes its mass from the sink to the gas, with
// the reported momentum equal to sn_p_ref and the gas energy gain equal to the reported energy;
// two objects of one host; a small vsat caps every cell; an object not yet expired changes
// nothing; a site drawn far from a sink near the box edge stays in the box; a call from a finer
// level puts the deposit of the coarser, mid-step levels into unew too; the sums of
// sphere_average.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/mesh_fixture.hpp"
#include "common/run_program.hpp"
#include "common/star_gas_mesh.hpp"
#include "hydro/hydro_commons.hpp"
#include "pm/pm_commons.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "starformation/sn_stellar.hpp"
#include "starformation/stellar_table.hpp"

namespace orvane::test {
namespace {

const double gas[5] = {1.0, 0.01, -0.02, 0.0, 1e-3};

// Mass, momentum and energy of the gas in the own leaf cells, summed over processes; false in
// `finite` when a value is not finite.
std::vector<double> gas_totals(bool* finite = nullptr) {
  std::vector<double> s(5, 0.0);
  long bad = 0;
  for (int l = levelmin; l <= nlevelmax; ++l)
    for_own_cell_centres(l, [&](std::int32_t c, const double*) {
      if (son(c) != 0) return;
      const double v = std::pow(std::ldexp(1.0, -l), 3);
      for (int k = 1; k <= 5; ++k) {
        s[k - 1] += uold(c, k) * v;
        bad += !std::isfinite(uold(c, k));
      }
    });
  MPI_Allreduce(MPI_IN_PLACE, s.data(), 5, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  if (finite) *finite = bad == 0;
  return s;
}

// The two numbers after `key` on the first line of `out` that starts with it.
std::vector<double> reported(const std::string& out, const std::string& key) {
  for (const std::string& l : lines_of(out))
    if (l.rfind(key, 0) == 0) {
      std::istringstream in(l.substr(key.size()));
      double a, b;
      in >> a >> b;
      return {a, b};
    }
  return {};
}

class SnStellar : public testing::Test {
 protected:
  void SetUp() override {
    build_star_gas_mesh(3, 5, 3000, sphere_rule(0.5, 0.5, 0.5, 0.15), 10);
    star = false;
    sink = stellar = sn_feedback_sink = true;
    sink_params_defaults();
    nsinkmax = 8;
    allocate_sink_arrays();
    nsink = 0;
    stellar_params_defaults();
    nstellarmax = 10;
    init_stellar();
    units(su[0], su[1], su[2], su[3], su[4], su[5]);
    sn_p_ref = 4e43 / (su[2] * std::pow(su[0], 3) * su[3]);
    sn_e_ref = 1e51 / (su[2] * std::pow(su[0], 3) * su[3] * su[3]);
    vdisp = 0.0;
    t = 1.0;
    for (int l = 1; l <= nlevelmax; ++l)
      for_level_cells(l, false, [&](std::int32_t c) {
        for (int k = 1; k <= 5; ++k) uold(c, k) = unew(c, k) = gas[k - 1];
      });
  }
  void TearDown() override {
    release_stellar();
    stellar_params_defaults();
    nsink = 0;
    sink = stellar = sn_feedback_sink = false;
    release_star_gas_mesh();
  }
  // A sink of mass 1 at x and an object of mass m, born at t - age, of lifetime `life`.
  static void sink_and_object(const double (&x)[3], double m, double life, double age = 1.0) {
    const int i = ++nsink;
    sink_id(i) = 40 + i;
    msink(i) = 1.0;
    for (int d = 1; d <= 3; ++d) sink_pos(i, d) = x[d - 1];
    const int f = ++stellar_count;
    stellar_id(f) = sink_id(i);
    mstellar(f) = m;
    stellar_tform(f) = t - age;
    stellar_tlife(f) = life;
  }
  // make_sn_stellar(ilevel) and what process 1 printed.
  static std::string explode(int ilevel = 3) {
    testing::internal::CaptureStdout();
    make_sn_stellar(ilevel);
    return testing::internal::GetCapturedStdout();
  }
  double su[6];
};

const double fine_centre[3] = {16.5 / 32, 16.5 / 32, 16.5 / 32};

TEST_F(SnStellar, ExplosionAtTheSinkMovesItsMassAndInjectsTheReference) {
  const double m = 1e-3;
  sink_and_object({fine_centre[0], fine_centre[1], fine_centre[2]}, m, 1.0);  // age = lifetime
  sink_and_object({0.3, 0.6, 0.5}, 2e-3, 0.0);
  sink_and_object({0.3, 0.6, 0.5}, 4e-3, 2.0);  // not yet
  stellar_id(2) = stellar_id(1);  // two objects of the first sink
  const std::vector<double> before = gas_totals();
  const std::string out = explode();
  bool finite = false;
  const std::vector<double> after = gas_totals(&finite);
  EXPECT_TRUE(finite);
  EXPECT_EQ(msink(1), 1.0 - m - 2e-3);
  EXPECT_EQ(msink(2), 1.0);
  EXPECT_NEAR(after[0] - before[0], m + 2e-3, 1e-13);
  ASSERT_EQ(stellar_count, 1);
  EXPECT_EQ(mstellar(1), 4e-3);
  if (myid != 1) {
    EXPECT_EQ(out, "");
    return;
  }
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 8u) << out;
  EXPECT_EQ(lines[0].rfind(" SN EVENT at ", 0), 0u);
  EXPECT_NE(lines[0].find(" from sink           41"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[4].rfind(" SN EVENT at ", 0), 0u);
  const double to_e = su[2] * std::pow(su[0], 3) * su[3] * su[3];
  double energy = 0.0;
  for (int k : {0, 4}) {
    const std::vector<double> p = reported(lines[k + 2], " momentum (injected, expected)=");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NEAR(p[0], 4e43, 1e-12 * 4e43);
    EXPECT_NEAR(p[1], 4e43, 1e-14 * 4e43);
    const std::vector<double> e = reported(lines[k + 3], " energy (injected, expected)=");
    EXPECT_NEAR(e[1], 1e51, 1e-14 * 1e51);  // the injected energy differs by the change of kinetic energy
    energy += e[0];
  }
  EXPECT_NEAR((after[4] - before[4]) * to_e, energy, 1e-10 * energy);
}

// vdisp 0 and the sink on a finest cell centre: that cell gets mass and heat but no push.
TEST_F(SnStellar, CellOnTheSiteGetsNoPush) {
  sink_and_object({fine_centre[0], fine_centre[1], fine_centre[2]}, 1e-3, 0.0);
  explode();
  for_own_cell_centres(5, [&](std::int32_t c, const double* x) {
    if (x[0] != fine_centre[0] || x[1] != fine_centre[1] || x[2] != fine_centre[2]) return;
    EXPECT_GT(uold(c, 1), gas[0]);
    for (int k = 2; k <= 4; ++k) EXPECT_EQ(uold(c, k), gas[k - 1]);
    EXPECT_GT(uold(c, 5), gas[4]);
  });
}

TEST_F(SnStellar, SmallVsatCapsEveryCell) {
  vsat = 1e-7;  // code velocity: below r sn_p_ref / S in the cells
  sink_and_object({fine_centre[0], fine_centre[1], fine_centre[2]}, 1e-3, 0.0);
  const std::string out = explode();
  for (int l = levelmin; l <= nlevelmax; ++l)
    for_own_cell_centres(l, [&](std::int32_t c, const double*) {
      if (son(c) != 0) return;
      double d2 = 0.0;
      for (int k = 2; k <= 4; ++k) d2 += (uold(c, k) - gas[k - 1]) * (uold(c, k) - gas[k - 1]);
      EXPECT_LE(std::sqrt(d2), uold(c, 1) * vsat * (1 + 1e-8));  // the difference loses digits of 0.01
    });
  if (myid == 1) {
    const std::vector<double> p = reported(lines_of(out)[2], " momentum (injected, expected)=");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_LT(p[0], 0.5 * p[1]);
  }
}

TEST_F(SnStellar, NothingExpiredChangesNothing) {
  sink_and_object({0.3, 0.6, 0.5}, 1e-3, 2.0);
  const std::vector<double> before = gas_totals();
  EXPECT_EQ(explode(), "");
  EXPECT_EQ(gas_totals(), before);
  EXPECT_EQ(stellar_count, 1);
  EXPECT_EQ(msink(1), 1.0);
}

// Far from a sink near the edge (the offset is at most half the box): the site is in the box.
TEST_F(SnStellar, SiteStaysInTheBox) {
  vdisp = 1e6;
  for (int k = 0; k < 4; ++k) sink_and_object({0.02, 0.98, 0.5}, 1e-4, 0.5);
  const std::string out = explode();
  if (myid != 1) return;
  int events = 0;
  for (const std::string& l : lines_of(out)) {
    if (l.rfind(" SN EVENT at ", 0) != 0) continue;
    ++events;
    std::istringstream in(l.substr(13));
    double x[3];
    in >> x[0] >> x[1] >> x[2];
    const double sink_x[3] = {0.02, 0.98, 0.5};
    for (int d = 0; d < 3; ++d) {
      EXPECT_GE(x[d], 0.0);
      EXPECT_LE(x[d], 1.0);
      EXPECT_LE(std::fabs(x[d] - sink_x[d]), 0.5 + 1e-15);
    }
  }
  EXPECT_EQ(events, 4);
}

// Called at level 5: levels 3 and 4 are between set_unew and set_uold, so their leaf cells
// take the deposit in unew too, and the gas keeps the object's mass after their update.
TEST_F(SnStellar, CoarserLevelsInMidStepKeepTheDeposit) {
  sink_and_object({0.5, 0.5, 0.5}, 1e-3, 0.0);
  const std::vector<double> before = gas_totals();
  explode(5);
  long coarse = 0;
  for (int l = levelmin; l <= nlevelmax; ++l)
    for_own_cell_centres(l, [&](std::int32_t c, const double*) {
      if (son(c) != 0) return;
      for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(unew(c, k), l < 5 ? uold(c, k) : gas[k - 1]) << "level " << l << " variable " << k;
      coarse += l < 5 && uold(c, 1) != gas[0];
    });
  MPI_Allreduce(MPI_IN_PLACE, &coarse, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(coarse, 0);
  // set_uold of the coarser levels (the finest has not copied uold into unew yet).
  for (int l = levelmin; l < 5; ++l)
    for_own_cell_centres(l, [&](std::int32_t c, const double*) {
      for (int k = 1; k <= 5; ++k) uold(c, k) = unew(c, k);
    });
  EXPECT_NEAR(gas_totals()[0] - before[0], 1e-3, 1e-13);
}

TEST_F(SnStellar, SphereSums) {
  for (int l = 1; l <= nlevelmax; ++l)
    for_level_cells(l, false, [&](std::int32_t c) { uold(c, 1) = 2.0; });
  const double centre[3] = {0.5, 0.5, 0.5};
  std::vector<double> r;
  sphere_average(4, centre, 0.2, {0.0, 0.0, 1.0, 0.0},
                 {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 2}}, r);
  ASSERT_EQ(r.size(), 4u);
  const double exact = 4.0 / 3.0 * M_PI * 0.008;
  EXPECT_NEAR(r[0], exact, 0.1 * exact);  // cell centres within the sphere, of levels 4 and 5
  EXPECT_NEAR(r[1], 2.0 * r[0], 1e-14);
  EXPECT_NEAR(r[2], 0.75 * r[0], 0.05 * r[0]);  // the mean of r over a ball
  EXPECT_NEAR(r[3], 1e-6 * r[0], 1e-20);
}

}  // namespace
}  // namespace orvane::test
