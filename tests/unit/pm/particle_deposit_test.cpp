// The particle deposits of a level on a small mesh built by hand on one process: 4^3 base cells
// (box 4, so one base cell is one length unit), a level-1 grid under each, and a level-2 grid
// under every level-1 cell but one. One particle at a time goes through cic_amr or tsc_amr into
// a level-2 grid next to the unrefined cell; the table checks where its mass and its count land
// under the family, cic_levelmax, static, mass_cut_refine, star and sink_refine rules.
#include "pm/particle_deposit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "common/death.hpp"
#include "common/mesh_fixture.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "sink/sink_parameters.hpp"
#include "starformation/sf_parameters.hpp"

namespace orvane {
namespace {

constexpr double dx2 = 0.25;                     // level-2 cell width
constexpr double vol2 = dx2 * dx2 * dx2;         // its volume
constexpr double grid_centre = 1.75;             // the test grid, every axis
constexpr double block_corner = grid_centre - 3 * dx2;

// The level-2 deposit fields collected after one deposit.
struct Fields {
  std::vector<double> rho, coarse, phi;  // non-zero values
  double sum(const std::vector<double>& v) const {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
  }
};

class ParticleDeposit : public testing::Test {
 protected:
  void SetUp() override {
    myid = ncpu = 1;
    test::set_mesh_params(2, 3, 2000);
    nx = ny = nz = 4;
    coarse_imax = coarse_jmax = coarse_kmax = 3;
    boxlen = 4.0;
    init_amr();
    for (std::int32_t c = 1; c <= ncoarse; ++c) make_grid_coarse(c, 0, false);
    // Every level-1 cell refined except cell 7 (lower x, upper y and z) of the grid under base
    // cell (1, 1, 1): the x-lower neighbour of the test grid, which sits under cell 8.
    const std::int32_t g1 = son(1 + 1 + 4 + 16);
    for (std::int32_t c = 1; c <= ncoarse; ++c)
      for (int ind = 1; ind <= 8; ++ind) {
        if (son(c) == g1 && ind == 7) continue;
        BatchVector<std::int32_t> grid, cell;
        grid(1) = son(c);
        cell(1) = cell_index(ind, son(c));
        make_grid_fine(grid, cell, ind, 2, 1, 0, false);
      }
    test_grid = son(cell_index(8, g1));
    ASSERT_EQ(xg(test_grid, 1), grid_centre);
    const std::int32_t ncell = ncoarse + twotondim * ngridmax;
    rho.allocate1({ncell}, "rho");
    phi.allocate1({ncell}, "phi");
    coarse_rho.allocate1({ncell}, "coarse_rho");
    xp.allocate1({1, 3}, "xp");
    mp.allocate1({1}, "mp");
    typep.allocate1({1}, "typep");
    idp.allocate1({1}, "idp", 2);
    reset_rules();
  }
  void TearDown() override {
    reset_rules();
    for (FArray<double, 1>* a : {&rho, &phi, &coarse_rho, &mp}) a->deallocate();
    xp.deallocate();
    typep.deallocate();
    idp.deallocate();
    deallocate_amr();
    boxlen = 1.0;
  }
  static void reset_rules() {
    cic_levelmax = 0;
    static_run = false;
    mass_cut_refine = -1.0;
    star = false;
    mass_sph = 0.0;
    sink_refine = false;
    nlevelmax_sink = 0;
    m_refine.fill(-1.0);
  }

  // One particle at block coordinates b through `kernel`; the fields it leaves and its sums.
  using Kernel = void (*)(const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>&,
                          const BatchVector<std::int32_t>&, int, int, int, FixedArray<double, 4>&);
  Fields deposit(Kernel kernel, int family, double mass, const double b[3]) {
    for (FArray<double, 1>* a : {&rho, &phi, &coarse_rho}) a->fill(0.0);
    for (int d = 1; d <= 3; ++d) xp(1, d) = block_corner + b[d - 1] * dx2;
    mp(1) = mass;
    typep(1) = part_t{static_cast<std::int8_t>(family), 0};
    BatchVector<std::int32_t> grids, parts, grid_of;
    grids(1) = test_grid;
    parts(1) = 1;
    grid_of(1) = 1;
    sums.fill(0.0);
    kernel(grids, parts, grid_of, 1, 1, 2, sums);
    Fields f;
    for (std::int32_t c = 1; c <= rho.size(); ++c) {
      if (rho(c) != 0.0) f.rho.push_back(rho(c) * vol2);
      if (coarse_rho(c) != 0.0) f.coarse.push_back(coarse_rho(c) * vol2);
      if (phi(c) != 0.0) f.phi.push_back(phi(c));
    }
    return f;
  }

  std::int32_t test_grid = 0;
  FixedArray<double, 4> sums{0.0};
};

const double centre[3] = {3.5, 3.5, 3.5};  // centre of the test grid's upper cell
const double corner[3] = {3.0, 3.0, 3.0};  // the test grid's centre

TEST_F(ParticleDeposit, SharesOfTheCubicAndTriangularClouds) {
  // Cubic cloud at a cell centre: all in one cell; at a corner: 1/8 in each of 8.
  Fields f = deposit(cic_amr, FAM_DM, 2.0, centre);
  EXPECT_EQ(f.rho, std::vector<double>{2.0});
  EXPECT_EQ(f.phi, std::vector<double>{1.0});
  f = deposit(cic_amr, FAM_DM, 2.0, corner);
  EXPECT_EQ(f.rho, std::vector<double>(8, 0.25));
  EXPECT_EQ(f.phi, std::vector<double>(8, 0.125));
  // Triangular cloud at a centre: 3/4 to its cell and 1/8 to each neighbour along each axis.
  f = deposit(tsc_amr, FAM_DM, 2.0, centre);
  std::vector<double> want;
  for (int c = 0; c < 27; ++c) {
    double w = 1.0;
    for (int a : {c % 3, (c / 3) % 3, c / 9}) w *= a == 1 ? 0.75 : 0.125;
    want.push_back(w);
  }
  std::vector<double> got_phi = f.phi, got_rho = f.rho;
  std::sort(want.begin(), want.end());
  std::sort(got_phi.begin(), got_phi.end());
  std::sort(got_rho.begin(), got_rho.end());
  ASSERT_EQ(got_phi.size(), 27u);
  ASSERT_EQ(got_rho.size(), 27u);
  for (int k = 0; k < 27; ++k) {
    EXPECT_EQ(got_phi[k], want[k]);
    EXPECT_EQ(got_rho[k], 2.0 * want[k]);
  }
  // A cloud half over the unrefined neighbour loses that half.
  const double face[3] = {2.0, 3.0, 3.0};
  f = deposit(cic_amr, FAM_DM, 2.0, face);
  EXPECT_EQ(f.sum(f.rho), 1.0);
  EXPECT_EQ(f.rho.size(), 4u);
}

TEST_F(ParticleDeposit, FamiliesAndRefinementRules) {
  struct Case {
    const char* name;
    Kernel kernel;
    int family;
    double mass;
    std::function<void()> rules;
    double rho, coarse, phi, sum;  // deposited mass, inherited mass, count, base-level sum
  };
  const auto none = [] {};
  const Case cases[] = {
      {"dark matter", cic_amr, FAM_DM, 2.0, none, 2.0, 0.0, 1.0, 2.0},
      {"star", cic_amr, FAM_STAR, 2.0, none, 2.0, 0.0, 1.0, 2.0},
      {"gas tracer", cic_amr, FAM_TRACER_GAS, 2.0, none, 0.0, 0.0, 0.0, 2.0},
      {"star tracer", cic_amr, FAM_TRACER_STAR, 2.0, none, 0.0, 0.0, 0.0, 2.0},
      {"gas tracer, triangular", tsc_amr, FAM_TRACER_GAS, 2.0, none, 0.0, 0.0, 0.0, 0.0},
      {"dark matter, triangular", tsc_amr, FAM_DM, 2.0, none, 2.0, 0.0, 1.0, 2.0},
      // At cic_levelmax dark matter goes into rho and coarse_rho but is not counted; finer
      // down it adds to none of them; stars are unaffected.
      {"dark matter at cic_levelmax", cic_amr, FAM_DM, 2.0, [] { cic_levelmax = 2; }, 2.0, 2.0, 0.0, 2.0},
      {"star at cic_levelmax", cic_amr, FAM_STAR, 2.0, [] { cic_levelmax = 2; }, 2.0, 0.0, 1.0, 2.0},
      {"dark matter below cic_levelmax", cic_amr, FAM_DM, 2.0, [] { cic_levelmax = 1; }, 0.0, 0.0, 0.0, 2.0},
      {"star below cic_levelmax", cic_amr, FAM_STAR, 2.0, [] { cic_levelmax = 1; }, 2.0, 0.0, 1.0, 2.0},
      {"dark matter above cic_levelmax", cic_amr, FAM_DM, 2.0, [] { cic_levelmax = 3; }, 2.0, 0.0, 1.0, 2.0},
      {"dark matter at cic_levelmax, triangular", tsc_amr, FAM_DM, 2.0, [] { cic_levelmax = 2; }, 2.0, 2.0, 0.0, 2.0},
      // static: massless particles are not counted.
      {"massless, not static", cic_amr, FAM_DM, 0.0, none, 0.0, 0.0, 1.0, 0.0},
      {"massless, static", cic_amr, FAM_DM, 0.0, [] { static_run = true; }, 0.0, 0.0, 0.0, 0.0},
      {"massive, static", cic_amr, FAM_DM, 2.0, [] { static_run = true; }, 2.0, 0.0, 1.0, 2.0},
      // mass_cut_refine: dark matter that heavy deposits but is not counted.
      {"dark matter over the mass cut", cic_amr, FAM_DM, 2.0, [] { mass_cut_refine = 2.0; }, 2.0, 0.0, 0.0, 2.0},
      {"dark matter under the mass cut", cic_amr, FAM_DM, 1.5, [] { mass_cut_refine = 2.0; }, 1.5, 0.0, 1.0, 1.5},
      {"star over the mass cut", cic_amr, FAM_STAR, 3.0, [] { mass_cut_refine = 2.0; }, 3.0, 0.0, 1.0, 3.0},
      // star: the other families count in units of mass_sph.
      {"star counted in mass_sph", cic_amr, FAM_STAR, 2.0, [] { star = true; mass_sph = 0.25; }, 2.0, 0.0, 8.0, 2.0},
      {"dark matter with star", cic_amr, FAM_DM, 2.0, [] { star = true; mass_sph = 0.25; }, 2.0, 0.0, 1.0, 2.0},
      // sink_refine: a cloud particle raises the count of each of its 8 target cells (those of
      // zero weight too) by m_refine up to nlevelmax_sink, massless and static or not; the
      // triangular cloud has no such term.
      {"cloud particle, sink_refine", cic_amr, FAM_CLOUD, 0.0,
       [] { sink_refine = static_run = true; nlevelmax_sink = 2; m_refine(2) = 3.0; }, 0.0, 0.0, 24.0, 0.0},
      {"cloud particle below nlevelmax_sink", cic_amr, FAM_CLOUD, 0.0,
       [] { sink_refine = static_run = true; nlevelmax_sink = 1; m_refine(2) = 3.0; }, 0.0, 0.0, 0.0, 0.0},
      {"star, sink_refine", cic_amr, FAM_STAR, 0.0,
       [] { sink_refine = static_run = true; nlevelmax_sink = 2; m_refine(2) = 3.0; }, 0.0, 0.0, 0.0, 0.0},
      {"cloud particle, sink_refine, triangular", tsc_amr, FAM_CLOUD, 0.0,
       [] { sink_refine = static_run = true; nlevelmax_sink = 2; m_refine(2) = 3.0; }, 0.0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_rules();
    c.rules();
    const Fields f = deposit(c.kernel, c.family, c.mass, centre);
    EXPECT_NEAR(f.sum(f.rho), c.rho, 1e-14);
    EXPECT_NEAR(f.sum(f.coarse), c.coarse, 1e-14);
    EXPECT_NEAR(f.sum(f.phi), c.phi, 1e-14);
    EXPECT_EQ(sums(1), c.sum);
    for (int d = 1; d <= 3; ++d) EXPECT_NEAR(sums(1 + d), c.sum * xp(1, d), 1e-14);
  }
  // Base-level sums only at levelmin.
  levelmin = 1;
  const Fields f = deposit(cic_amr, FAM_DM, 2.0, centre);
  EXPECT_EQ(f.sum(f.rho), 2.0);
  EXPECT_EQ(sums(1), 0.0);
}

TEST_F(ParticleDeposit, ParticlesOutsideTheirBlockStopTheRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double low[3] = {0.5, 3.0, 5.5}, high[3] = {5.5, 5.5, 0.5};
  deposit(cic_amr, FAM_DM, 1.0, low);
  deposit(cic_amr, FAM_DM, 1.0, high);
  const double too_low[3] = {0.49, 3.0, 3.0}, too_high[3] = {3.0, 5.51, 3.0}, not_a_number[3] = {3.0, 3.0, nan};
  ORVANE_EXPECT_STOP(deposit(cic_amr, FAM_DM, 1.0, too_low), " problem in cic\n 0.4[89][0-9]* 3 3\n");
  ORVANE_EXPECT_STOP(deposit(cic_amr, FAM_DM, 1.0, too_high), " problem in cic\n 3 5.5[01][0-9]* 3\n");
  ORVANE_EXPECT_STOP(deposit(cic_amr, FAM_DM, 1.0, not_a_number), " problem in cic\n 3 3 nan\n");
  // The triangular cloud accepts 1..5 and stops outside, as the cubic one does.
  const double tsc_edges[3] = {1.0, 5.0, 3.0}, tsc_out[3] = {0.9, 3.0, 3.0};
  deposit(tsc_amr, FAM_DM, 1.0, tsc_edges);
  ORVANE_EXPECT_STOP(deposit(tsc_amr, FAM_DM, 1.0, tsc_out), " problem in tsc\n 0.[89][0-9]* 3 3\n");
}

}  // namespace
}  // namespace orvane
