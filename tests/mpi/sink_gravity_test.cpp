// processes: 1 2 4
// The direct gravity between sinks and gas on a periodic mesh of levels 3 to 5 refined in a
// sphere, on 1, 2 and 4 processes: every cell of a level, refined or not, gains the softened pull
// G M d / (r^2 + eps^2)^(3/2) of each direct-force sink (across the periodic faces), only leaf
// cells pull the sinks, so that the leaf sum of m * (change of force) is minus the sinks' masses
// times their per-level pulls to round-off; the densest sink seen from each level; without a
// direct-force sink nothing changes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/gravity_fixture.hpp"
#include "common/mesh_fixture.hpp"
#include "common/sink_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "poisson/poisson_commons.hpp"
#include "sink/sink_gravity.hpp"

namespace orvane::test {
namespace {

double sum_all(double v) {
  double s = 0.0;
  MPI_Allreduce(&v, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

double fold(double d) { return d > 0.5 ? d - 1.0 : d < -0.5 ? d + 1.0 : d; }

class SinkGravity : public testing::Test {
 protected:
  void SetUp() override {
    build_gravity_mesh(3, 5, 6000, sphere_rule(0.5, 0.45, 0.55, 0.1));
    sink_params_defaults();
    nsinkmax = 8;
    nlevelmax_sink = nlevelmax;
    allocate_sink_arrays();
    nsink = 0;
    sink_id_counter = 0;
    for (int l = 1; l <= nlevelmax; ++l) {
      set_own_cells(rho, l, [](const double x[3]) { return 1.0 + x[0] + 0.5 * x[1] * x[2]; });
      make_virtual_fine_dp(rho, l);
    }
    force.fill(0.0);
  }
  void TearDown() override { release_gravity_mesh(); }
};

TEST_F(SinkGravity, PullOfEveryCellAndBalanceWithTheLeaves) {
  const double eps = 2.0 / 32.0;
  // One sink near the face x = 0, one inside the refined sphere, and a mesh sink.
  const double xs[3][3] = {{0.02, 0.6, 0.45}, {0.52, 0.47, 0.5}, {0.3, 0.3, 0.3}};
  const double ms[3] = {2.0, 0.5, 7.0};
  for (int s = 0; s < 3; ++s) add_sink(ms[s], {xs[s][0], xs[s][1], xs[s][2]}, {0, 0, 0});
  sink_direct_force(3) = 0;
  msink_overlap(1) = 5.0;  // close neighbours raise the density that limits the time step
  msink_overlap(2) = 0.5;

  double worst = 0.0, leaf_sum[3] = {0, 0, 0}, across = 0.0;
  for (int l = levelmin; l <= nlevelmax; ++l) {
    f_gas_sink(l);
    const double h = std::ldexp(1.0, -l), vol = h * h * h;
    double r2min[2] = {1.0, 1.0};
    for_level_cells(l, true, [&](std::int32_t c) {
      int lev;
      double x[3];
      cell_geometry(c, lev, x);
      double want[3] = {0, 0, 0};
      for (int s = 0; s < 2; ++s) {
        double d[3], r2 = 0.0;
        for (int k = 0; k < 3; ++k) {
          d[k] = fold(xs[s][k] - x[k]);
          r2 += d[k] * d[k];
        }
        r2min[s] = std::min(r2min[s], r2);
        for (int k = 0; k < 3; ++k) want[k] += ms[s] * d[k] / std::pow(r2 + eps * eps, 1.5);
      }
      for (int k = 0; k < 3; ++k) {
        worst = std::max(worst, std::fabs(force(c, k + 1) - want[k]) / (std::fabs(want[k]) + 1.0));
        if (son(c) == 0) leaf_sum[k] += vol * rho(c) * force(c, k + 1);
      }
      // A cell across the face x = 0 from the first sink is pulled towards larger x.
      if (x[0] > 0.9 && std::fabs(x[1] - 0.6) < 0.1 && std::fabs(x[2] - 0.45) < 0.1)
        across = std::max(across, force(c, 1));
    });
    // The densest sink seen from the level: mass (or overlap mass) in a sphere of the distance
    // to the nearest cell centre of the level (at least eps).
    double density = 0.0;
    for (int s = 0; s < 2; ++s) {
      double r2 = 0.0;
      MPI_Allreduce(&r2min[s], &r2, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
      const double r = std::max(eps, std::sqrt(r2));
      density = std::max(density, std::max(msink_overlap(s + 1), ms[s]) * 0.2387324149106346 / (r * r * r));
    }
    EXPECT_NEAR(sink_density_level(l) / density, 1.0, 1e-14) << l;
    for (int d = 1; d <= 3; ++d) EXPECT_EQ(sink_force_level(3, d, l), 0.0);
  }
  EXPECT_LT(worst, 1e-12);
  EXPECT_GT(sum_all(across), 0.0);
  for (int k = 0; k < 3; ++k) {
    double sinks = 0.0;
    for (int s = 1; s <= 2; ++s)
      for (int l = levelmin; l <= nlevelmax; ++l) sinks += msink(s) * sink_force_level(s, k + 1, l);
    const double leaves = sum_all(leaf_sum[k]);
    EXPECT_NEAR(leaves, -sinks, 1e-12 * (std::fabs(sinks) + 1.0)) << k;
    EXPECT_GT(std::fabs(sinks), 1e-3) << k;
  }
}

TEST_F(SinkGravity, NoDirectSinkChangesNothing) {
  add_sink(3.0, {0.5, 0.5, 0.5}, {0, 0, 0});
  sink_direct_force(1) = 0;
  for (int l = levelmin; l <= nlevelmax; ++l) {
    f_gas_sink(l);
    EXPECT_EQ(sink_density_level(l), 0.0);
  }
  long changed = 0;
  for (std::int64_t i = 0; i < force.size(); ++i) changed += force.data()[i] != 0.0;
  EXPECT_EQ(changed, 0);
  for (int d = 1; d <= 3; ++d) EXPECT_EQ(sink_force(1, d), 0.0);
}

}  // namespace
}  // namespace orvane::test
