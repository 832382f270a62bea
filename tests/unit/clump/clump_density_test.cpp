// The particle deposits of the clump finder on a uniform level-2 mesh built by hand on one
// process (one base cell of box 1, every level-1 cell refined): one batch of particles in the
// level-2 grid of the upper octant through cic_only or tsc_only, the family ivar_clump selects,
// the accepted block coordinates and the stop outside them, and the age cut of the stars that
// rho_only_level applies.
#include "clump/clump_density.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "clump/clfind_commons.hpp"
#include "common/death.hpp"
#include "common/mesh_fixture.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_list.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "run/init_part.hpp"
#include "starformation/sf_parameters.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {
namespace {

constexpr double dx2 = 0.25, vol2 = dx2 * dx2 * dx2;

struct Particle {
  double b[3];  // block coordinates in the test grid's block
  int family;
  double mass;
  double birth = 0.0;
};

using Kernel = void (*)(const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>&,
                        const BatchVector<std::int32_t>&, int, int, int);

class ClumpDensity : public testing::Test {
 protected:
  void SetUp() override {
    myid = ncpu = 1;
    test::set_mesh_params(2, 2, 100);
    init_amr();
    make_grid_coarse(1, 0, false);
    for (int ind = 1; ind <= 8; ++ind) {
      BatchVector<std::int32_t> grid, cell;
      grid(1) = son(1);
      cell(1) = cell_index(ind, son(1));
      make_grid_fine(grid, cell, ind, 2, 1, 0, false);
    }
    test_grid = son(cell_index(8, son(1)));
    ASSERT_EQ(xg(test_grid, 1), 0.75);
    rho.allocate1({ncoarse + twotondim * ngridmax}, "rho");
    star = true;  // birth times
    npartmax = 32;
    allocate_particle_store();
    ivar_clump = 0;
  }
  void TearDown() override {
    rho.deallocate();
    deallocate_pm();
    deallocate_amr();
    star = use_proper_time = false;
    ivar_clump = 1;
    age_cut_clfind = 0.0;
    t = 0.0;
  }

  // The particles in slots 1.. at their block coordinates, in the test grid's list.
  void place(const std::vector<Particle>& ps) {
    grid_part_count(test_grid) = 0;
    for (std::size_t k = 0; k < ps.size(); ++k) {
      const int p = static_cast<int>(k) + 1;
      for (int d = 1; d <= 3; ++d) xp(p, d) = ps[k].b[d - 1] * dx2;  // block corner at 0
      mp(p) = ps[k].mass;
      tp(p) = ps[k].birth;
      typep(p) = part_t{static_cast<std::int8_t>(ps[k].family), 0};
      add_list_one(p, test_grid);
    }
  }

  // The non-zero masses (rho times the cell volume) that one batch leaves, sorted.
  std::vector<double> deposit(Kernel kernel, const std::vector<Particle>& ps) {
    rho.fill(0.0);
    place(ps);
    BatchVector<std::int32_t> grids, parts, grid_of;
    grids(1) = test_grid;
    for (int j = 1; j <= static_cast<int>(ps.size()); ++j) {
      parts(j) = j;
      grid_of(j) = 1;
    }
    kernel(grids, parts, grid_of, 1, static_cast<int>(ps.size()), 2);
    return masses();
  }
  std::vector<double> masses() const {
    std::vector<double> m;
    for (std::int32_t c = 1; c <= rho.size(); ++c)
      if (rho(c) != 0.0) m.push_back(rho(c) * vol2);
    std::sort(m.begin(), m.end());
    return m;
  }
  std::int32_t test_grid = 0;
};

TEST_F(ClumpDensity, CloudInCellSharesAndFamilies) {
  EXPECT_EQ(deposit(cic_only, {{{3.5, 3.5, 3.5}, FAM_DM, 2.0}}), std::vector<double>{2.0});
  EXPECT_EQ(deposit(cic_only, {{{3.0, 3.0, 3.0}, FAM_DM, 2.0}}), std::vector<double>(8, 0.25));
  // The edges of the block are accepted: the whole share along that axis goes to its first or
  // last cell.
  EXPECT_EQ(deposit(cic_only, {{{0.5, 3.5, 5.5}, FAM_DM, 2.0}}), std::vector<double>{2.0});
  // Block cell (0, 3, 5): level-1 cell (low x, high y, low z after the wrap), its child (low x,
  // high y, high z).
  EXPECT_EQ(rho(cell_index(7, son(cell_index(3, son(1))))) * vol2, 2.0);
  struct Case {
    int ivar, family;
    double mass;  // deposited
  };
  const Case cases[] = {{0, FAM_DM, 2.0},        {0, FAM_STAR, 0.0},  {-1, FAM_STAR, 2.0},
                        {-1, FAM_DM, 0.0},       {0, FAM_CLOUD, 0.0}, {0, FAM_TRACER_GAS, 0.0},
                        {-1, FAM_TRACER_STAR, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ivar_clump " << c.ivar << ", family " << c.family);
    ivar_clump = c.ivar;
    const std::vector<double> m = deposit(cic_only, {{{3.5, 3.5, 3.5}, c.family, 2.0}});
    EXPECT_EQ(m, c.mass > 0.0 ? std::vector<double>{c.mass} : std::vector<double>{});
  }
}

TEST_F(ClumpDensity, TriangularSharesTakeEveryMassiveFamily) {
  for (int family : {FAM_DM, FAM_STAR, FAM_CLOUD}) {
    std::vector<double> m = deposit(tsc_only, {{{3.5, 3.5, 3.5}, family, 2.0}});
    std::vector<double> want;
    for (int c = 0; c < 27; ++c) {
      double w = 2.0;
      for (int a : {c % 3, (c / 3) % 3, c / 9}) w *= a == 1 ? 0.75 : 0.125;
      want.push_back(w);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(m, want) << family;
  }
  EXPECT_TRUE(deposit(tsc_only, {{{3.5, 3.5, 3.5}, FAM_TRACER_GAS, 2.0}}).empty());
  // Off-centre weights 1/2 (1.5 - |x - m|)^2 and 3/4 - (x - m)^2 along x, all others central.
  const double x = 3.3;
  const std::vector<double> m = deposit(tsc_only, {{{x, 3.5, 3.5}, FAM_DM, 1.0}});
  double total = 0.0;
  for (double v : m) total += v;
  EXPECT_NEAR(total, 1.0, 1e-15);
  const double left = 0.5 * std::pow(1.5 - std::fabs(x - 2.5), 2);
  const double mid = 0.75 - std::pow(x - 3.5, 2);
  const double right = 0.5 * std::pow(1.5 - std::fabs(x - 4.5), 2);
  const std::int32_t g = test_grid;
  auto at = [&](int ind, std::int32_t grid) { return rho(cell_index(ind, grid)) * vol2; };
  const std::int32_t right_grid = son(cell_index(7, son(1)));  // next in x, across the wrap
  EXPECT_NEAR(at(8, g), mid * 0.75 * 0.75, 1e-15);
  EXPECT_NEAR(at(7, g), left * 0.75 * 0.75, 1e-15);
  EXPECT_NEAR(at(7, right_grid), right * 0.75 * 0.75, 1e-15);
  // Outside [1, 5] a particle is left out, without a stop; the others of the batch deposit.
  EXPECT_EQ(deposit(tsc_only, {{{0.9, 3.5, 3.5}, FAM_DM, 1.0}, {{3.5, 3.5, 3.5}, FAM_DM, 0.0}}).size(), 0u);
  EXPECT_EQ(deposit(tsc_only, {{{3.5, 5.1, 3.5}, FAM_DM, 1.0}, {{3.5, 3.5, 3.5}, FAM_DM, 4.0}}).size(), 27u);
}

TEST_F(ClumpDensity, CoordinatesOutsideTheBlockStopTheRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ORVANE_EXPECT_STOP(deposit(cic_only, {{{0.49, 3.5, 3.5}, FAM_DM, 1.0}}),
                     " problem in cic_only\n 0.4[89][0-9]* 3.5 3.5\n");
  ORVANE_EXPECT_STOP(deposit(cic_only, {{{3.5, 3.5, 3.5}, FAM_DM, 1.0}, {{3.5, 5.51, 3.5}, FAM_DM, 1.0}}),
                     " problem in cic_only\n 3.5 5.5[01][0-9]* 3.5\n");
  ORVANE_EXPECT_STOP(deposit(cic_only, {{{nan, 3.5, 3.5}, FAM_STAR, 1.0}}), " problem in cic_only\n nan 3.5 3.5\n");
}

// Stars born at 1, 2 and 0 (no birth time) and a dark-matter particle, at t = 3 with a cut of
// 1.5: only the star of age 1 passes when the cut is active.
TEST_F(ClumpDensity, AgeCutOfTheStars) {
  const std::vector<Particle> ps = {{{3.5, 3.5, 3.5}, FAM_STAR, 1.0, 2.0},
                                    {{3.5, 3.5, 3.5}, FAM_STAR, 10.0, 1.0},
                                    {{3.5, 3.5, 3.5}, FAM_STAR, 100.0, 0.0},
                                    {{3.5, 3.5, 3.5}, FAM_DM, 1000.0, 2.5}};
  struct Case {
    int ivar;
    double cut;
    bool with_star, proper;
    double mass;
  };
  const Case cases[] = {
      {-1, 1.5, true, true, 1.0},    {-1, 0.0, true, true, 111.0}, {-1, 1.5, false, true, 111.0},
      {-1, 1.5, true, false, 111.0}, {0, 1.5, true, true, 0.0},    {0, 0.0, true, true, 1000.0},
      {-1, 1.0, true, true, 0.0},  // age exactly the cut does not pass
  };
  t = 3.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ivar " << c.ivar << " cut " << c.cut << " star "
                                    << c.with_star << " proper time " << c.proper);
    ivar_clump = c.ivar;
    age_cut_clfind = c.cut;
    star = c.with_star;
    use_proper_time = c.proper;
    rho.fill(0.0);
    for (std::int32_t g = 1; g <= ngridmax; ++g) grid_part_count(g) = 0;
    place(ps);
    rho_only_level(2);
    const std::vector<double> m = masses();
    EXPECT_EQ(m, c.mass > 0.0 ? std::vector<double>{c.mass} : std::vector<double>{});
  }
}

}  // namespace
}  // namespace orvane
