// processes: 1 2 4
// The multigrid solve of a level in a box with outflow boundaries: a uniform sphere against its
// potential outside and inside, the boundary potential and mask, and the coarsest level used.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/gravity_fixture.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane::test {
namespace {

double sum_all(double v) {
  double s = 0.0;
  MPI_Allreduce(&v, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// Checks the potential of `level` against that of a uniform sphere of `mass` and `radius` at
// the box centre (1.5, 1.5, 1.5): -M/r within 1 % beyond two radii, -M(3R^2 - r^2)/(2R^3) inside
// within `inside_tolerance` of the central value. Returns the cells checked inside and outside.
struct CheckedCells {
  long inside = 0, outside = 0;
};
CheckedCells expect_sphere_potential(int level, double mass, double radius, double inside_tolerance) {
  const double central = -mass * 3.0 / (2.0 * radius);
  CheckedCells n;
  for (const CellValue& c : level_values(phi, level)) {
    const double r = std::hypot(c.x[0] - 1.5, c.x[1] - 1.5, c.x[2] - 1.5);
    if (r >= 2.0 * radius) {
      EXPECT_NEAR(c.v, -mass / r, 0.01 * mass / r) << r;
      ++n.outside;
    } else if (r < radius) {
      EXPECT_NEAR(c.v, -mass * (3.0 * radius * radius - r * r) / (2.0 * std::pow(radius, 3)),
                  inside_tolerance * std::abs(central)) << r;
      ++n.inside;
    }
  }
  return n;
}

class MultigridBounded : public testing::Test {
 protected:
  void TearDown() override { release_gravity_mesh(); }
};

TEST_F(MultigridBounded, UniformSphereInAnOutflowBox) {
  const int level = 5;
  const double radius = 0.1;
  build_bounded_gravity_mesh(1, level, 140000);
  ASSERT_GT(level_stats(1, level), 0);
  // The box is base cell (1, 1, 1): box coordinates are mesh coordinates less 1.
  const Field sphere = [&](const double x[3]) {
    return std::hypot(x[0] - 1.5, x[1] - 1.5, x[2] - 1.5) < radius ? 1.0 : 0.0;
  };
  set_own_cells(rho, level, sphere);
  const double vol = std::pow(0.5, 3 * level);
  double mass = 0.0;
  for (const CellValue& c : level_values(rho, level)) mass += c.v * vol;
  multipole(1) = mass;
  for (int d = 2; d <= 4; ++d) multipole(d) = 0.5 * mass;
  mean_density = 0.0;
  epsilon = 1e-6;
  multigrid_fine(level, 1);
  EXPECT_GE(coarsest_mg_level, 2);

  const CheckedCells checked = expect_sphere_potential(level, mass, radius, 0.03);
  EXPECT_GT(checked.inside, 100);
  EXPECT_GT(checked.outside, 10000);

  // Boundary cells: the point-mass potential and the mask -1.
  long bad = 0, cells = 0;
  for (int ib = 1; ib <= nboundary; ++ib)
    for (std::int32_t i = 1; i <= bnd_grids(ib, level).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, bnd_grids(ib, level).igrid(i));
        int l;
        double x[3];
        cell_geometry(c, l, x);
        const double r = std::hypot(x[0] - 1.5, x[1] - 1.5, x[2] - 1.5);
        bad += std::abs(phi(c) + mass / r) > 1e-14 * mass / r || force(c, 3) != -1.0;
        ++cells;
      }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(sum_all(double(cells)), 0.0);
}

TEST_F(MultigridBounded, RefinedPatchAroundTheSphereSolvedFromItsParent) {
  const double radius = 0.1;
  build_bounded_gravity_mesh(1, 5, 60000, 0.2);
  ASSERT_GT(level_stats(1, 6), 0);
  const Field sphere = [&](const double x[3]) {
    return std::hypot(x[0] - 1.5, x[1] - 1.5, x[2] - 1.5) < radius ? 1.0 : 0.0;
  };
  // The sphere on the patch, and on level 5 the mean of the children where they exist.
  set_own_cells(rho, 6, sphere);
  set_own_cells(rho, 5, sphere);
  for (std::int32_t i = 1; i <= active(6).ngrid; ++i) {
    const std::int32_t g = active(6).igrid(i);
    double mean = 0.0;
    for (int ind = 1; ind <= 8; ++ind) mean += rho(cell_index(ind, g)) / 8.0;
    rho(father(g)) = mean;
  }
  double mass = 0.0;
  for (const CellValue& c : level_values(rho, 5)) mass += c.v * std::pow(0.5, 15);
  multipole(1) = mass;
  for (int d = 2; d <= 4; ++d) multipole(d) = 0.5 * mass;
  epsilon = 1e-6;
  multigrid_fine(5, 1);
  multigrid_fine(6, 1);
  const CheckedCells checked = expect_sphere_potential(6, mass, radius, 0.01);
  EXPECT_GT(checked.inside, 500);
  EXPECT_GT(checked.outside, 0);
}

}  // namespace
}  // namespace orvane::test
