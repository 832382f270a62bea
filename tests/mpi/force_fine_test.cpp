// processes: 1 2 4
// The acceleration from the potential on a periodic mesh refined in a sphere, on 1, 2 and 4
// processes and 1 and 4 threads, with the potential given in closed form on every level: a
// linear potential differentiates exactly everywhere (the parent potential interpolated where a
// level ends included), polynomials up to degree 4 wherever the stencil lies in the level's
// grids; the analytic field is added or used alone, only leaf cells add to the energy, and the
// density maximum takes every cell.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "common/gravity_fixture.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/phi_guess.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane::test {
namespace {

using VectorField = std::function<void(const double x[3], double f[3])>;

long sum_all(long v) {
  long s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

class ForceFine : public testing::Test {
 protected:
  void build(int threads) {
    set_threads(threads);
    build_gravity_mesh(3, 5, 6000, sphere_rule(0.5, 0.45, 0.55, 0.1));
  }
  void TearDown() override { release_gravity_mesh(); }
  // phi = phi_old = f on every level, ghosts included.
  static void set_phi(const Field& f) {
    for (int l = 1; l <= nlevelmax; ++l) {
      set_own_cells(phi, l, f);
      make_virtual_fine_dp(phi, l);
      save_phi_old(l);
    }
  }
  // Cells of every level (own and ghost) whose stencil and interpolation blocks stay inside the
  // periodic box, where the closed-form potential has no jump; counts those whose force differs from `want`
  // by more than tol.
  // With `inside`, only the own cells whose six neighbouring grids exist (stencils that read no
  // interpolated value).
  long wrong_forces(const VectorField& want, double tol, bool inside = false) {
    long wrong = 0, seen = 0;
    for (int l = levelmin; l <= nlevelmax; ++l)
      for_level_cells(l, inside, [&](std::int32_t c) {
        int level;
        double x[3], f[3];
        cell_geometry(c, level, x);
        if (inside) {
          const std::int32_t g = (c - ncoarse - 1) % ngridmax + 1;
          for (int k = 1; k <= 6; ++k)
            if (son(nbor(g, k)) == 0) return;
        }
        // Two cells of the stencil and the parent block of an interpolated point.
        const double margin = 6.0 * std::ldexp(1.0, -level);
        for (double xd : x)
          if (xd < margin || xd > 1.0 - margin) return;
        ++seen;
        want(x, f);
        for (int d = 1; d <= 3; ++d) wrong += !(std::fabs(force(c, d) - f[d - 1]) <= tol);
      });
    EXPECT_GT(sum_all(seen), 0);
    return sum_all(wrong);
  }
  void all_levels(int icount) {
    for (int l = levelmin; l <= nlevelmax; ++l) force_fine(l, icount);
  }
};

struct PolynomialCase {
  const char* name;
  Field phi;
  VectorField minus_gradient;
  bool inside;  // exact only where no interpolated value enters
};

TEST_F(ForceFine, PolynomialsUpToDegreeFourAreExact) {
  const PolynomialCase cases[] = {
      {"linear", [](const double* x) { return 0.3 * x[0] - 0.7 * x[1] + 1.1 * x[2]; },
       [](const double*, double* f) {
         f[0] = -0.3;
         f[1] = 0.7;
         f[2] = -1.1;
       },
       false},
      {"degree 4",
       [](const double* x) {
         return 2.0 * std::pow(x[0], 4) - x[1] * x[1] * x[1] + 0.5 * x[2] * x[2] + x[0] * x[1];
       },
       [](const double* x, double* f) {
         f[0] = -(8.0 * x[0] * x[0] * x[0] + x[1]);
         f[1] = -(-3.0 * x[1] * x[1] + x[0]);
         f[2] = -x[2];
       },
       true},
  };
  for (const PolynomialCase& pc : cases)
    for (int threads : {1, 4})
      for (int icount : {1, 2}) {
        SCOPED_TRACE(testing::Message() << pc.name << ", " << threads << " threads, icount " << icount);
        build(threads);
        ASSERT_GT(level_stats(1, 5), 0);
        set_phi(pc.phi);
        all_levels(icount);
        EXPECT_EQ(wrong_forces(pc.minus_gradient, 1e-9, pc.inside), 0);
        release_gravity_mesh();
      }
}

TEST_F(ForceFine, AnalyticFieldAloneOrAdded) {
  for (bool self : {false, true}) {
    SCOPED_TRACE(self ? "added to self-gravity" : "alone");
    build(4);
    self_gravity = self;
    gravity_force_ana_type = 1;
    gravity_force_ana_params(1) = 0.25;
    gravity_force_ana_params(2) = -1.5;
    gravity_force_ana_params(3) = 3.0;
    // Without self-gravity the potential is not read: a NaN there must not reach the force.
    set_phi([self](const double* x) { return self ? 0.5 * x[0] : std::nan(""); });
    all_levels(1);
    const double gx = self ? 0.25 - 0.5 : 0.25;
    EXPECT_EQ(wrong_forces([&](const double*, double* f) {
                f[0] = gx;
                f[1] = -1.5;
                f[2] = 3.0;
              },
                           1e-12),
              0);
    release_gravity_mesh();
  }
}

TEST_F(ForceFine, EnergyOfLeafCellsAndDensityMaximum) {
  build(4);
  self_gravity = false;
  gravity_force_ana_type = 1;
  const double g[3] = {1.0, -2.0, 0.5};
  for (int d = 1; d <= 3; ++d) gravity_force_ana_params(d) = g[d - 1];
  // Source densities: |rho| largest on a refined base-level cell, next on a leaf of level 5.
  for (int l = levelmin; l <= nlevelmax; ++l)
    for_level_cells(l, false, [&](std::int32_t c) { rho(c) = 0.1 * l; });
  long marked = 0;
  for_level_cells(levelmin, true, [&](std::int32_t c) {
    if (son(c) != 0 && marked++ == 0) rho(c) = -7.0;
  });
  ASSERT_GT(sum_all(marked), 0);

  // Each level adds the energy of its leaves: over all levels the volume of the box, once.
  epot_total = 0.0;
  const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  double leaf_volume = 0.0;
  for (int l = levelmin; l <= nlevelmax; ++l) {
    const double before = epot_total;
    force_fine(l, 1);
    long leaves = 0;
    for_level_cells(l, true, [&](std::int32_t c) { leaves += son(c) == 0; });
    const double vol = sum_all(leaves) * std::pow(0.5, 3 * l);
    leaf_volume += vol;
    EXPECT_NEAR(epot_total - before, -0.5 * g2 * vol / 12.5663706, 1e-13) << l;
    EXPECT_EQ(force_level_max(l), l == levelmin ? 7.0 : 0.1 * l) << l;
  }
  EXPECT_NEAR(leaf_volume, 1.0, 1e-14);
  EXPECT_NEAR(epot_total, -0.5 * g2 / 12.5663706, 1e-13);
}

TEST_F(ForceFine, GhostCellsHoldTheOwnersForce) {
  build(1);
  set_phi([](const double* x) { return std::sin(2 * M_PI * x[0]) * std::cos(2 * M_PI * x[2]); });
  all_levels(1);
  // A second exchange changes nothing when the ghosts hold their owners' values already.
  long changed = 0;
  for (int l = levelmin; l <= nlevelmax; ++l) {
    std::vector<double> before;
    for_level_cells(l, false, [&](std::int32_t c) {
      for (int d = 1; d <= 3; ++d) before.push_back(force(c, d));
    });
    make_virtual_fine_columns(force, 1, 3, l);
    std::size_t k = 0;
    for_level_cells(l, false, [&](std::int32_t c) {
      for (int d = 1; d <= 3; ++d) changed += force(c, d) != before[k++];
    });
  }
  EXPECT_EQ(sum_all(changed), 0);
}

}  // namespace
}  // namespace orvane::test
