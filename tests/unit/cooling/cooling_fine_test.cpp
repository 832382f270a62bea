// The cooling step on a small tree: grid 1 of level 1 with its eight cells refined into grids
// 2..9 of level 2, whose 64 leaf cells hold different states. The floors as a table of cases,
// the refined cells left alone, cmp_energy_components, and one set of lines when a thread other
// than the first meets a fatal stop.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/death.hpp"
#include "common/mesh_fixture.hpp"
#include "cooling/cooling_fine.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/energy_components.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "starformation/sf_parameters.hpp"
#include "unit/cooling/hand_tables.hpp"

namespace orvane {
namespace {

double scale(int k) {
  double s[6];
  units(s[0], s[1], s[2], s[3], s[4], s[5]);
  return s[k];
}
double scale_nH() { return scale(4); }
double scale_T2() { return scale(5); }

class CoolingFine : public testing::Test {
 protected:
  void SetUp() override {
    cooling_params_defaults();
    sf_params_defaults();
    hydro_params_defaults();
    gamma = 5.0 / 3.0;
    cosmo = false;
    aexp = 1.0;
    boxlen = 1.0;
    verbose = false;
    ncoarse = 1;
    ngridmax = 9;
    nlevelmax = 2;
    levelmin = 1;
    const std::int64_t ncell = ncoarse + 8 * ngridmax;
    son.allocate1({ncell}, "son");
    uold.allocate1({ncell, nvar}, "uold");
    son(1) = 1;
    for (int ind = 1; ind <= 8; ++ind) son(cell_index(ind, 1)) = 1 + ind;
    level_stats.allocate1({10, nlevelmax}, "level_stats");
    level_stats(1, 1) = 1;
    level_stats(1, 2) = 8;
    active.allocate1({nlevelmax}, "active");
    active(1).ngrid = 1;
    active(1).igrid.allocate1({1}, "igrid");
    active(1).igrid(1) = 1;
    active(2).ngrid = 8;
    active(2).igrid.allocate1({8}, "igrid");
    for (int g = 1; g <= 8; ++g) active(2).igrid(g) = 1 + g;
    level_dt(1) = level_dt(2) = 1e-3;
    // Leaf k = 1..64: nH from 1e-3 to 1e3 cm^-3, T2 from 10 to 1e7 K, some moving.
    for (int k = 1; k <= 64; ++k) {
      const std::int32_t c = leaf(k);
      const double nh = std::pow(10.0, -3.0 + 6.0 * (k - 1) / 63.0);
      const double t2 = std::pow(10.0, 1.0 + 6.0 * ((k * 37) % 64) / 63.0);
      const double d = nh / scale_nH();
      const double v = (k % 3) * 0.01;
      set_cell(c, d, v, -0.5 * v, t2);
    }
    for (int ind = 1; ind <= 8; ++ind) set_cell(cell_index(ind, 1), 0.5, 0.1, 0.0, 1e4);
  }
  void TearDown() override {
    cooling_params_defaults();
    sf_params_defaults();
    hydro_params_defaults();
    test::set_threads(1);
  }
  static std::int32_t leaf(int k) { return cell_index((k - 1) % 8 + 1, 2 + (k - 1) / 8); }
  static void set_cell(std::int32_t c, double d, double v, double w, double t2) {
    uold(c, 1) = d;
    uold(c, 2) = d * v;
    uold(c, 3) = 0.0;
    uold(c, 4) = d * w;
    uold(c, 5) = 0.5 * d * (v * v + w * w) + d * t2 / scale_T2() / (gamma - 1.0);
  }
  static double ekk(std::int32_t c) {
    return 0.5 * (uold(c, 2) * uold(c, 2) + uold(c, 3) * uold(c, 3) + uold(c, 4) * uold(c, 4)) / uold(c, 1);
  }
  // T2 of a cell from its state.
  static double t2_of(std::int32_t c) { return (gamma - 1.0) * (uold(c, 5) - ekk(c)) / uold(c, 1) * scale_T2(); }
  static std::vector<double> energies() {
    std::vector<double> e;
    for (std::int64_t c = 1; c <= uold.extent(1); ++c) e.push_back(uold(c, 5));
    return e;
  }
};

// A table on which the solver changes nothing (every rate 1e-300), and one that stops it at the
// first call (every rate not a number).
void null_table() { test::hand_table(5, 1e-10, 1e6, 12, 0.01, 1e9, test::constant_rate(-300.0)); }
void poison_table() { test::hand_table(5, 1e-10, 1e6, 12, 0.01, 1e9, test::constant_rate(NAN)); }

TEST_F(CoolingFine, FloorsAndTheEquationOfState) {
  null_table();
  const std::vector<double> before = energies();
  std::vector<double> t2_before(65);
  for (int k = 1; k <= 64; ++k) t2_before[k] = t2_of(leaf(k));
  const double k_jeans = std::pow(4.0 * 1.0 * 0.25 * scale(0), 2) / gamma * 2.124425647609024e-08;
  struct Case {
    const char* what;
    bool cooling, eos;
    double t2_star, jeans, t2max;
    // The T2 every leaf must end with (from its start T2 and its nH); nullptr: unchanged.
    double (*expected)(double t2, double floor, double t2max);
  };
  auto polytropic = [](double nh) { return 1e3 * std::pow(nh / 0.1, 0.6); };
  const Case cases[] = {
      {"floor alone changes nothing", false, false, 1e3, -1, 1e300, nullptr},
      {"legacy equation of state on the polytropic floor", false, true, 1e3, -1, 1e300,
       [](double, double f, double) { return f; }},
      {"legacy equation of state on the Jeans floor", false, true, 1e3, 4.0, 1e300,
       [](double, double f, double) { return f; }},
      {"cooling above the floor, from 0.01 K above it at or below it", true, false, 1e3, -1, 1e300,
       [](double t2, double f, double) { return std::max(0.01, t2 - f) + f; }},
      {"t2max caps what the solver sees, the floor comes back on top", true, false, 1e3, -1, 1e4,
       [](double t2, double f, double cap) { return std::min(cap, std::max(0.01, t2 - f)) + f; }},
      {"cooling and the equation of state: the equation of state holds", true, true, 1e3, 4.0, 1e300,
       [](double, double f, double) { return f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cooling = c.cooling;
    barotropic_eos = c.eos;
    t2_star = c.t2_star;
    jeans_ncells = c.jeans;
    t2max = c.t2max;
    for (int k = 1; k <= 64; ++k) uold(leaf(k), 5) = before[leaf(k) - 1];
    cooling_fine(2);
    cooling_fine(1);  // eight refined cells: no solver call, nothing written
    for (int ind = 1; ind <= 8; ++ind)
      EXPECT_EQ(uold(cell_index(ind, 1), 5), before[cell_index(ind, 1) - 1]);
    for (int k = 1; k <= 64; ++k) {
      const std::int32_t cell = leaf(k);
      if (!c.expected) {
        EXPECT_EQ(uold(cell, 5), before[cell - 1]) << k;
        continue;
      }
      const double nh = uold(cell, 1) * scale_nH();
      const double floor = c.jeans > 0 ? k_jeans * nh / 0.76 * 1.9971692809113683e-32 : polytropic(nh);
      const double want = c.expected(t2_before[k], floor, c.t2max);
      EXPECT_NEAR(t2_of(cell) / want, 1.0, 1e-9) << k << " T2 " << t2_before[k] << " floor " << floor;
      if (c.eos && !c.cooling) {  // exactly on the law: E = ekk + rho T2min / scale_T2 / (gamma - 1)
        EXPECT_NEAR(uold(cell, 5) / (ekk(cell) + uold(cell, 1) * floor / scale_T2() / (gamma - 1.0)), 1.0, 1e-14);
      }
    }
  }
  // A level without grids anywhere: nothing at all, also no table is read.
  poison_table();
  level_stats(1, 2) = 0;
  cooling = true;
  cooling_fine(2);
  cooling_fine(1);
}

TEST_F(CoolingFine, EnergyComponentsOfABatch) {
  BatchVector<std::int32_t> cells;
  BatchVector<double> d, e1, e2, e3;
  for (int i = 1; i <= 32; ++i) {
    cells(i) = leaf(i);
    d(i) = 2.0 * uold(leaf(i), 1);
    e1(i) = e2(i) = e3(i) = -1.0;
  }
  cmp_energy_components(cells, 0, d, e1, e2, e3);
  for (int i = 1; i <= 32; ++i) EXPECT_TRUE(e1(i) == 0.0 && e2(i) == 0.0 && e3(i) == 0.0) << i;
  cmp_energy_components(cells, 20, d, e1, e2, e3);
  for (int i = 1; i <= 32; ++i) {
    EXPECT_EQ(e1(i), i <= 20 ? 0.5 * ekk(leaf(i)) : 0.0) << i;  // the given density, not uold's
    EXPECT_EQ(e2(i), 0.0);
    EXPECT_EQ(e3(i), 0.0);
  }
}

// Four threads on 160 grids in five batches of 32: threads 1 and 2 (of 0..3) hold the grids
// 121..160 of a density where the table is poisoned, and both meet the stop.
TEST_F(CoolingFine, OneSetOfLinesWhenALaterThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ngridmax = 160;
  const std::int64_t ncell = ncoarse + 8 * ngridmax;
  son.allocate1({ncell}, "son");
  uold.allocate1({ncell, nvar}, "uold");
  active(2).ngrid = 160;
  active(2).igrid.allocate1({160}, "igrid");
  for (int g = 1; g <= 160; ++g) active(2).igrid(g) = g;
  level_stats(1, 2) = 160;
  for (std::int64_t c = 1; c <= ncell; ++c) set_cell(static_cast<std::int32_t>(c), 1e-2 / scale_nH(), 0, 0, 1e4);
  // Grids 121..160 at nH = 1e4, in the fifth density bin, which is not a number.
  test::PowerLaw law;
  law.log_rate = [](int i, int) { return i == 5 ? NAN : -300.0; };
  test::hand_table(5, 1e-10, 1e6, 12, 0.01, 1e9, law);
  for (int g = 121; g <= 160; ++g)
    for (int ind = 1; ind <= 8; ++ind) uold(cell_index(ind, g), 1) = 1e4 / scale_nH();
  cooling = true;
  test::set_threads(4);
  // The death test runs the test program again, whose first line has no capital E: the log
  // holds one set of lines.
  ORVANE_EXPECT_STOP(cooling_fine(2), "^[^E]*ERROR in solve_cooling :\n Final temperature is negative\n$");
}

}  // namespace
}  // namespace orvane
