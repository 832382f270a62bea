// processes: 1 2 3 4
// The refinement flags driving the mesh on several processes and thread counts: geometric
// refinement against a brute-force count on the lattice of every level, the smoothing of one
// flagged cell, the nesting rule, the resolution cap, a box bounded by boundary regions of every
// kind, and a region moving through the box.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/boundary_regions.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_region.hpp"
#include "amr/refine_utils.hpp"
#include "common/lattice_mesh.hpp"
#include "common/mesh_fixture.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/userflag.hpp"

namespace orvane::test {
namespace {

std::int64_t sum_over_processes(std::int64_t v) {
  std::int64_t s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// ---- Cells by position ------------------------------------------------------------------------

// Every cell this process holds (base cells and the cells of every listed grid).
std::map<Where, std::int32_t> cells_by_position() {
  std::map<Where, std::int32_t> m;
  for (std::int32_t c = 1; c <= ncoarse; ++c) m[where(c)] = c;
  auto add_list = [&](std::int32_t head, std::int32_t count) {
    for (std::int32_t g = head, n = 0; n < count; ++n, g = grid_next(g))
      for (int ind = 1; ind <= 8; ++ind) m[where(cell_index(ind, g))] = cell_index(ind, g);
  };
  for (int l = 1; l <= nlevelmax; ++l) {
    for (int q = 1; q <= ncpu; ++q) add_list(level_head(q, l), level_count(q, l));
    for (int ib = 1; ib <= nboundary; ++ib) add_list(bnd_head(ib, l), bnd_count(ib, l));
  }
  return m;
}

// Keeps the first value it is given and expects every later one to equal it.
template <typename T>
void expect_same_as_first(std::vector<T>& first, const std::vector<T>& value) {
  if (first.empty())
    first = value;
  else
    EXPECT_EQ(value, first);
}

// ---- Driving the mesh by its own flags -------------------------------------------------------

// The mass criterion selects every cell (the initial-mesh rule with m_refine = 0), so the
// regions alone decide; every level smooths once after the criteria.
void criteria_everywhere() {
  poisson = true;
  init_refine_phase = 1;
  ivar_refine = -1;
  cosmo = cooling = false;
  for (int l = 1; l <= MAXLEVEL; ++l) {
    m_refine(l) = 0.0;
    r_refine(l) = -1.0;
    a_refine(l) = b_refine(l) = 1.0;
    exp_refine(l) = 2.0;
    nexpand(l) = 1;
    nsubcycle(l) = 2;
  }
}

void restore_defaults() {
  poisson = false;
  init_refine_phase = 0;
  cosmo = cooling = false;
  aexp = 1.0;
  for (int l = 1; l <= MAXLEVEL; ++l) {
    m_refine(l) = -1.0;
    r_refine(l) = -1.0;
  }
}

// One flagging of the whole tree (finest level first, sub-step counter `icount`), then one
// refinement pass.
std::vector<std::int64_t> level_totals() {
  std::vector<std::int64_t> t(nlevelmax + 1, 0);
  for (int l = 1; l <= nlevelmax; ++l) t[l] = level_stats(1, l);
  return t;
}

// Flag and refine, with the lattice model in step, until the grid counts stop changing (at
// least nlevelmax passes, so that every level had its chance to appear); after every pass the
// refined cells of every level are those of the model.
void settle(int icount, LatticeMesh& model) {
  std::vector<std::int64_t> before;
  for (int pass = 0; pass < 3 * nlevelmax; ++pass) {
    flag_and_refine(icount);
    model.pass();
    const auto now = level_totals();
    ASSERT_EQ(now, model.grids()) << "pass " << pass;
    if (pass >= nlevelmax && now == before) return;
    before = now;
  }
  ADD_FAILURE() << "the mesh did not settle";
}

// The same without a model (boxes with boundary regions).
void settle(int icount) {
  std::vector<std::int64_t> before;
  for (int pass = 0; pass < 3 * nlevelmax; ++pass) {
    flag_and_refine(icount);
    const auto now = level_totals();
    if (pass >= nlevelmax && now == before) return;
    before = now;
  }
  ADD_FAILURE() << "the mesh did not settle";
}

struct RegionCase {
  const char* name;
  double x, y, z;     // centre
  double r;           // width along x at levelmin; shrinks by 0.6 per level
  double a, b, e;
  std::vector<int> threads;  // thread counts to compare
};

void set_regions(const RegionCase& c) {
  for (int l = levelmin; l < nlevelmax; ++l) {
    x_refine(l) = c.x;
    y_refine(l) = c.y;
    z_refine(l) = c.z;
    r_refine(l) = c.r * std::pow(0.6, l - levelmin);
    a_refine(l) = c.a;
    b_refine(l) = c.b;
    exp_refine(l) = c.e;
  }
}

std::vector<std::vector<Where>> refined_cells() {
  std::vector<std::vector<Where>> all;
  for (int l = 1; l < nlevelmax; ++l) all.push_back(gather_own(l, [](std::int32_t c) { return son(c) > 0; }));
  return all;
}

const RegionCase region_cases[] = {
    {"sphere", 0.45, 0.5, 0.55, 0.8, 1, 1, 2, {1, 3, 8}},
    {"cube", 0.5, 0.4, 0.5, 0.7, 1, 1, 10, {1, 3, 8}},
    {"ellipsoid", 0.5, 0.5, 0.5, 0.5, 1.6, 0.8, 2, {1, 3}},
    {"flat box", 0.3, 0.6, 0.5, 0.8, 0.5, 1.2, 10, {1, 3}},
    {"sphere across the periodic edge", 0.08, 0.5, 0.93, 0.6, 1, 1, 2, {1, 3}},
};

TEST(GeometricRefinement, GridsPerLevelMatchTheLatticeCount) {
  for (const auto& c : region_cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Where>> reference;
    for (int threads : c.threads) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      set_threads(threads);
      set_mesh_params(2, 6, 30000);
      criteria_everywhere();
      set_regions(c);
      init_amr();
      LatticeMesh model(true);
      settle(1, model);  // sub-step 1 of 2: the nesting rule runs above levelmin
      ASSERT_TRUE(all_ok(mesh_faults()));
      const auto cells = refined_cells();
      EXPECT_EQ(cells, model.refined_cells());
      expect_same_as_first(reference, cells);
      deallocate_amr();
    }
  }
  restore_defaults();
}

TEST(GeometricRefinement, WithoutTheNestingRuleInTheSecondSubStep) {
  set_threads(3);
  set_mesh_params(2, 6, 30000);
  criteria_everywhere();
  set_regions(region_cases[0]);
  init_amr();
  LatticeMesh model(false);
  settle(2, model);
  ASSERT_TRUE(all_ok(mesh_faults()));
  EXPECT_EQ(refined_cells(), model.refined_cells());
  deallocate_amr();
  restore_defaults();
}

// ---- The driver's own rules ------------------------------------------------------------------

// Sets flag1 on the own cells of `ilevel` at the given positions only, and refreshes ghosts.
void flag_only(int ilevel, const std::vector<Where>& where_flagged) {
  for (std::int32_t i = 1; i <= active(ilevel).ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, active(ilevel).igrid(i));
      flag1(c) = std::find(where_flagged.begin(), where_flagged.end(), where(c)) != where_flagged.end();
    }
  make_virtual_fine_int(flag1, ilevel);
}


std::int64_t own_cells_where(int ilevel, const std::function<bool(std::int32_t)>& pick) {
  std::int64_t n = 0;
  for (std::int32_t i = 1; i <= active(ilevel).ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) n += pick(cell_index(ind, active(ilevel).igrid(i))) ? 1 : 0;
  return n;
}

TEST(FlagDriver, FinestLevelBelowLevelminLoadBalanceAndKeepRefined) {
  set_threads(3);
  set_mesh_params(3, 5, 20000);
  build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.1));
  criteria_everywhere();
  r_refine(3) = r_refine(4) = 0.01;  // the criteria pick (almost) nothing: the rules alone act

  // The finest level keeps whatever it holds.
  for (std::int32_t i = 1; i <= active(5).ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) flag1(cell_index(ind, active(5).igrid(i))) = ind % 2;
  nflag = -7;
  flag_fine(5, 1);
  EXPECT_EQ(nflag, -7);
  EXPECT_EQ(own_cells_where(5, [](std::int32_t c) { return flag1(c) != ((c - ncoarse - 1) / ngridmax + 1) % 2; }), 0);

  // Below levelmin every own cell, eight per grid; only the first step is announced.
  verbose = true;
  testing::internal::CaptureStdout();
  flag_fine(2, 1);
  const std::string log = testing::internal::GetCapturedStdout();
  verbose = false;
  EXPECT_NE(log.find("   Entering flag_fine for level  2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  ==> end step 1 "), std::string::npos) << log;
  EXPECT_EQ(log.find("end step 2"), std::string::npos) << log;
  EXPECT_EQ(nflag, 8 * active(2).ngrid);
  EXPECT_EQ(own_cells_where(2, [](std::int32_t c) { return flag1(c) != 1; }), 0);

  // Load balancing: the flags are the present tree, whatever the criteria say.
  balance_phase = 1;
  r_refine(4) = 2.0;
  flag_fine(4, 2);
  EXPECT_EQ(nflag, own_cells_where(4, [](std::int32_t c) { return son(c) > 0; }));
  EXPECT_EQ(own_cells_where(4, [](std::int32_t c) { return flag1(c) != (son(c) > 0 ? 1 : 0); }), 0);
  balance_phase = 0;

  // Keep-refined rule: a refined level-3 cell stays flagged exactly when its child grid holds
  // a refined or a flagged cell. One level-4 cell away from the refined ones is flagged.
  const std::vector<Where> one = {{4, 2, 8, 8}};
  flag_only(4, one);
  init_flag(3);
  std::vector<Where> expected;
  for (const Where& w : gather_own(4, [](std::int32_t c) { return son(c) > 0; })) expected.push_back({3, w.i / 2, w.j / 2, w.k / 2});
  expected.push_back({3, 1, 4, 4});
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  ASSERT_GT(expected.size(), 1u);
  EXPECT_EQ(gather_own(3, [](std::int32_t c) { return flag1(c) == 1; }), expected);
  EXPECT_EQ(sum_over_processes(nflag), static_cast<std::int64_t>(expected.size()));
  deallocate_amr();
  restore_defaults();
}

// ---- Smoothing and nesting ----------------------------------------------------------------

TEST(Smoothing, OneCellGrowsToItsBlock) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    set_threads(threads);
    set_mesh_params(3, 5, 20000);
    // Levels 1..3 complete, level 4 inside a sphere.
    build_mesh([](int level, double x, double y, double z) {
      return level == 3 && std::hypot(x - 0.5, y - 0.5, z - 0.5) < 0.3;
    });
    struct Case {
      const char* name;
      int level;
      Where cell;
    };
    const Case cases[] = {
        {"inside the complete level", 3, {3, 0, 4, 7}},   // wraps round the periodic box
        {"inside the partial level", 4, {4, 8, 7, 8}},
        {"at the edge of the partial level", 4, {4, 8, 8, 4}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      flag_only(c.level, {c.cell});
      nflag = 0;
      smooth_fine(c.level);
      const auto flagged = gather_own(c.level, [](std::int32_t cell) { return flag1(cell) == 1; });
      // Brute force over the cells the level holds.
      const int n = 1 << c.level;
      Lattice f(n), exists(n);
      for (const Where& w : gather_own(c.level, [](std::int32_t) { return true; })) exists.at(w.i, w.j, w.k) = 1;
      ASSERT_TRUE(exists.at(c.cell.i, c.cell.j, c.cell.k));
      f.at(c.cell.i, c.cell.j, c.cell.k) = 1;
      smooth(f, exists);
      std::vector<Where> expected;
      for (long k = 0; k < n; ++k)
        for (long j = 0; j < n; ++j)
          for (long i = 0; i < n; ++i)
            if (f.at(i, j, k)) expected.push_back({c.level, i, j, k});
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(flagged, expected);
      EXPECT_EQ(sum_over_processes(nflag), static_cast<std::int64_t>(expected.size()) - 1);
      if (std::string(c.name) != "at the edge of the partial level") {
        EXPECT_EQ(expected.size(), 27u);
        for (const Where& w : flagged) {
          const long di = std::min((w.i - c.cell.i + n) % n, (c.cell.i - w.i + n) % n);
          const long dj = std::min((w.j - c.cell.j + n) % n, (c.cell.j - w.j + n) % n);
          const long dk = std::min((w.k - c.cell.k + n) % n, (c.cell.k - w.k + n) % n);
          EXPECT_TRUE(di <= 1 && dj <= 1 && dk <= 1);
        }
      } else {
        EXPECT_LT(expected.size(), 27u);
      }
      // Ghost copies carry their owners' flags.
      for (int q = 1; q <= ncpu; ++q)
        for (std::int32_t i = 1; i <= reception(q, c.level).ngrid; ++i)
          for (int ind = 1; ind <= 8; ++ind) {
            const std::int32_t cell = cell_index(ind, reception(q, c.level).igrid(i));
            EXPECT_EQ(flag1(cell) == 1, std::binary_search(flagged.begin(), flagged.end(), where(cell)));
          }
    }
    deallocate_amr();
  }
}

TEST(NestingRule, KeepsOnlyGridsWithARefinedFatherBlock) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    set_threads(threads);
    set_mesh_params(2, 6, 30000);
    build_mesh(sphere_rule(0.4, 0.5, 0.6, 0.08));
    for (int l = 4; l <= 5; ++l) {
      SCOPED_TRACE(testing::Message() << "level " << l);
      // Everything flagged, then the rule.
      for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) flag1(cell_index(ind, active(l).igrid(i))) = 1;
      ensure_ref_rules(l);
      const int n = 1 << (l - 1);
      Lattice coarse(n);
      for (const Where& w : gather_own(l - 1, [](std::int32_t c) { return son(c) > 0; }))
        coarse.at(w.i, w.j, w.k) = 1;
      std::int64_t kept = 0, cleared = 0;
      for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, active(l).igrid(i));
          const Where w = where(c);
          const bool complete = father_block_refined(coarse, w.i, w.j, w.k);
          EXPECT_EQ(flag1(c), complete ? 1 : 0);
          (complete ? kept : cleared) += 1;
        }
      EXPECT_GT(sum_over_processes(kept), 0);
      EXPECT_GT(sum_over_processes(cleared), 0);
    }
    deallocate_amr();
  }
}

// ---- Mass criteria on the fluid state --------------------------------------------------------

TEST(MassCriterion, GasMassAndPassiveVariableCut) {
  set_threads(3);
  set_mesh_params(2, 4, 20000);
  build_mesh([](int, double, double, double) { return false; });  // levels 1 and 2 complete
  criteria_everywhere();
  uold.allocate1({son.size(), nvar}, "uold", 0.0);
  // Density 1 + i and the ratio of variable 2 to density j, on the lattice of level 2.
  for (std::int32_t g = 1; g <= active(2).ngrid; ++g)
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, active(2).igrid(g));
      const Where w = where(c);
      uold(c, 1) = 1.0 + w.i;
      uold(c, 2) = uold(c, 1) * w.j;
    }
  struct Case {
    const char* name;
    bool gravity, fluid;
    double m;
    std::function<bool(const Where&)> expected;
  };
  const Case cases[] = {
      // m_refine mass_sph / vol_loc = 3 exactly: density 3 is enough.
      {"gas mass without gravity", false, true, 3.0, [](const Where& w) { return 1.0 + w.i >= 3.0; }},
      {"passive-variable cut while the initial mesh is built", true, false, 0.0,
       [](const Where& w) { return w.j > 1.5; }},
  };
  mass_sph = 1.0 / 64.0;  // vol_loc of level 2
  var_cut_refine = 1.5;
  ivar_refine = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    poisson = c.gravity;
    hydro = c.fluid;
    m_refine(2) = c.m;
    for (std::int32_t g = 1; g <= active(2).ngrid; ++g)
      for (int ind = 1; ind <= 8; ++ind) flag1(cell_index(ind, active(2).igrid(g))) = 0;
    nflag = 0;
    userflag_fine(2);
    std::vector<Where> expected;
    for (long k = 0; k < 4; ++k)
      for (long j = 0; j < 4; ++j)
        for (long i = 0; i < 4; ++i)
          if (c.expected({2, i, j, k})) expected.push_back({2, i, j, k});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(gather_own(2, [](std::int32_t cell) { return flag1(cell) == 1; }), expected);
    EXPECT_EQ(sum_over_processes(nflag), static_cast<std::int64_t>(expected.size()));
  }
  hydro = false;
  ivar_refine = -1;
  var_cut_refine = -1.0;
  mass_sph = 0.0;
  uold.deallocate();
  deallocate_amr();
  restore_defaults();
}

// ---- Resolution cap ---------------------------------------------------------------------------

TEST(ResolutionCap, LevelsOpenAsTheBoxExpands) {
  set_threads(3);
  set_mesh_params(1, 5, 20000);
  build_mesh([](int, double, double, double) { return true; });
  criteria_everywhere();
  cosmo = cooling = true;
  ic_levelmax = 0;
  nlevel_collapse = 1;
  // Level 4 opens at aexp 0.8 (just above: the single-precision factor), level 3 at 0.4, level 2
  // at 0.2; level 1 is never capped.
  struct Case {
    double a;
    bool open[5];
  };
  const Case cases[] = {
      {0.1, {false, true, false, false, false}},  {0.21, {false, true, true, false, false}},
      {0.41, {false, true, true, true, false}},   {0.79, {false, true, true, true, false}},
      {0.8, {false, true, true, true, false}},    {0.81, {false, true, true, true, true}},
  };
  for (const auto& c : cases) {
    aexp = c.a;
    for (int l = 1; l <= 4; ++l) {
      SCOPED_TRACE(testing::Message() << "aexp " << c.a << " level " << l);
      for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) flag1(cell_index(ind, active(l).igrid(i))) = 0;
      nflag = 0;
      userflag_fine(l);
      EXPECT_EQ(sum_over_processes(nflag), c.open[l] ? 8 * level_stats(1, l) : 0);
    }
  }
  deallocate_amr();
  restore_defaults();
}

// ---- A box bounded by boundary regions --------------------------------------------------------

// The region holding a lattice position of `level`, 0 for the box.
int region_at(const Where& w) {
  const long bi = w.i >> w.level, bj = w.j >> w.level, bk = w.k >> w.level;
  for (int r = 1; r <= nboundary; ++r)
    if (bi >= ibound_min(r) && bi <= ibound_max(r) && bj >= jbound_min(r) && bj <= jbound_max(r) &&
        bk >= kbound_min(r) && bk <= kbound_max(r))
      return r;
  return 0;
}

// The box cell whose flag a boundary cell must hold, found from positions alone: each step
// takes the cell the region's rule names in the grid next to it towards the box (base cells:
// the next base cell). Returns 0 when a grid on the way is not held by this process.
std::int32_t reference_box_cell(Where w, const std::map<Where, std::int32_t>& cells) {
  for (int steps = 0; steps < 64; ++steps) {
    const int r = region_at(w);
    if (r == 0) {
      const auto it = cells.find(w);
      return it == cells.end() ? 0 : it->second;
    }
    const int face = bound_type(r) % 10, kind = bound_type(r) / 10;
    const int axis = (face - 1) / 2;
    const bool low = face % 2 == 1;
    long p[3] = {w.i, w.j, w.k};
    if (w.level == 0) {
      p[axis] += low ? 1 : -1;
    } else {
      const long grid = p[axis] >> 1, bit = p[axis] & 1;
      const long ref_grid = grid + (low ? 1 : -1);
      // Reflexive: mirror within the grid pair; otherwise the reference grid's layer beside
      // the boundary grid.
      const long ref_bit = kind == 0 ? 1 - bit : (low ? 0 : 1);
      p[axis] = 2 * ref_grid + ref_bit;
    }
    w = {w.level, p[0], p[1], p[2]};
    if (cells.find(w) == cells.end()) return 0;
  }
  return 0;
}

// Boundary cells hold the flags of the box cells they mirror or continue; every own box cell on
// a face has a boundary cell beside it, refined exactly when it is.
void expect_boundary_cells(int& checked_flags, int& checked_faces) {
  const auto cells = cells_by_position();
  for (const auto& [w, c] : cells) {
    const int r = region_at(w);
    if (r == 0) {
      const bool own = w.level == 0 ? true : cpu_map(c) == myid;
      if (!own) continue;
      const long p[3] = {w.i, w.j, w.k};
      for (int axis = 0; axis < 3; ++axis)
        for (int side : {-1, 1}) {
          long q[3] = {p[0], p[1], p[2]};
          q[axis] += side;
          const Where beside{w.level, q[0], q[1], q[2]};
          if (region_at(beside) == 0) continue;
          const auto it = cells.find(beside);
          ASSERT_NE(it, cells.end()) << "no boundary cell beside level " << w.level << " cell "
                                     << w.i << "," << w.j << "," << w.k;
          EXPECT_EQ(son(it->second) > 0, son(c) > 0)
              << "level " << w.level << " cell " << w.i << "," << w.j << "," << w.k << " axis " << axis
              << " side " << side;
          ++checked_faces;
        }
      continue;
    }
    if (w.level == nlevelmax) continue;
    const std::int32_t ref = reference_box_cell(w, cells);
    EXPECT_EQ(flag1(c), ref > 0 ? flag1(ref) : 0)
        << "region " << r << " level " << w.level << " cell " << w.i << "," << w.j << "," << w.k;
    if (ref > 0) ++checked_flags;
  }
}

TEST(BoundedBox, RegionsOfEveryKindFollowTheBox) {
  const char* kinds[3] = {"reflexive", "outflow", "imposed inflow"};
  // Regions one base cell thick, and two thick (whose level-1 grids copy through two layers);
  // listed from the z faces, or from the x faces, so that the edges and corners copy regions
  // that come after them.
  struct Case {
    int kind, thickness;
    bool x_first;
  };
  const Case cases[] = {{0, 1, false}, {1, 1, false}, {2, 1, false}, {0, 2, false},
                        {1, 2, false}, {1, 1, true},  {0, 2, true}};
  for (const auto& [kind, thickness, x_first] : cases) {
    std::vector<std::int64_t> reference;
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << kinds[kind] << ", " << thickness << " cells thick, "
                                      << (x_first ? "x" : "z") << " regions first, " << threads
                                      << " threads");
      set_threads(threads);
      set_mesh_params(2, 5, 30000);
      set_bounded_box(kind, thickness, x_first);
      criteria_everywhere();
      // Level 2: the whole box; level 3: a cube reaching the low faces, smoothed onto the high
      // ones; level 4: a sphere cutting the x- and z+ faces.
      RegionCase whole{"", 0.5, 0.5, 0.5, 4.0, 1, 1, 10, {}};
      set_regions(whole);
      x_refine(3) = y_refine(3) = z_refine(3) = 0.45;
      r_refine(3) = 0.9;
      exp_refine(3) = 10;
      x_refine(4) = 0.2;
      y_refine(4) = 0.6;
      z_refine(4) = 0.8;
      r_refine(4) = 0.5;
      exp_refine(4) = 2;
      init_amr();
      settle(1);
      ASSERT_TRUE(all_ok(mesh_faults()));
      for (int l = 1; l <= nlevelmax; ++l) EXPECT_GT(level_stats(1, l), 0) << "level " << l;
      // Boundary grids on every level where the whole box is refined.
      for (int l = 1; l <= 4; ++l)
        for (int r = 1; r <= nboundary; ++r)
          EXPECT_GT(sum_over_processes(bnd_grids(r, l).ngrid), 0) << "region " << r << " level " << l;
      // On level 5 only beside the sphere: the x- region (which takes in the edges) and z+.
      const auto region_of_face = [](int face) {
        for (int r = 1; r <= nboundary; ++r)
          if (bound_type(r) % 10 == face) return r;
        return 0;
      };
      EXPECT_GT(sum_over_processes(bnd_grids(region_of_face(1), 5).ngrid), 0);
      EXPECT_GT(sum_over_processes(bnd_grids(region_of_face(6), 5).ngrid), 0);
      EXPECT_EQ(sum_over_processes(bnd_grids(region_of_face(3), 5).ngrid), 0);
      // Flags as the last flagging left them, then the geometry.
      for (int l = nlevelmax - 1; l >= 1; --l) flag_fine(l, 1);
      flag_coarse();
      int flags = 0, faces = 0;
      expect_boundary_cells(flags, faces);
      EXPECT_GT(sum_over_processes(flags), 0);
      EXPECT_GT(sum_over_processes(faces), 0);
      // New box flags reach every layer of the regions in one copy, on the low faces as on the
      // high ones.
      flag1(1 + thickness * (1 + nx + nx * ny)) = 0;  // the box's base cell
      make_boundary_coarse();
      for (int l = 1; l <= 4; ++l) {
        for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
          for (int ind = 1; ind <= 8; ++ind) {
            const std::int32_t cell = cell_index(ind, active(l).igrid(i));
            flag1(cell) = 1 - flag1(cell);
          }
        make_virtual_fine_int(flag1, l);
        make_boundary_flag(l);
      }
      flags = faces = 0;
      expect_boundary_cells(flags, faces);
      EXPECT_GT(sum_over_processes(flags), 0);
      expect_same_as_first(reference, level_totals());
      deallocate_amr();
      clear_bounded_box();
    }
  }
  restore_defaults();
}

TEST(BoundedBox, AuthorisationSpreadsIntoTheRegions) {
  set_threads(3);
  set_mesh_params(2, 4, 20000);
  set_bounded_box(1);
  criteria_everywhere();
  init_amr();
  settle(1);
  // One authorised box cell beside the x- region on level 2: the boundary cell sharing its face
  // is authorised, no boundary cell far from it is.
  const auto cells = cells_by_position();
  const int l = 2;
  const long n = 1L << l;
  for (const auto& [w, c] : cells)
    if (w.level == l) flag2(c) = 0;
  const Where box_cell{l, n, n + 1, n + 2};  // lowest x layer of the box
  const Where beside{l, n - 1, n + 1, n + 2};
  const bool held = cells.count(box_cell) > 0 && cells.count(beside) > 0;
  if (held) flag2(cells.at(box_cell)) = 1;
  init_boundary_fine(l);
  if (held) {
    EXPECT_EQ(flag2(cells.at(beside)), 1);
    std::int64_t marked = 0;
    for (const auto& [w, c] : cells)
      if (w.level == l && region_at(w) != 0) marked += flag2(c);
    EXPECT_EQ(marked, 1);
  }
  EXPECT_GT(sum_over_processes(held ? 1 : 0), 0);
  deallocate_amr();
  clear_bounded_box();
  restore_defaults();
}

// ---- A moving region ------------------------------------------------------------------------

TEST(MovingRegion, MeshFollowsWithoutLosingSlots) {
  set_threads(3);
  set_mesh_params(2, 6, 30000);
  criteria_everywhere();
  RegionCase c{"", 0.3, 0.5, 0.5, 0.6, 1, 1, 2, {}};
  set_regions(c);
  init_amr();
  LatticeMesh model(true);
  settle(1, model);
  const auto start_cells = refined_cells();
  EXPECT_EQ(start_cells, model.refined_cells());
  const double positions[] = {0.35, 0.42, 0.5, 0.6, 0.7, 0.6, 0.45, 0.3};
  for (double x : positions) {
    SCOPED_TRACE(testing::Message() << "centre at x = " << x);
    c.x = x;
    set_regions(c);
    // One cycle: the mesh stays consistent while it follows, and the model with it.
    flag_and_refine(1);
    model.pass();
    ASSERT_TRUE(all_ok(mesh_faults()));
    ASSERT_EQ(level_totals(), model.grids());
    settle(1, model);
    ASSERT_TRUE(all_ok(mesh_faults()));
    const auto cells = refined_cells();
    EXPECT_EQ(cells, model.refined_cells());
    // Refined at the centre on the finest flagged level, not where the region was before.
    const int l = nlevelmax - 1;
    const long n = 1L << l;
    const Where centre{l, static_cast<long>(x * n), n / 2, n / 2};
    EXPECT_TRUE(std::binary_search(cells[l - 1].begin(), cells[l - 1].end(), centre));
    std::int64_t listed = 0;
    for (int lev = 1; lev <= nlevelmax; ++lev)
      for (int q = 1; q <= ncpu; ++q) listed += level_count(q, lev);
    EXPECT_EQ(listed + free_count, ngridmax);
  }
  // Back where it started: the same cells refined.
  EXPECT_EQ(refined_cells(), start_cells);
  deallocate_amr();
  restore_defaults();
}

}  // namespace
}  // namespace orvane::test
