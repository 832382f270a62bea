// processes: 1 2
// star_formation on a level-3 mesh with a refined sphere (level 4), gas of varying velocity at
// 100 K: cases of the threshold, the truncated draw, the cap and its lost mass, each against
// the closed form of the expected number of units; the stars' fields and the gas left with the
// velocity and specific internal energy it had; identities continuing nstar_tot in process
// order; and the Poisson draws of 32^3 cells against their mean (chi-squared, fixed seed).
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/units.hpp"
#include "common/mesh_fixture.hpp"
#include "common/star_gas_mesh.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/star_formation.hpp"

namespace orvane::test {
namespace {

struct Units {
  double l, t, d, v, nH, T2;
  Units() { units(l, t, d, v, nH, T2); }
};

struct Star {
  double x[3], v[3], m, tp;
  int id, level, family, tag;
};

// The live particles of this process.
std::vector<Star> stars_here() {
  std::vector<Star> out;
  for (std::int32_t p = 1; p <= npartmax; ++p) {
    if (levelp(p) <= 0) continue;
    Star s{{xp(p, 1), xp(p, 2), xp(p, 3)}, {vp(p, 1), vp(p, 2), vp(p, 3)}, mp(p), tp(p),
           idp(p), levelp(p), typep(p).family, typep(p).tag};
    out.push_back(s);
  }
  return out;
}

// Gas velocity of a cell centred at x (box units).
void gas_velocity(const double x[3], double v[3]) {
  v[0] = 0.3 * std::sin(6.0 * x[1]);
  v[1] = -0.2 + x[2];
  v[2] = 0.1 * std::cos(4.0 * x[0]);
}

class StarFormationLevel : public testing::Test {
 protected:
  void SetUp() override { make(3, 4, sphere_rule(0.5, 0.5, 0.5, 0.15)); }
  void make(int lmin, int lmax, const RefineRule& rule) {
    build_star_gas_mesh(lmin, lmax, 40000, rule, 40000);
    nstar_tot = 0;
    mstar_tot = mstar_lost = 0.0;
    localseed = {-1, -1, -1, -1};
    output_number = 1;
    t = 0.0;
  }
  void TearDown() override {
    release_star_gas_mesh();
    ivar_refine = -1;
    var_cut_refine = -1.0;
    gas_t2 = 100.0;
  }
  // Every cell held here on every level: density `density(cell)`, the velocity field, 100 K.
  template <typename Density>
  void fill(Density density) {
    for (int l = 1; l <= nlevelmax; ++l)
      for_level_cells(l, false, [&](std::int32_t c) {
        int level;
        double x[3], v[3];
        cell_geometry(c, level, x);
        gas_velocity(x, v);
        const double d = density(c), e = gas_t2 / su.T2 / (gamma - 1.0);
        uold(c, 1) = d;
        for (int k = 0; k < 3; ++k) uold(c, k + 2) = d * v[k];
        uold(c, 5) = d * e + 0.5 * d * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      });
  }
  // The own leaf cells of `ilevel`.
  static std::vector<std::int32_t> own_leaves(int ilevel) {
    std::vector<std::int32_t> out;
    for_level_cells(ilevel, true, [&](std::int32_t c) {
      if (son(c) == 0) out.push_back(c);
    });
    return out;
  }
  // The level time step at which a cell of density d and level `ilevel` expects `n_mean` units.
  double dt_for(double n_mean, double d, int ilevel) const {
    const double vol = std::pow(std::ldexp(1.0, -ilevel), 3);
    const double t_ff = 0.5427 * std::sqrt(1.0 / d);
    return n_mean * star_mass_unit() * t_ff / (d * vol * eps_star);
  }
  Units su;
  double gas_t2 = 100.0;
};

// The threshold, the truncated draw and the cap, on level 3 (refined inside the sphere): every
// own leaf cell forms `units` units (none in refined cells), and the cap's loss is counted.
TEST_F(StarFormationLevel, ThresholdTruncationAndCap) {
  const double rho_thr = n_star / su.nH, vol = std::pow(0.125, 3);
  // The Jeans floor of 4 finest cells (1/16 of the box) at twice the threshold, T/mu in K:
  // (lambda_J)^2 nH times the constants of G, mH and kB.
  const double lj = 4.0 / 16.0 * su.l;
  const double t_jeans = lj * lj / gamma * 2.124425647609024e-8 / 0.76 * (2.0 * n_star) *
                         1.9971692809113683e-32;
  ASSERT_GT(t_jeans, 100.0);
  struct Case {
    const char* name;
    double density;   // in units of rho_thr
    double unit;      // unit mass in units of the cell mass; 0 for the n_star rule
    double n_mean, poissmeanmult;
    int units;        // per leaf cell
    double lost;      // units lost per leaf cell
    double t2 = 100.0;        // T/mu of the gas (K)
    double relax = 0.0;       // t / t_relax of the ramp (0: no ramp)
    double jeans = -1.0;      // jeans_ncells
    double cut = -1.0;        // var_cut_refine on variable 1 (below 0: no cut)
  };
  const Case cases[] = {
      {"at the threshold", 1.0, 0.0, 3.4, 1e6, 0, 0.0},
      {"above the threshold", 2.0, 0.0, 3.4, 1.0, 3, 0.0},
      {"scaled mean below one", 2.0, 0.0, 3.4, 0.2, 0, 0.0},
      {"scaled mean truncated", 2.0, 0.0, 3.4, 1.5, 5, 0.0},
      {"0.9 of the cell below one unit", 2.0, 1.0, 3.4, 1.0, 0, 3.0},
      {"capped at 18 of 25 units", 2.0, 0.9 / 18.5, 25.3, 1.0, 18, 7.0},
      {"just within 2e4 K of the polytropic floor", 2.0, 0.0, 3.4, 1.0, 3, 0.0, 1.9999e4 + 1e3 * std::pow(2.0, 0.6)},
      {"just hotter", 2.0, 0.0, 3.4, 1.0, 0, 0.0, 2.0001e4 + 1e3 * std::pow(2.0, 0.6)},
      {"half-way up the ramp", 2.0, 0.0, 6.8, 1.0, 3, 0.0, 100.0, 0.5},
      {"past the ramp", 2.0, 0.0, 3.4, 1.0, 3, 0.0, 100.0, 2.0},
      {"within 2e4 K of the Jeans floor", 2.0, 0.0, 3.4, 1.0, 3, 0.0, 2e4 + 0.5 * t_jeans, 0.0, 4.0},
      {"beyond 2e4 K of the Jeans floor", 2.0, 0.0, 3.4, 1.0, 0, 0.0, 2e4 + 1.5 * t_jeans, 0.0, 4.0},
      {"the cut below the density", 2.0, 0.0, 3.4, 1.0, 3, 0.0, 100.0, 0.0, -1.0, 1.9},
      {"the cut at the density", 2.0, 0.0, 3.4, 1.0, 0, 0.0, 100.0, 0.0, -1.0, 2.0},
  };
  const std::vector<std::int32_t> leaves = own_leaves(3);
  long nleaves = static_cast<long>(leaves.size()), nall = 0;
  MPI_Allreduce(&nleaves, &nall, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  ASSERT_LT(nall, 512);  // refined cells exist
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    randomize_sf = false;
    poissmeanmult = c.poissmeanmult;
    t2_star = 1e3;
    const double d = c.density * rho_thr;
    gas_t2 = c.t2;
    if (c.jeans > 0.0) jeans_ncells = c.jeans;
    if (c.cut >= 0.0) {
      ivar_refine = 1;
      var_cut_refine = c.cut * rho_thr;
    }
    if (c.unit > 0.0) {
      m_star = 1.0;
      mass_sph = c.unit * d * vol;
    }
    fill([d](std::int32_t) { return d; });
    level_dt(3) = dt_for(c.n_mean, d, 3);
    t = 0.25;
    if (c.relax > 0.0) sf_trelax = t / c.relax * su.t / 3.15576e13;
    star_formation(3);
    const double m_unit = star_mass_unit();
    const std::vector<Star> stars = stars_here();
    EXPECT_EQ(stars.size(), c.units > 0 ? leaves.size() : 0u);
    EXPECT_NEAR(mstar_tot, c.units * m_unit * nleaves, 1e-12 * m_unit * nleaves);
    EXPECT_NEAR(mstar_lost, c.lost * m_unit * nleaves, 1e-12 * m_unit * nleaves);
    std::map<std::vector<double>, const Star*> at;
    for (const Star& s : stars) {
      EXPECT_EQ(s.m, c.units * m_unit);
      EXPECT_EQ(s.tp, 0.25);
      EXPECT_EQ(s.level, 3);
      EXPECT_EQ(s.family, 2);
      EXPECT_EQ(s.tag, 0);
      at[{s.x[0], s.x[1], s.x[2]}] = &s;
    }
    // Each leaf holds its star at its centre with its velocity, and keeps velocity and
    // specific internal energy; refined cells keep their gas as it was.
    for_level_cells(3, true, [&](std::int32_t cell) {
      int level;
      double x[3], v[3];
      cell_geometry(cell, level, x);
      gas_velocity(x, v);
      const double rho = uold(cell, 1);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(uold(cell, k + 2) / rho, v[k], 1e-15);
      const double ekin = 0.5 * (uold(cell, 2) * uold(cell, 2) + uold(cell, 3) * uold(cell, 3) +
                                 uold(cell, 4) * uold(cell, 4)) / rho;
      EXPECT_NEAR((uold(cell, 5) - ekin) / rho * (gamma - 1.0) * su.T2, c.t2, 1e-10 * c.t2);
      const auto s = at.find({x[0], x[1], x[2]});
      if (son(cell) != 0 || c.units == 0) {
        EXPECT_TRUE(s == at.end());
        EXPECT_EQ(rho, d);
        return;
      }
      ASSERT_TRUE(s != at.end());
      EXPECT_NEAR(rho, d - c.units * m_unit / vol, 1e-14 * d);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(s->second->v[k], v[k], 1e-15);
    });
    // Identities 1..total over the processes, in process order.
    std::vector<long> ids;
    for (const Star& s : stars) ids.push_back(s.id);
    const std::vector<long> all = gather_all(ids);
    for (std::size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k], static_cast<long>(k) + 1);
    EXPECT_EQ(nstar_tot, static_cast<std::int32_t>(all.size()));
  }
}

// With f_w > 0 each star has a debris particle beside it (for the kinetic feedback): the star
// keeps 1 - eta_sn of its units, the debris the rest with f_w times the units of the gas
// (at most half of what the star leaves), identity minus the unit count; the gas loses exactly
// the mass of both.
TEST_F(StarFormationLevel, DebrisParticlesWithKineticFeedback) {
  randomize_sf = false;
  f_w = 0.5;
  eta_sn = 0.1;
  const double d = 2.0 * n_star / su.nH, vol = std::pow(0.125, 3);
  fill([d](std::int32_t) { return d; });
  level_dt(3) = dt_for(3.4, d, 3);
  star_formation(3);
  const double m_unit = star_mass_unit(), units = 3.0;
  std::map<std::vector<double>, std::vector<Star>> at;
  for (const Star& s : stars_here()) at[{s.x[0], s.x[1], s.x[2]}].push_back(s);
  const std::vector<std::int32_t> leaves = own_leaves(3);
  EXPECT_EQ(at.size(), leaves.size());
  for (std::int32_t cell : leaves) {
    int level;
    double x[3];
    cell_geometry(cell, level, x);
    const std::vector<Star>& pair = at[{x[0], x[1], x[2]}];
    ASSERT_EQ(pair.size(), 2u);
    const Star& star = pair[0].family == 2 ? pair[0] : pair[1];
    const Star& debris = pair[0].family == 2 ? pair[1] : pair[0];
    EXPECT_EQ(star.family, 2);
    EXPECT_EQ(debris.family, 4);
    EXPECT_GT(star.id, 0);
    EXPECT_EQ(debris.id, -3);
    EXPECT_EQ(star.m, units * m_unit * (1.0 - eta_sn));
    EXPECT_EQ(debris.m, units * m_unit * eta_sn + f_w * units * m_unit);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(debris.v[k], star.v[k]);
    EXPECT_EQ(debris.tp, star.tp);
    EXPECT_NEAR(uold(cell, 1) * vol, d * vol - (star.m + debris.m), 1e-14 * d * vol);
  }
  // Debris take no identities: the stars are numbered 1..count.
  std::vector<long> ids;
  for (const auto& [x, pair] : at)
    for (const Star& s : pair)
      if (s.family == 2) ids.push_back(s.id);
  std::sort(ids.begin(), ids.end());
  const std::vector<long> all = gather_all(ids);
  std::vector<long> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 0; k < sorted.size(); ++k) EXPECT_EQ(sorted[k], static_cast<long>(k) + 1);
  EXPECT_EQ(nstar_tot, static_cast<std::int32_t>(all.size()));
}

// Process 1 forms 3 stars, process 2 forms 2, after 10 earlier ones: 11-13 and 14-15.
TEST_F(StarFormationLevel, IdentitiesContinueInProcessOrder) {
  randomize_sf = false;
  nstar_tot = 10;
  const double dense = 2.0 * n_star / su.nH, thin = 0.5 * n_star / su.nH;
  std::vector<std::int32_t> leaves = own_leaves(3);
  const std::size_t forming = myid == 1 ? 3 : 2;
  ASSERT_GE(leaves.size(), forming);
  leaves.resize(forming);
  fill([&](std::int32_t c) {
    for (std::int32_t l : leaves)
      if (l == c) return dense;
    return thin;
  });
  level_dt(3) = dt_for(1.5, dense, 3);
  star_formation(3);
  std::vector<int> ids;
  for (const Star& s : stars_here()) ids.push_back(s.id);
  std::vector<int> want;
  for (std::size_t k = 0; k < forming; ++k) want.push_back(myid == 1 ? 11 + k : 14 + k);
  EXPECT_EQ(ids, want);
  EXPECT_EQ(nstar_tot, ncpu == 1 ? 13 : 15);
}

// Poisson draws of mean 2 in the 32^3 cells of a uniform level 5: the counts per cell against
// the Poisson distribution.
TEST_F(StarFormationLevel, PoissonCountsAgainstTheMean) {
  TearDown();
  make(5, 5, [](int, double, double, double) { return false; });
  const double d = 2.0 * n_star / su.nH, vol = std::pow(1.0 / 32, 3);
  m_star = 1.0;
  mass_sph = d * vol / 100.0;  // the cap never acts
  fill([d](std::int32_t) { return d; });
  const double mean = 2.0;
  level_dt(5) = dt_for(mean, d, 5);
  star_formation(5);
  std::vector<long> counts(10, 0);
  long formed = 0;
  for (const Star& s : stars_here()) {
    const long n = std::lround(s.m / star_mass_unit());
    ++counts[std::min<long>(n, 9)];
    ++formed;
  }
  counts[0] = static_cast<long>(own_leaves(5).size()) - formed;
  std::vector<long> total(10, 0);
  MPI_Allreduce(counts.data(), total.data(), 10, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  double chi2 = 0.0, p = std::exp(-mean), rest = 1.0;
  for (int k = 0; k < 10; ++k) {
    const double expected = 32768.0 * (k < 9 ? p : rest);
    chi2 += (total[k] - expected) * (total[k] - expected) / expected;
    rest -= p;
    p *= mean / (k + 1);
  }
  EXPECT_LT(chi2, 27.9) << "chi-squared of 9 degrees of freedom (p = 0.001)";
  EXPECT_GT(chi2, 0.0);
}

}  // namespace
}  // namespace orvane::test
