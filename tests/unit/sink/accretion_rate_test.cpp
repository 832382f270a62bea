// Accretion rates of the sinks from their zone sums on a table without a mesh (levels 3 to 7, so
// the accretion radius is 4/128): the density boost of the Bondi flow at its table points, inside
// their intervals and at both ends; the zone averages summed over the levels; the Bondi rate, the
// boost of the sound speed, the Eddington cap, the black hole's share, the nuclear-cluster stop
// and the readiness of the nuclear feedback; an empty zone.
#include "sink/accretion_rate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "amr/units.hpp"
#include "common/sink_fixture.hpp"
#include "hydro/hydro_parameters.hpp"
#include "starformation/sf_parameters.hpp"

namespace orvane {
namespace {

using test::add_sink;
using test::set_sink_table;

constexpr double r_acc = 4.0 / 128.0;
const float alpha_table[51] = {
    820.254f, 701.882f, 600.752f, 514.341f, 440.497f, 377.381f, 323.427f, 277.295f, 237.845f,
    204.1f,   175.23f,  150.524f, 129.377f, 111.27f,  95.7613f, 82.4745f, 71.0869f, 61.3237f,
    52.9498f, 45.7644f, 39.5963f, 34.2989f, 29.7471f, 25.8338f, 22.4676f, 19.5705f, 17.0755f,
    14.9254f, 13.0714f, 11.4717f, 10.0903f, 8.89675f, 7.86467f, 6.97159f, 6.19825f, 5.52812f,
    4.94699f, 4.44279f, 4.00497f, 3.6246f,  3.29395f, 3.00637f, 2.75612f, 2.53827f, 2.34854f,
    2.18322f, 2.03912f, 1.91344f, 1.80378f, 1.70804f, 1.62439f};

double table_x(int i) { return 0.01 * std::pow(200.0, i / 50.0); }

TEST(BondiAlpha, TablePointsIntervalsAndEnds) {
  for (int i = 0; i <= 50; ++i) {
    if (i == 0 || i == 50) continue;  // the analytic branches take the ends
    EXPECT_NEAR(bondi_alpha(table_x(i)) / alpha_table[i], 1.0, 1e-12) << i;
  }
  // Inside an interval: log alpha linear in log x.
  for (int i : {0, 17, 36, 49}) {
    const double x = std::sqrt(table_x(i) * table_x(i + 1));
    EXPECT_NEAR(bondi_alpha(x) / std::sqrt(double(alpha_table[i]) * alpha_table[i + 1]), 1.0, 1e-12) << i;
  }
  // Below 0.01 the inner solution, from 2 on the outer one: both ends jump.
  for (double x : {1e-4, 0.005, 0.01})
    EXPECT_NEAR(bondi_alpha(x), 1.1204222675845161 / std::sqrt(2.0 * x * x * x), 1e-12 * bondi_alpha(x)) << x;
  EXPECT_NEAR(bondi_alpha(std::nextafter(0.01, 1.0)), alpha_table[0], 1e-9);
  EXPECT_NEAR(bondi_alpha(std::nextafter(2.0, 0.0)), alpha_table[50], 1e-9);
  for (double x : {2.0, 3.0, 50.0}) EXPECT_DOUBLE_EQ(bondi_alpha(x), std::exp(1.0 / x)) << x;
  EXPECT_GT(std::fabs(bondi_alpha(2.0) - alpha_table[50]), 0.02);
  EXPECT_GT(std::fabs(bondi_alpha(0.01) - alpha_table[0]), 20.0);
}

struct Units {
  double l, t, d, v, nH, T2;
  Units() { units(l, t, d, v, nH, T2); }
  double m() const { return l * l * l * d; }
};

class AccretionRate : public testing::Test {
 protected:
  void SetUp() override {
    set_sink_table();
    hydro_params_defaults();
    star = false;
  }
  void TearDown() override {
    sink_params_defaults();
    star = false;
  }

  // A sink at rest whose zone holds gas of density rho, velocity (u, 0, 0) and specific thermal
  // energy e in volume V, spread over levels 3, 5 and 7.
  static int zone(double m, double rho, double u, double e, double V) {
    const int s = add_sink(m, {0.5, 0.5, 0.5}, {0.0, 0.0, 0.0});
    const double share[3] = {0.5, 0.3, 0.2};
    const int level[3] = {3, 5, 7};
    for (int k = 0; k < 3; ++k) {
      const double v = V * share[k];
      acczone_vol_level(s, level[k]) = v;
      acczone_mass_level(s, level[k]) = rho * v;
      acczone_eth_level(s, level[k]) = rho * v * e;
      acczone_mom_level(s, level[k], 1) = rho * v * u;
    }
    return s;
  }
  // The Bondi rate of mass m in gas of density rho and effective speed squared c2.
  static double bondi(double m, double rho, double c2) {
    const double r_b = m / c2;
    return std::sqrt(c2) * 12.5663706 * r_b * r_b * rho / bondi_alpha(r_acc / r_b * 0.5);
  }
};

TEST_F(AccretionRate, ZoneAveragesAndTheBondiRate) {
  const double rho = 3.0, u = 0.4, e = 1.5, V = 2e-4, m = 0.02;
  const int s = zone(m, rho, u, e, V);
  compute_accretion_rate(false);
  EXPECT_NEAR(rho_gas(s), rho, 1e-14);
  EXPECT_NEAR(etherm(s), e, 1e-14);
  EXPECT_NEAR(sink_vgas(s, 1), u, 1e-14);
  EXPECT_NEAR(sink_vol_gas(s), V, 1e-18);
  const double c2 = (gamma - 1.0) * e;
  EXPECT_NEAR(sink_cs2(s), c2, 1e-14);
  EXPECT_NEAR(acc_rate(s) / bondi(m, rho, c2 + u * u), 1.0, 1e-13);
  EXPECT_EQ(sink_mdot(s), 0.0);  // neither Bondi accretion nor the Eddington cap
  bondi_use_vrel = false;
  compute_accretion_rate(false);
  EXPECT_NEAR(acc_rate(s) / bondi(m, rho, c2), 1.0, 1e-13);
}

TEST_F(AccretionRate, BoostOfTheSoundSpeed) {
  struct Case {
    bool star;
    double boost, threshold, factor;  // factor: the boost B
  };
  const double rho = 3.0, e = 1.5;
  const Units un;
  const Case cases[] = {{false, 2.0, 0.1, 2.0},
                        {false, -2.0, 0.1, 2.0},
                        {true, 2.0, 0.1, 2.0},
                        {true, -1.0, rho * un.nH / 4.0, 16.0},   // (rho / threshold)^2
                        {true, -1.0, rho * un.nH * 4.0, 1.0}};  // below the threshold
  for (const Case& c : cases) {
    set_sink_table();
    star = c.star;
    acc_sink_boost = c.boost;
    boost_threshold_density = c.threshold;
    const int s = zone(0.02, rho, 0.0, e, 1e-4);
    compute_accretion_rate(false);
    EXPECT_NEAR(sink_cs2(s) / ((gamma - 1.0) * e * std::pow(c.factor, -2.0 / 3.0)), 1.0, 1e-13)
        << c.star << " " << c.boost;
  }
}

TEST_F(AccretionRate, AdoptedRates) {
  const Units un;
  const double rho = 3.0, e = 1.5, c2 = (gamma - 1.0) * e;
  const double edd_per_mass = un.t * 6.983087096519442e-16;
  struct Case {
    const char* what;
    bool bondi, eddington, smbh;
    double m, mbh, cap, nsc;
  };
  const double m = 0.02, big = bondi(m, rho, c2) / edd_per_mass;  // the Eddington rate's mass
  const Case cases[] = {
      {"Bondi", true, false, false, m, 0.0, 1.0, 1e15},
      {"Eddington, below the cap", false, true, false, m, 0.0, 1.5 * big / m, 1e15},
      {"Eddington, capped", false, true, false, m, 0.0, 0.5 * big / m, 1e15},
      {"black hole, Eddington", false, true, true, m, 0.001, 1.0, 1e15},
      {"black hole, Bondi", true, false, true, m, 0.001, 1.0, 1e15},
      {"black hole heavier than the inflow allows", false, true, true, m, 2.0 * big, 1.0, 1e15},
      {"nuclear cluster full", true, false, true, m, 0.001, 1.0, 0.5 * m * un.m() / M_sun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_sink_table();
    bondi_accretion = c.bondi;
    eddington_limit = c.eddington;
    smbh = c.smbh;
    mass_smbh_seed = c.smbh ? 1.0 : 0.0;
    eddington_cap = c.cap;
    max_mass_nsc = c.nsc;
    const int s = zone(c.m, rho, 0.0, e, 1e-4);
    mbh(s) = c.mbh;
    compute_accretion_rate(false);
    const double acc = bondi(c.m, rho, c2), edd = c.m * edd_per_mass;
    EXPECT_NEAR(acc_rate(s) / acc, 1.0, 1e-13);
    double want = c.bondi ? acc : 0.0, want_bh = 0.0;
    if (c.eddington) want = std::min(acc, edd * c.cap);
    if (c.smbh) {
      const double bh_bondi = bondi(c.mbh, rho, c2), edd_bh = c.mbh * edd_per_mass;
      EXPECT_NEAR(bh_bondi_rate(s) / bh_bondi, 1.0, 1e-13);
      want_bh = c.bondi ? bh_bondi : std::min(edd_bh, acc);
      want = std::max(0.0, acc - want_bh);
    }
    if (c.nsc < 1e15) want = 0.0;
    EXPECT_NEAR(bh_mdot(s), want_bh, 1e-13 * acc);
    EXPECT_NEAR(sink_mdot(s), want, 1e-13 * acc);
    EXPECT_GE(sink_mdot(s), 0.0);
  }
}

TEST_F(AccretionRate, FeedbackReadiness) {
  const Units un;
  struct Case {
    const char* what;
    double t2min, temperature, del_mass;
    bool ready;
  };
  const double rho = 3.0, V = 1e-4, M = rho * V, t2agn = 1e12;
  const double need = M * (1e7 - 1e6) / (t2agn - 1e7);  // accumulated mass that heats the zone
  const Case cases[] = {{"no floor", -1.0, 1e6, 0.0, true},
                        {"hotter than the floor", 1e7, 2e7, 0.0, true},
                        {"enough accumulated mass", 1e7, 1e6, 1.01 * need, true},
                        {"too little accumulated mass", 1e7, 1e6, 0.99 * need, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_sink_table();
    agn = bondi_accretion = true;
    t2_min = c.t2min;
    t2_agn = t2agn;
    const int s = zone(0.02, rho, 0.0, c.temperature / un.T2, V);
    del_mass(s) = c.del_mass;
    agn_blast_ok(s) = !c.ready;
    compute_accretion_rate(false);
    EXPECT_EQ(static_cast<bool>(agn_blast_ok(s)), c.ready);
  }
}

TEST_F(AccretionRate, EmptyZoneKeepsItsAveragesAndWarns) {
  const int s = zone(0.02, 3.0, 0.1, 1.5, 1e-4);
  compute_accretion_rate(false);
  const double rho = rho_gas(s);
  for (int l = 1; l <= nlevelmax; ++l) acczone_vol_level(s, l) = acczone_mass_level(s, l) = 0.0;
  bondi_accretion = true;
  testing::internal::CaptureStdout();
  compute_accretion_rate(false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(" something might be going wrong here... 0 0 1 1 0.5 0.5 0.5", 0), 0u) << out;
  EXPECT_EQ(acc_rate(s), 0.0);
  EXPECT_EQ(sink_mdot(s), 0.0);
  EXPECT_EQ(rho_gas(s), rho);
}

}  // namespace
}  // namespace orvane
