// processes: 1 2
// The initial fluid state of a refined mesh: every leaf cell from levelmin up, own or ghost,
// holds the analytic state at its centre; every refined own cell holds the mean of its children,
// down to the levels below levelmin.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace orvane::test {
namespace {

void set_regions() {
  init_params_defaults();
  hydro_params_defaults();
  condinit_kind = "region";
  nregion = 3;
  // Uniform gas, a moving ellipsoid of dense gas, and a point of pressure.
  d_region(1) = 1.0;
  p_region(1) = 1.0;
  x_center(2) = 0.3;
  y_center(2) = 0.6;
  z_center(2) = 0.45;
  length_x(2) = 0.4;
  length_y(2) = 0.3;
  length_z(2) = 0.5;
  d_region(2) = 4.0;
  u_region(2) = 0.5;
  v_region(2) = -0.25;
  p_region(2) = 2.0;
  region_type(3) = "point";
  x_center(3) = 0.3125;
  y_center(3) = 0.5625;
  z_center(3) = 0.4375;
  p_region(3) = 1e-3;
}

// The analytic state at the centre of `cell`.
void expected_state(std::int32_t cell, double u[5]) {
  int level;
  double x[3];
  cell_geometry(cell, level, x);
  CellPositions pos;
  CellStates s;
  for (int d = 1; d <= 3; ++d) pos(1, d) = x[d - 1];
  condinit(pos, s, std::ldexp(1.0, -level), 1);
  for (int v = 1; v <= 5; ++v) u[v - 1] = s(1, v);
}

TEST(InitFlow, LeavesHoldTheSetUpAndParentsTheMeanOfTheirChildren) {
  set_mesh_params(2, 5, 4000);
  build_mesh(sphere_rule(0.3, 0.6, 0.45, 0.08));
  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
  hydro = true;
  set_regions();
  init_hydro();
  init_flow();

  // Own cells: leaves from the set-up, refined cells the mean of their children.
  double mass = 0.0;
  long leaves = 0, parents = 0, faults = 0;
  for (int l = 1; l <= nlevelmax; ++l) {
    const Communicator& own = active(l);
    for (std::int32_t i = 1; i <= own.ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, own.igrid(i));
        if (son(c) == 0) {
          double u[5];
          expected_state(c, u);
          for (int v = 1; v <= 5; ++v)
            if (l < levelmin || uold(c, v) != u[v - 1]) ++faults;
          mass += uold(c, 1) * std::pow(0.5, 3 * l);
          ++leaves;
        } else {
          for (int v = 1; v <= 5; ++v) {
            double mean = 0.0;
            for (int k = 1; k <= 8; ++k) mean += uold(cell_index(k, son(c)), v);
            mean /= 8.0;
            if (!(std::fabs(uold(c, v) - mean) <= 1e-14 * (1.0 + std::fabs(mean)))) ++faults;
          }
          ++parents;
        }
      }
  }
  EXPECT_EQ(faults, 0) << "own cells that differ from the set-up or from their children's mean";
  // Ghost cells hold their owners' values: the owners' values exchanged once more change nothing.
  long ghost_faults = 0;
  FArray<double, 1> column;
  column.allocate1({uold.extent(1)}, "column");
  for (int l = 1; l <= nlevelmax; ++l)
    for (int v = 1; v <= 5; ++v) {
      for (std::int64_t c = 1; c <= uold.extent(1); ++c) column(c) = -1.0;
      const Communicator& own = active(l);
      for (std::int32_t i = 1; i <= own.ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) column(cell_index(ind, own.igrid(i))) = uold(cell_index(ind, own.igrid(i)), v);
      make_virtual_fine_dp(column, l);
      for (int p = 1; p <= ncpu; ++p) {
        if (p == myid) continue;
        const Communicator& ghosts = reception(p, l);
        for (std::int32_t i = 1; i <= ghosts.ngrid; ++i)
          for (int ind = 1; ind <= 8; ++ind) {
            const std::int32_t c = cell_index(ind, ghosts.igrid(i));
            if (column(c) != uold(c, v)) ++ghost_faults;
          }
      }
    }
  EXPECT_EQ(ghost_faults, 0);
  double total = 0.0;
  long count = 0;
  MPI_Allreduce(&mass, &total, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&leaves, &count, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(count, 8 * 64);
  // Mass of the uniform gas, the ellipsoid's excess (about its volume times 3) and nothing from
  // the point, which carries no mass.
  const double ellipsoid = 4.0 / 3.0 * 3.14159265358979 * 0.2 * 0.15 * 0.25;
  EXPECT_NEAR(total, 1.0 + 3.0 * ellipsoid, 0.02);
  EXPECT_GT(parents, 0);
}

}  // namespace
}  // namespace orvane::test
