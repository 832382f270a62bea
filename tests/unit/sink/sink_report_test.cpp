// The sink report and the clean-up of merged sinks on a table without a mesh: the plain layout
// every ncontrol coarse steps with every sink heaviest first (a sink without mass shows spin 0),
// the black-hole layouts with the 31 heaviest sinks and the zone table of verbose_agn; the
// removal of merged sinks (adjacent, all of them, a mass that is not a number) with its lines
// and every per-sink array moving with its sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "common/sink_fixture.hpp"
#include "sink/accretion_rate.hpp"
#include "sink/create_sink.hpp"

namespace orvane {
namespace {

using test::add_sink;
using test::lines_of;
using test::set_sink_table;

std::vector<std::string> report(int slots) {
  FArray<double, 1> edd, edd_bh, rho_inf, r_bondi2;
  for (auto* a : {&edd, &edd_bh, &rho_inf, &r_bondi2}) a->allocate1({slots}, "report", 0.5);
  testing::internal::CaptureStdout();
  print_sink_properties(edd, edd_bh, rho_inf, r_bondi2);
  return lines_of(testing::internal::GetCapturedStdout());
}

class SinkReport : public testing::Test {
 protected:
  void SetUp() override { set_sink_table(64); }
  void TearDown() override { sink_params_defaults(); }
};

TEST_F(SinkReport, PlainLayoutEveryNcontrolSteps) {
  ncontrol = 3;
  nstep_coarse = 6;
  t = 0.5;
  add_sink(0.01, {0.25, 0.5, 0.75}, {0.1, 0.0, -0.2}, 0.1);
  add_sink(0.03, {0.5, 0.5, 0.5}, {0.0, 0.0, 0.0}, 0.2);
  add_sink(0.0, {0.1, 0.1, 0.1}, {0.0, 0.0, 0.0}, 0.3);  // merged, not cleaned yet
  sink_lmom(1, 3) = 1e-4;
  sink_lmom(3, 3) = 1e-4;
  const auto lines = report(64);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], " Number of sink = 3");
  EXPECT_EQ(lines[1].rfind(" Total mass in sink [Msol] = ", 0), 0u);
  EXPECT_EQ(lines[2].rfind(" simulation time [yr] = ", 0), 0u);
  const std::string s2 = " " + std::string(141, '=');
  for (int k : {3, 5, 9}) EXPECT_EQ(lines[k], s2);
  EXPECT_EQ(lines[4], "   Id     M[Msol]          x             y             z         vx[km/s]      vy[km/s]      "
                      "vz[km/s]     spin/spmax    Mdot[Msol/y]   age[yr]");
  // Heaviest first; the spin of the sink without mass is 0.
  EXPECT_EQ(lines[6].substr(0, 5), "    2");
  EXPECT_EQ(lines[7].substr(0, 5), "    1");
  EXPECT_EQ(lines[8].substr(0, 5), "    3");
  ASSERT_EQ(lines[8].size(), 5u + 10u * 14u);
  EXPECT_EQ(lines[8].substr(5 + 7 * 14, 14), "   0.00000E+00");
  // Spin ratio of sink 1: |L| / (m r sqrt(G m / r)), r = 4/128.
  const double r = 4.0 / 128.0, spin = 1e-4 / (0.01 * r * std::sqrt(0.01 / r));
  EXPECT_NEAR(std::stod(lines[7].substr(5 + 7 * 14, 14)) / spin, 1.0, 1e-5);
  nstep_coarse = 7;
  EXPECT_TRUE(report(64).empty());
  nsink = 0;
  nstep_coarse = 6;
  EXPECT_TRUE(report(64).empty());
}

TEST_F(SinkReport, BlackHoleLayouts) {
  smbh = true;
  struct Case {
    int sinks;
    double seed;
    bool verbose;
    std::size_t lines;
  };
  const Case cases[] = {{40, 1.0, false, 4 + 31 + 1}, {5, 1.0, false, 4 + 5 + 1}, {5, 0.0, false, 4 + 5 + 1},
                        {40, 1.0, true, 4 + 31 + 1 + 2 + 31 + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sinks) + " sinks");
    nsink = 0;
    mass_smbh_seed = c.seed;
    verbose_agn = c.verbose;
    // Masses in a scrambled order: sink k weighs (k * 17 mod 41) / 1000.
    for (int k = 1; k <= c.sinks; ++k) add_sink((k * 17 % 41) / 1000.0, {0.5, 0.5, 0.5}, {0, 0, 0});
    const auto lines = report(64);
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines[0], " Number of sink = " + std::to_string(c.sinks));
    EXPECT_EQ(lines[1], " " + std::string(92, '='));
    EXPECT_EQ(lines[2].find("BH: Mass(Msol)") != std::string::npos, c.seed > 0.0);
    const int rows = std::min(31, c.sinks);
    double previous = 1e300;
    for (int k = 0; k < rows; ++k) {
      const std::string& row = lines[4 + k];
      const double mass = std::stod(row.substr(4, 14));
      EXPECT_LT(mass, previous);  // heaviest first, all masses different
      previous = mass;
      EXPECT_EQ(row.size(), 3u + (c.seed > 0.0 ? 10u : 7u) * 15u);
    }
    // The lightest listed sink is the 31st heaviest.
    std::vector<double> masses;
    for (int s = 1; s <= nsink; ++s) masses.push_back(msink(s));
    std::sort(masses.rbegin(), masses.rend());
    const double units_mass = std::stod(lines[4].substr(4, 14)) / masses[0];
    EXPECT_NEAR(previous / units_mass / masses[rows - 1], 1.0, 1e-6);
    if (c.verbose) {
      EXPECT_EQ(lines[4 + rows + 1].substr(0, 14), " Id  rho(H/cc)");
      EXPECT_EQ(lines[4 + rows + 3].size(), 3u + 11u * 15u);
    }
  }
}

class CleanMergedSinks : public testing::Test {
 protected:
  void SetUp() override { set_sink_table(8); }
  void TearDown() override { sink_params_defaults(); }
};

TEST_F(CleanMergedSinks, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> masses;
    std::vector<int> kept;  // identities left, in order
  };
  const Case cases[] = {
      {"none merged", {1, 2, 3}, {1, 2, 3}},
      {"adjacent", {1, 0, -2, 4, 5}, {1, 4, 5}},
      {"first and last", {0, 2, 3, 0}, {2, 3}},
      {"not a number", {1, nan, 3}, {1, 3}},
      {"all merged", {0, -1, nan}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsink = 0;
    sink_id_counter = 0;
    for (double m : c.masses) {
      const int s = add_sink(m, {0.1 * (nsink + 1), 0.5, 0.5}, {double(nsink + 1), 0, 0});
      // Arrays the next steps read before they rewrite them, marked by the sink's identity.
      msink_overlap(s) = 10.0 * s;
      agn_blast_ok(s) = s % 2;
      sink_descent_speed(s) = 0.5 * s;
      for (int l = 1; l <= nlevelmax; ++l) sink_vel_level(s, 2, l) = s + 0.01 * l;
    }
    testing::internal::CaptureStdout();
    clean_merged_sinks();
    const auto lines = lines_of(testing::internal::GetCapturedStdout());
    const std::size_t removed = c.masses.size() - c.kept.size();
    if (removed > 0) {
      ASSERT_EQ(lines.size(), removed + 1);
      EXPECT_EQ(lines[0], " Clean " + std::to_string(removed) + " merged sinks");
      std::size_t k = 1;
      for (std::size_t s = 1; s <= c.masses.size(); ++s)
        if (!(c.masses[s - 1] > 0.0)) {
          EXPECT_EQ(lines[k++], " Cleaning " + std::to_string(s));
        }
    } else {
      EXPECT_TRUE(lines.empty());
    }
    ASSERT_EQ(nsink, static_cast<int>(c.kept.size()));
    for (int s = 1; s <= nsink; ++s) {
      const int id = c.kept[s - 1];
      EXPECT_EQ(sink_id(s), id);
      EXPECT_EQ(msink(s), c.masses[id - 1]);
      EXPECT_EQ(sink_pos(s, 1), 0.1 * id);
      EXPECT_EQ(vsink(s, 1), id);
      EXPECT_EQ(msink_overlap(s), 10.0 * id);
      EXPECT_EQ(agn_blast_ok(s), id % 2);
      EXPECT_EQ(sink_descent_speed(s), 0.5 * id);
      for (int l = 1; l <= nlevelmax; ++l) EXPECT_EQ(sink_vel_level(s, 2, l), id + 0.01 * l);
    }
    // The slots left behind are clear.
    for (std::size_t s = c.kept.size() + 1; s <= c.masses.size(); ++s) {
      EXPECT_EQ(msink(int(s)), 0.0);
      EXPECT_EQ(sink_id(int(s)), 0);
      EXPECT_EQ(sink_vel_level(int(s), 2, 3), 0.0);
    }
  }
}

}  // namespace
}  // namespace orvane
