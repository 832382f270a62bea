// processes: 1 2 4
// The conjugate-gradient solve of a refined level on 1, 2 and 4 processes: the operator and the
// residual against closed forms (the parent potential interpolated where the level ends, a
// boundary grid counting as 0), the solve against the multigrid solve of the same level, the
// tolerance reached and reported, the solve without iterations, and a zero residual ending the
// solve with finite numbers.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/gravity_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/phi_fine_cg.hpp"
#include "poisson/phi_guess.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane::test {
namespace {

const Field blob = [](const double* x) {
  const double r2 = std::pow(x[0] - 0.5, 2) + std::pow(x[1] - 0.45, 2) + std::pow(x[2] - 0.55, 2);
  return 1.0 + 40.0 * std::exp(-r2 / 0.004);
};

long sum_all(long v) {
  long s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// Whether the six face-neighbour grids of the grid of cell c exist.
bool inside(std::int32_t c) {
  const std::int32_t g = (c - ncoarse - 1) % ngridmax + 1;
  for (int k = 1; k <= 6; ++k)
    if (son(nbor(g, k)) == 0) return false;
  return true;
}

class ConjugateGradient : public testing::Test {
 protected:
  void build() {
    set_threads(2);
    build_gravity_mesh(3, 5, 6000, sphere_rule(0.5, 0.45, 0.55, 0.12));
    ASSERT_GT(level_stats(1, 5), 0);
  }
  void TearDown() override { release_gravity_mesh(); }
  // rho = f on every level and mean_density its mean over the base level.
  static void set_source(const Field& f) {
    for (int l = 1; l <= nlevelmax; ++l) set_own_cells(rho, l, f);
    double sum = 0.0;
    for (const CellValue& c : level_values(rho, levelmin)) sum += c.v;
    mean_density = sum / (8.0 * level_stats(1, levelmin));
  }
  // The potential of levels levelmin..top by multigrid, each after its parent.
  static void multigrid_up_to(int top) {
    for (int l = levelmin; l <= top; ++l) {
      multigrid_fine(l, 1);
      save_phi_old(l);
    }
  }
  static std::string solve_cg(int ilevel) {
    if (myid == 1) testing::internal::CaptureStdout();
    phi_fine_cg(ilevel, 1);
    return myid == 1 ? testing::internal::GetCapturedStdout() : "";
  }
  // The step count, e/S and e/e1 of the last "==> Level=" line (-1 when there is none).
  struct LevelLine {
    int steps = -1;
    double rel_source = -1.0, rel_first = -1.0;
  };
  static LevelLine level_line(const std::string& printed) {
    LevelLine line;
    const std::size_t at = printed.rfind("   ==> Level=");
    EXPECT_NE(at, std::string::npos) << printed;
    if (at == std::string::npos) return line;
    const char* p = printed.c_str() + at + 13 + 5 + 6;  // past "Level=", I5 and " Step="
    line.steps = std::atoi(std::string(p, 5).c_str());
    p += 5 + 7;  // I5 and " Error="
    line.rel_source = std::strtod(p, nullptr);
    line.rel_first = std::strtod(p + 11, nullptr);
    return line;
  }
};

TEST_F(ConjugateGradient, OperatorAndResidualAgainstClosedForms) {
  build();
  const int l = nlevelmax;
  const double h = std::ldexp(1.0, -l);
  // A quadratic search direction: (1/6) sum p_n - p_c = h^2 lap(p) / 6 where the level goes on.
  set_own_cells(phi, l, [](const double* x) { return x[0] * x[0] + 2.0 * x[1] * x[1] - x[2] * x[2]; });
  for_level_cells(l, false, [](std::int32_t c) { force(c, 2) = 0.0; });
  for_level_cells(l, true, [](std::int32_t c) { force(c, 2) = phi(c); });
  make_virtual_fine_columns(force, 2, 2, l);
  cmp_ap_cg(l);
  long wrong = 0, seen = 0;
  for_level_cells(l, true, [&](std::int32_t c) {
    if (!inside(c)) return;
    ++seen;
    wrong += !(std::fabs(force(c, 3) - 4.0 * h * h / 6.0) <= 1e-14);
  });
  EXPECT_GT(sum_all(seen), 0);
  EXPECT_EQ(sum_all(wrong), 0);

  // A linear potential on every level has no Laplacian, also with the interpolated parent
  // values: the residual is the source alone, on every own cell.
  set_source(blob);
  for (int k = 1; k <= nlevelmax; ++k) {
    set_own_cells(phi, k, [](const double* x) { return 0.3 * x[0] - 0.2 * x[1] + 0.1 * x[2]; });
    make_virtual_fine_dp(phi, k);
    save_phi_old(k);
  }
  cmp_residual_cg(l, 1);
  const double fact = 12.5663706 * h * h / 6.0;
  wrong = seen = 0;
  for_level_cells(l, true, [&](std::int32_t c) {
    int level;
    double x[3];
    cell_geometry(c, level, x);
    for (double xd : x)
      if (xd < 6.0 * h || xd > 1.0 - 6.0 * h) return;  // away from the periodic wrap of phi
    ++seen;
    const double want = fact * (rho(c) - mean_density);
    wrong += !(std::fabs(force(c, 1) - want) <= 1e-12 * (1.0 + std::fabs(want))) + (force(c, 2) != force(c, 1));
  });
  EXPECT_GT(sum_all(seen), 0);
  EXPECT_EQ(sum_all(wrong), 0);
}

TEST_F(ConjugateGradient, BoundaryGridsCountAsZeroInTheOperator) {
  set_threads(1);
  build_bounded_gravity_mesh(1, 3, 4000);
  const int l = levelmin;
  for_level_cells(l, true, [](std::int32_t c) { force(c, 2) = 1.0; });
  make_virtual_fine_columns(force, 2, 2, l);
  for (int ib = 1; ib <= nboundary; ++ib)
    for (std::int32_t i = 1; i <= bnd_grids(ib, l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) force(cell_index(ind, bnd_grids(ib, l).igrid(i)), 2) = 1e30;
  cmp_ap_cg(l);
  // A cell of the box with m faces on the boundary: -1 + (6 - m)/6.
  long wrong = 0;
  for_level_cells(l, true, [&](std::int32_t c) {
    int level;
    double x[3];
    cell_geometry(c, level, x);
    int faces = 0;
    const double n = std::ldexp(1.0, l);
    for (int d = 0; d < 3; ++d) {
      const double u = (x[d] - 1.0) * n;  // the box is the middle base cell
      faces += (u < 1.0) + (u > n - 1.0);
    }
    wrong += !(std::fabs(force(c, 3) - (-faces / 6.0)) <= 1e-15);
  });
  EXPECT_EQ(sum_all(wrong), 0);
}

TEST_F(ConjugateGradient, SolveAgreesWithMultigridAndReachesTheTolerance) {
  build();
  set_source(blob);
  epsilon = 1e-6;
  multigrid_up_to(nlevelmax);
  const std::vector<CellValue> by_multigrid = level_values(phi, nlevelmax);
  const std::string printed = solve_cg(nlevelmax);
  const std::vector<CellValue> by_cg = level_values(phi, nlevelmax);

  ASSERT_EQ(by_cg.size(), by_multigrid.size());
  double centre = 0.0, diff = 0.0;
  for (std::size_t k = 0; k < by_cg.size(); ++k) {
    centre = std::max(centre, std::fabs(by_multigrid[k].v));
    diff = std::max(diff, std::fabs(by_cg[k].v - by_multigrid[k].v));
  }
  // The two solvers bound the level differently (the parent potential at the neighbour cell, or
  // at the zero of the interpolated mask): they agree to the discretisation error.
  EXPECT_LT(diff, 1e-2 * centre);
  if (myid == 1) {
    const LevelLine line = level_line(printed);
    EXPECT_GE(line.steps, 2);
    EXPECT_LT(line.rel_first, epsilon);
    EXPECT_GT(line.rel_source, 0.0);
  }
  // The ghosts hold the owners' potential.
  std::vector<double> held;
  for_level_cells(nlevelmax, false, [&](std::int32_t c) { held.push_back(phi(c)); });
  make_virtual_fine_dp(phi, nlevelmax);
  std::size_t k = 0;
  long changed = 0;
  for_level_cells(nlevelmax, false, [&](std::int32_t c) { changed += phi(c) != held[k++]; });
  EXPECT_EQ(sum_all(changed), 0);
}

TEST_F(ConjugateGradient, NoIterationsAndZeroResidual) {
  build();
  set_source(blob);
  multigrid_up_to(nlevelmax - 1);
  // epsilon >= 1: the first guess, the parent potential interpolated, and Step= 0.
  epsilon = 1.0;
  std::string printed = solve_cg(nlevelmax);
  const std::vector<CellValue> solved = level_values(phi, nlevelmax);
  make_initial_phi(nlevelmax, 1);
  const std::vector<CellValue> guess = level_values(phi, nlevelmax);
  ASSERT_EQ(solved.size(), guess.size());
  for (std::size_t k = 0; k < solved.size(); ++k) ASSERT_EQ(solved[k].v, guess[k].v) << k;
  if (myid == 1) {
    const LevelLine line = level_line(printed);
    EXPECT_EQ(line.steps, 0);
    EXPECT_EQ(line.rel_first, 1.0);
  }
  // A uniform source over a flat parent potential: the first guess is the solution, the
  // residual is 0 and the solve ends at once with finite numbers.
  epsilon = 1e-4;
  set_source([](const double*) { return 2.0; });
  for (int l = 1; l <= nlevelmax; ++l) {
    set_own_cells(phi, l, [](const double*) { return 0.0; });
    make_virtual_fine_dp(phi, l);
    save_phi_old(l);
  }
  printed = solve_cg(nlevelmax);
  long wrong = 0;
  for_level_cells(nlevelmax, false, [&](std::int32_t c) { wrong += phi(c) != 0.0; });
  EXPECT_EQ(sum_all(wrong), 0);
  if (myid == 1) {
    const LevelLine line = level_line(printed);
    EXPECT_EQ(line.steps, 1);
    EXPECT_EQ(line.rel_source, 0.0);
    EXPECT_EQ(line.rel_first, 0.0);
    EXPECT_EQ(printed.find("nan"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("NaN"), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace orvane::test
