// processes: 1 2 4
// The Monte-Carlo tracers on small periodic meshes with fluxes and densities set by hand: the
// jump of move_tracer_fine through each face with the probability of its outflow (chi-square at
// 1 %), the factor nsubcycle of the coarser level towards a coarser neighbour, the choice among
// the four finer cells behind a face by their face flux (1/4 each when those are 0), the hold
// counter; the refinement hook deals the tracers of a cell to its children by density (none
// when all are 0); the destruction hook moves only the tracers that lie in the dying grid, one
// that jumped in after the lists were made included; the tracers made in place in a cell of
// N = 2.3 are 2 or 3, 3 with probability 0.3; after several steps of a uniform flow the
// displacement is binomial. After every move each tracer sits at the centre of the cell partp
// names, inside the box after the tree update, with vp its short displacement over the step.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/mesh_fixture.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "tracer/init_tracer.hpp"
#include "tracer/move_tracer.hpp"
#include "tracer/tracer_parameters.hpp"
#include "tracer/tracer_utils.hpp"

namespace orvane::test {
namespace {

// Chi-square of observed counts against probabilities (summed over processes first).
double chi_square(std::vector<long> observed, const std::vector<double>& p) {
  std::vector<long> all(observed.size());
  MPI_Allreduce(observed.data(), all.data(), static_cast<int>(observed.size()), MPI_LONG, MPI_SUM,
                MPI_COMM_WORLD);
  long n = 0;
  for (long o : all) n += o;
  double chi = 0.0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const double e = p[k] * static_cast<double>(n);
    chi += (all[k] - e) * (all[k] - e) / e;
  }
  return chi;
}
// The 1 % points of the chi-square distribution by degrees of freedom.
const double chi_1pc[] = {0.0, 6.635, 9.210, 11.345, 13.277, 15.086, 16.812, 18.475};

// A periodic mesh of levelmin 3 refined by `rule` (to level 4 at most), with the fluid and
// tracer arrays, MC_tracer on and an empty particle store.
void make_mesh(const RefineRule& rule, int lmax) {
  set_mesh_params(3, lmax, 6000);
  build_mesh(rule);
  hydro = true;
  MC_tracer = tracer = true;
  const std::int64_t ncell = ncoarse + 8 * static_cast<std::int64_t>(ngridmax);
  uold.allocate1({ncell, nvar}, "uold", 0.0);
  tracer_flux.allocate1({ncell, twondim}, "tracer_flux", 0.0);
  skip_loc_unset = true;
  initialize_skip_loc();
  deallocate_pm();
  pic = true;
  npartmax = 200000;
  allocate_particle_store();
  npart = 0;
  tracer_seed = {-1, -1, -1, -1};
  std::vector<RandomState> seeds;
  rans(ncpu, 7, seeds);
  tracer_seed = seeds[static_cast<std::size_t>(myid - 1)];
  for (int l = 1; l <= nlevelmax; ++l) level_dt(l) = 0.5;
  nsubcycle.fill(2);
}

// The particles linked into the lists of the grids that hold them, level by level, as the
// level step hands them down.
void link_into_levels() {
  init_tree();
  for (int l = levelmin; l < nlevelmax; ++l) {
    kill_tree_fine(l);
    virtual_tree_fine(l);
  }
}

// `k` gas tracers at the centre of every own leaf cell of the levels, linked into the tree.
void seed_tracers(int k) {
  for (int l = levelmin; l <= nlevelmax; ++l)
    for_level_cells(l, true, [&](std::int32_t c) {
      if (son(c) != 0) return;
      int level;
      double x[3];
      cell_geometry(c, level, x);
      for (int j = 0; j < k; ++j) {
        ++npart;
        for (int d = 1; d <= 3; ++d) xp(npart, d) = x[d - 1];
        idp(npart) = npart;
        levelp(npart) = level;
        typep(npart) = part_t{FAM_TRACER_GAS, 0};
        partp(npart) = c;
      }
    });
  link_into_levels();
}

// Calls visit(cell, level, x) for every cell of a level (own and ghost).
void for_all_cells(int l, const std::function<void(std::int32_t, const double*)>& visit) {
  for_level_cells(l, false, [&](std::int32_t c) {
    int level;
    double x[3];
    cell_geometry(c, level, x);
    visit(c, x);
  });
}

// Every gas tracer: at the centre of the cell partp names, with vp its displacement from
// `before` (the short way) over level_dt.
void expect_on_centres(const std::map<int, std::vector<double>>& before, int ilevel) {
  for (std::int32_t p = 1; p <= npart; ++p) {
    if (typep(p).family != FAM_TRACER_GAS) continue;
    int level;
    double x[3];
    cell_geometry(partp(p), level, x);
    for (int d = 1; d <= 3; ++d) {
      const double shift = xp(p, d) - x[d - 1];
      ASSERT_TRUE(shift == 0.0 || std::fabs(shift) == 1.0) << p << " " << d;
      const double dx = xp(p, d) - before.at(idp(p))[d - 1];
      EXPECT_LE(std::fabs(dx), 0.5) << p;
      EXPECT_DOUBLE_EQ(vp(p, d), dx / level_dt(ilevel)) << p;
    }
  }
}

std::map<int, std::vector<double>> positions() {
  std::map<int, std::vector<double>> out;
  for (std::int32_t p = 1; p <= npart; ++p) out[idp(p)] = {xp(p, 1), xp(p, 2), xp(p, 3)};
  return out;
}

// The displacement (in cells of size dx) of tracer p from its old position, the short way.
int cells_moved(std::int32_t p, const std::vector<double>& old, int d, double dx) {
  return static_cast<int>(std::lround((xp(p, d) - old[d - 1]) / dx));
}

TEST(TracerMove, EachFaceTakesItsShareOfTheOutflow) {
  make_mesh([](int, double, double, double) { return false; }, 3);
  // Inflow through x- (consumes nothing), outflow 0.1 through x+, 0.05 through y-, 0.15 through z+.
  for_all_cells(3, [](std::int32_t c, const double*) {
    const double f[6] = {0.1, -0.1, -0.05, 0.0, 0.0, -0.15};
    for (int k = 1; k <= 6; ++k) tracer_flux(c, k) = f[k - 1];
  });
  seed_tracers(40);
  // Every 10th tracer is held.
  for (std::int32_t p = 1; p <= npart; ++p) move_flag(p) = idp(p) % 10 == 0 ? 1 : 0;
  const auto before = positions();
  move_tracer_fine(3);
  expect_on_centres(before, 3);
  std::vector<long> count(4, 0);
  const double dx = 0.125;
  for (std::int32_t p = 1; p <= npart; ++p) {
    const auto& old = before.at(idp(p));
    const int mx = cells_moved(p, old, 1, dx), my = cells_moved(p, old, 2, dx),
              mz = cells_moved(p, old, 3, dx);
    if (move_flag(p) == 1) {
      EXPECT_EQ(mx * mx + my * my + mz * mz, 0) << "held tracer moved";
      continue;
    }
    ASSERT_LE(std::abs(mx) + std::abs(my) + std::abs(mz), 1);
    count[mx == 1 ? 1 : my == -1 ? 2 : mz == 1 ? 3 : 0]++;
  }
  EXPECT_LT(chi_square(count, {0.7, 0.1, 0.05, 0.15}), chi_1pc[3]);
  // The countdown frees the held tracers, and goes no lower than 0.
  reset_tracer_move_flag(3);
  reset_tracer_move_flag(3);
  for (std::int32_t p = 1; p <= npart; ++p) EXPECT_EQ(move_flag(p), 0);
  // After the tree update every tracer lies inside the box, still on its cell's centre.
  make_tree_fine(3);
  for (std::int32_t p = 1; p <= npart; ++p)
    for (int d = 1; d <= 3; ++d) EXPECT_TRUE(xp(p, d) >= 0.0 && xp(p, d) < 1.0) << p;
}

// A uniform flow on a uniform mesh: each step a tracer moves one cell along x with probability
// f = 1/4, so after 7 steps (moves, tree updates and migrations between processes) its
// displacement is binomial(7, 1/4) cells.
TEST(TracerMove, DisplacementAfterSeveralStepsIsBinomial) {
  make_mesh([](int, double, double, double) { return false; }, 3);
  for_all_cells(3, [](std::int32_t c, const double*) {
    tracer_flux(c, 1) = 0.25;
    tracer_flux(c, 2) = -0.25;
  });
  seed_tracers(30);
  for (std::int32_t p = 1; p <= npart; ++p) mp(p) = xp(p, 1);  // the start, carried along
  constexpr int nsteps = 7;
  for (int step = 0; step < nsteps; ++step) {
    move_tracer_fine(3);
    make_tree_fine(3);
    virtual_tree_fine(3);
  }
  std::vector<long> count(6, 0);
  for (std::int32_t p = 1; p <= npartmax; ++p) {
    if (levelp(p) <= 0) continue;
    const long k = ((std::lround((xp(p, 1) - mp(p)) * 8.0) % 8) + 8) % 8;
    count[static_cast<std::size_t>(std::min(k, 5L))]++;
  }
  std::vector<double> prob(6, 0.0);
  for (int k = 0; k <= nsteps; ++k) {
    const double b = std::tgamma(nsteps + 1.0) /
                     (std::tgamma(k + 1.0) * std::tgamma(nsteps - k + 1.0)) * std::pow(0.25, k) *
                     std::pow(0.75, nsteps - k);
    prob[static_cast<std::size_t>(std::min(k, 5))] += b;
  }
  EXPECT_LT(chi_square(count, prob), chi_1pc[5]);
}

// Level 4 in x < 1/2: coarse cells at x = 5/8..7/8 and 0 beyond the periodic edge beside fine ones.
bool half_box(int level, double x, double, double) { return level == 3 && x < 0.5; }

TEST(TracerMove, CoarserNeighbourTakesNsubcycleTimesTheOutflow) {
  make_mesh(half_box, 4);
  // Fine cells beside the coarse region (x = 15/32, face x+) lose 0.2 of their gas through x+:
  // with nsubcycle(3) = 2 a tracer leaves with probability 0.4, for the coarser cell's centre.
  for_all_cells(4, [](std::int32_t c, const double* x) {
    if (std::fabs(x[0] - 15.0 / 32.0) < 1e-12) tracer_flux(c, 2) = -0.2;
  });
  seed_tracers(20);
  const auto before = positions();
  move_tracer_fine(4);
  expect_on_centres(before, 4);
  std::vector<long> count(2, 0);
  for (std::int32_t p = 1; p <= npart; ++p) {
    const auto& old = before.at(idp(p));
    if (levelp(p) != 4 || std::fabs(old[0] - 15.0 / 32.0) > 1e-12) continue;
    const bool left = xp(p, 1) != old[0];
    if (left) {
      int level;
      double x[3];
      cell_geometry(partp(p), level, x);
      EXPECT_EQ(level, 3);
      EXPECT_EQ(x[0], 9.0 / 16.0);
    }
    count[left ? 1 : 0]++;
  }
  EXPECT_LT(chi_square(count, {0.6, 0.4}), chi_1pc[1]) << count[0] << " " << count[1];
}

TEST(TracerMove, JumpsIntoRefinedCellsFollowTheirFaceFluxes) {
  make_mesh(half_box, 4);
  // The coarse cells at x = 9/16 lose everything through x- into the refined region. Behind
  // that face, the fine cells of odd rows (y index of the coarse cell) take shares 1:2:3:4 by
  // their flux through x+; those of even rows have no flux there (1/4 each).
  for_all_cells(3, [](std::int32_t c, const double* x) {
    if (x[0] == 9.0 / 16.0) tracer_flux(c, 1) = -1.0;
  });
  for_all_cells(4, [](std::int32_t c, const double* x) {
    const int row = static_cast<int>(x[1] * 8.0);
    const int ind = (c - ncoarse - 1) / ngridmax + 1;
    if (row % 2 == 1) tracer_flux(c, 2) = 0.1 * ((ind - 2) / 2 + 1);  // ind 2, 4, 6, 8
  });
  seed_tracers(40);
  const auto before = positions();
  move_tracer_fine(3);
  expect_on_centres(before, 3);
  std::vector<long> weighted(4, 0), even(4, 0);
  for (std::int32_t p = 1; p <= npart; ++p) {
    const auto& old = before.at(idp(p));
    if (levelp(p) != 3 || old[0] != 9.0 / 16.0) continue;
    int level;
    double x[3];
    cell_geometry(partp(p), level, x);
    ASSERT_EQ(level, 4);
    ASSERT_EQ(x[0], 15.0 / 32.0);
    const int q = (x[1] > old[1] ? 1 : 0) + (x[2] > old[2] ? 2 : 0);  // 0..3 = ind 2, 4, 6, 8
    (static_cast<int>(old[1] * 8.0) % 2 == 1 ? weighted : even)[q]++;
  }
  EXPECT_LT(chi_square(weighted, {0.1, 0.2, 0.3, 0.4}), chi_1pc[3]);
  EXPECT_LT(chi_square(even, {0.25, 0.25, 0.25, 0.25}), chi_1pc[3]);
}

TEST(TracerHooks, RefinementDealsTracersByChildDensity) {
  make_mesh(half_box, 4);
  // Children's densities 1..8 by position; in rows of odd y index all 0 (the tracers stay).
  for_all_cells(4, [](std::int32_t c, const double* x) {
    const int ind = (c - ncoarse - 1) / ngridmax + 1;
    uold(c, 1) = static_cast<int>(x[1] * 8.0) % 2 == 1 ? 0.0 : ind;
  });
  // Tracers at the centres of the refined level-3 cells, in their grids' lists as after the
  // merge of the level step.
  for (std::int32_t i = 1; i <= active(3).ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, active(3).igrid(i));
      if (son(c) == 0) continue;
      int level;
      double x[3];
      cell_geometry(c, level, x);
      for (int j = 0; j < 100; ++j) {
        ++npart;
        for (int d = 1; d <= 3; ++d) xp(npart, d) = x[d - 1];
        idp(npart) = npart;
        levelp(npart) = 3;
        typep(npart) = part_t{FAM_TRACER_GAS, 0};
      }
    }
  link_into_levels();
  merge_tree_fine(3);
  const auto before = positions();
  for (std::int32_t i = 1; i <= active(3).ngrid; i += nvector)
    for (int ind = 1; ind <= 8; ++ind) {
      BatchVector<std::int32_t> parents, cells;
      int n = 0;
      for (std::int32_t k = i; k < i + nvector && k <= active(3).ngrid; ++k) {
        const std::int32_t c = cell_index(ind, active(3).igrid(k));
        if (son(c) == 0) continue;
        parents(++n) = active(3).igrid(k);
        cells(n) = c;
      }
      post_make_grid_fine_hook(parents, cells, ind, 4, n);
    }
  std::vector<long> dealt(8, 0);
  long stayed = 0;
  for (std::int32_t p = 1; p <= npart; ++p) {
    const auto& old = before.at(idp(p));
    if (static_cast<int>(old[1] * 8.0) % 2 == 1) {
      EXPECT_EQ(xp(p, 1), old[0]);
      EXPECT_EQ(xp(p, 2), old[1]);
      ++stayed;
      continue;
    }
    int level;
    double x[3];
    cell_geometry(partp(p), level, x);
    ASSERT_EQ(level, 4);
    for (int d = 1; d <= 3; ++d) ASSERT_EQ(xp(p, d), x[d - 1]);
    const int ind = (partp(p) - ncoarse - 1) / ngridmax + 1;
    dealt[ind - 1]++;
  }
  std::vector<double> share(8);
  for (int j = 0; j < 8; ++j) share[j] = (j + 1) / 36.0;
  EXPECT_LT(chi_square(dealt, share), chi_1pc[7]);
  long all_stayed = 0;
  MPI_Allreduce(&stayed, &all_stayed, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(all_stayed, 0);

  // Destroying the level-4 grids brings the tracers of each back to its father cell's centre;
  // a tracer listed in a dying grid but lying elsewhere (a stale list) is left where it is.
  std::int32_t g = 0;
  for (std::int32_t i = 1; i <= active(4).ngrid && g == 0; ++i)
    if (grid_part_count(active(4).igrid(i)) > 0) g = active(4).igrid(i);
  std::int32_t stray = 0;
  for (std::int32_t p = 1; p <= npart && g > 0; ++p)
    if (std::fabs(xp(p, 2) - xg(g, 2)) > 0.2) {
      stray = p;
      break;
    }
  double stray_x[3] = {0, 0, 0};
  std::int32_t tail_next = 0;  // the tail's link in the merged list of the father's grid
  if (stray > 0) {
    for (int d = 1; d <= 3; ++d) stray_x[d - 1] = xp(stray, d);
    tail_next = nextp(grid_part_tail(g));
    nextp(grid_part_tail(g)) = stray;
    ++grid_part_count(g);
  }
  auto kill_hook = [](std::int32_t gi) {
    BatchVector<std::int32_t> cells;
    cells(1) = father(gi);
    pre_kill_grid_hook(cells, 4, 1);
  };
  if (g > 0) kill_hook(g);
  for (int d = 1; d <= 3 && stray > 0; ++d) EXPECT_EQ(xp(stray, d), stray_x[d - 1]);
  if (stray > 0) {
    --grid_part_count(g);
    nextp(grid_part_tail(g)) = tail_next;
  }
  for (std::int32_t i = 1; i <= active(4).ngrid; ++i) kill_hook(active(4).igrid(i));
  for (std::int32_t i = 1; i <= active(4).ngrid; ++i) {
    const std::int32_t gi = active(4).igrid(i);
    int level;
    double x[3];
    cell_geometry(father(gi), level, x);
    std::int32_t p = grid_part_head(gi);
    for (std::int32_t k = 1; k <= grid_part_count(gi); ++k, p = nextp(p)) {
      EXPECT_EQ(partp(p), father(gi));
      for (int d = 1; d <= 3; ++d) EXPECT_EQ(xp(p, d), x[d - 1]);
    }
  }
  long strays = stray > 0 ? 1 : 0, all_strays = 0;
  MPI_Allreduce(&strays, &all_strays, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(all_strays, 0);

  // A tracer that jumped into another level-4 grid after the lists were made is still listed in
  // the grid it left: the death of the grid it is in brings it to that grid's father centre too.
  std::int32_t into = 0, jumper = g > 0 ? grid_part_head(g) : 0;
  for (std::int32_t i = 1; i <= active(4).ngrid && jumper > 0 && into == 0; ++i) {
    const std::int32_t gi = active(4).igrid(i);
    const std::int32_t here = (father(gi) - ncoarse - 1) % ngridmax + 1,
                       there = (father(g) - ncoarse - 1) % ngridmax + 1;
    if (gi != g && here == there) into = gi;
  }
  if (into > 0) {
    int level;
    double x[3];
    cell_geometry(cell_index(1, into), level, x);
    for (int d = 1; d <= 3; ++d) xp(jumper, d) = x[d - 1];
    kill_hook(into);
    cell_geometry(father(into), level, x);
    EXPECT_EQ(partp(jumper), father(into));
    for (int d = 1; d <= 3; ++d) EXPECT_EQ(xp(jumper, d), x[d - 1]);
  }
  long jumps = into > 0 ? 1 : 0, all_jumps = 0;
  MPI_Allreduce(&jumps, &all_jumps, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(all_jumps, 0);
}

TEST(TracerInplace, ACellOfTwoPointThreeTracersGetsTwoOrThree) {
  make_mesh([](int, double, double, double) { return false; }, 3);
  // Cell volume 1/512 at density 1.5: N = 2.3 with tracer_mass = 1.5 / 512 / 2.3.
  for_all_cells(3, [](std::int32_t c, const double*) { uold(c, 1) = 1.5; });
  ivar_refine = -1;
  tracer_mass = 1.5 / 512.0 / 2.3;
  npart_glob = 0;
  testing::internal::CaptureStdout();
  load_tracers_inplace();
  testing::internal::GetCapturedStdout();
  std::map<std::int32_t, int> per_cell;
  std::vector<int> ids;
  for (std::int32_t p = 1; p <= npart; ++p) {
    EXPECT_EQ(typep(p).family, FAM_TRACER_GAS);
    EXPECT_EQ(mp(p), tracer_mass);
    EXPECT_EQ(levelp(p), 3);
    ids.push_back(idp(p));
    // The tracer sits at a cell centre: its cell by position.
    const int i = static_cast<int>(xp(p, 1) * 8), j = static_cast<int>(xp(p, 2) * 8),
              k = static_cast<int>(xp(p, 3) * 8);
    EXPECT_EQ(xp(p, 1), (i + 0.5) / 8);
    per_cell[i + 8 * j + 64 * k]++;
  }
  std::vector<long> count(2, 0);
  for (const auto& [cell, n] : per_cell) {
    ASSERT_TRUE(n == 2 || n == 3) << n;
    count[n - 2]++;
  }
  EXPECT_LT(chi_square(count, {0.7, 0.3}), chi_1pc[1]);
  // Identities 1..T once each over all processes.
  const std::vector<long> all = gather_all(std::vector<long>(ids.begin(), ids.end()));
  std::vector<long> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(sorted[k], static_cast<long>(k) + 1);
  EXPECT_EQ(npart_glob, static_cast<std::int32_t>(sorted.size()));
}

}  // namespace
}  // namespace orvane::test
