// processes: 1 2
// The pieces of the multigrid solve on small meshes: the half sweep and the residual on masks
// of every kind, the interpolated and point-mass first guesses, and the acceleration of the
// boundary regions.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/amr_parameters.hpp"
#include "common/gravity_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "poisson/boundary_gravity.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/multigrid_kernels.hpp"
#include "poisson/phi_guess.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane::test {
namespace {

// Checks single pieces of the solve against the same result worked out cell by cell in plain
// loops. A test builds a mesh, fills the global arrays, calls a routine and counts the cells that
// differ from the reference. In the sweep and residual tests, column 2 of force holds the
// right-hand side, column 3 the mask, and column 1 receives the residual; the later tests use the
// same columns as the acceleration. Sums over the processes make sure that the cases looked for
// did occur.
class MultigridParts : public testing::Test {
 protected:
  void TearDown() override { release_gravity_mesh(); }
};

template <typename Visit>
void for_own_cells(int level, Visit visit) {
  for (std::int32_t i = 1; i <= active(level).ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) visit(cell_index(ind, active(level).igrid(i)), ind, active(level).igrid(i));
}

// The neighbour cell across face (axis, side) of cell ind of grid g, 0 when there is no grid.
std::int32_t neighbour(std::int32_t g, int ind, int axis, int side) {
  // Code 0 means that the neighbour lies in the same grid. Otherwise its grid is the son of the
  // neighbouring father cell, and no son means no neighbour at this level.
  const int code = nbor_grid_tab(axis, side, ind);
  const std::int32_t ng = code == 0 ? g : son(nbor(g, code));
  return ng == 0 ? 0 : cell_index(nbor_cell_tab(axis, side, ind), ng);
}

// Collective: every process has to reach each call, so the checks around it must not return early
// on one process alone.
long sum_all(long v) {
  long s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// Random potentials and right-hand sides; masks from `mask` on own and ghost cells.
void random_state(int level, const Field& mask) {
  // The generator restarts on each call, so the normal and the safe pass begin with the same
  // values. Processes draw different numbers, so ghost values can only come from their owners.
  std::mt19937 random(11 + myid);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for_own_cells(level, [&](std::int32_t c, int, std::int32_t) {
    phi(c) = u(random);
    force(c, 2) = u(random);
    int l;
    double x[3];
    cell_geometry(c, l, x);
    force(c, 3) = mask(x);
  });
  // Neighbours across a process border are read from ghost cells, both by the kernels and by the
  // reference loops.
  make_virtual_fine_dp(phi, level);
  make_virtual_fine_columns(force, 3, 3, level);
}

TEST_F(MultigridParts, HalfSweepAndResidualOnEveryKindOfMask) {
  // A patch at level 4 whose edge cells miss neighbours, with masks of 1, in (0, 1) and <= 0.
  build_gravity_mesh(3, 4, 3000, sphere_rule(0.5, 0.5, 0.5, 0.2));
  const int level = 4;
  const double dx2 = std::pow(0.5, 2 * level);
  // The middle branch rises from 0 at s = -0.85 to 1 at s = -0.6; s = -0.7 gives 0.6. No cell gets
  // a mask of exactly 0, so the divisions by m below stay finite.
  const Field mask = [](const double x[3]) {
    const double s = std::sin(40.0 * x[0] + 17.0 * x[1] + 5.0 * x[2]);
    return s > -0.6 ? 1.0 : s > -0.85 ? 4.0 * (s + 0.85) : -0.5;
  };
  for (bool safe : {false, true}) {
    SCOPED_TRACE(safe ? "safe mode" : "normal mode");
    random_state(level, mask);
    safe_mode(level) = safe;
    set_scan_flag_fine(level);
    // The reference needs the potential from before the sweep: cells of the other colour keep it,
    // and so do cells the sweep must skip.
    const FArray<double, 1> before = phi;
    gauss_seidel_mg_fine(level, true);
    long plain = 0, divided_by_7 = 0, kept = 0, wrong = 0;
    for_own_cells(level, [&](std::int32_t c, int ind, std::int32_t g) {
      // Cells 1, 4, 6 and 7 have an even number of upper halves among their three axes. A step
      // across a face changes one of them, so the six neighbours of a red cell are all black.
      const bool red = ind == 1 || ind == 4 || ind == 6 || ind == 7;
      const double m = force(c, 3);
      int missing = 0, masked = 0;
      // s sums the neighbours with a positive mask. Any other neighbour stands for phi(c) times
      // its mask over m, a missing one counting as mask -1; these factors go into w and move to
      // the diagonal. With m = 0.5, one missing neighbour gives w = -2 and a divisor of 8.
      double s = 0.0, w = 0.0;
      for (int axis = 1; axis <= 3; ++axis)
        for (int side = 1; side <= 2; ++side) {
          const std::int32_t nb = neighbour(g, ind, axis, side);
          if (nb == 0) {
            ++missing;
            w -= 1.0 / m;
          } else if (force(nb, 3) > 0.0) {
            s += before(nb);
          } else {
            ++masked;
            w += force(nb, 3) / m;
          }
        }
      // The integer division drops whatever flag2 holds below ngridmax, so only the scan flag is
      // tested.
      const bool flagged = flag2(c) / ngridmax != 0;
      // A neighbour with a mask between 0 and 1 does not set the flag; only the cell's own mask
      // has to be exactly 1.
      EXPECT_EQ(flagged, !(m == 1.0 && missing == 0 && masked == 0));
      double want = before(c);
      // Black cells and cells with a mask <= 0 keep their value; safe mode also leaves out those
      // with a mask below 1.
      if (red && m > 0.0 && !(safe && m < 1.0)) want = (s - dx2 * force(c, 2)) / (6.0 - w);
      if (red && !flagged) ++plain;
      // One missing neighbour at m = 1 gives w = -1, hence 6 + 1 = 7. The divisor is written out
      // here so that this case does not rest on the general formula.
      if (red && m == 1.0 && missing == 1 && masked == 0) {
        ++divided_by_7;
        want = (s - dx2 * force(c, 2)) / 7.0;
      }
      // Exact equality works because want is a plain copy of before(c) for a skipped cell.
      if (red && want == before(c)) ++kept;
      wrong += std::abs(phi(c) - want) > 1e-14 * (1.0 + std::abs(want));
    });
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(sum_all(plain), 0);
    EXPECT_GT(sum_all(divided_by_7), 0);
    EXPECT_GT(sum_all(kept), 0);
    // The residual: 0 where the mask is <= 0, the masked operator elsewhere.
    make_virtual_fine_dp(phi, level);
    // The sweep changed own red cells, so the ghost potentials had to be refreshed before this
    // call.
    cmp_residual_mg_fine(level);
    wrong = 0;
    for_own_cells(level, [&](std::int32_t c, int ind, std::int32_t g) {
      const double m = force(c, 3);
      double want = 0.0;
      if (m > 0.0) {
        double s = 0.0;
        for (int axis = 1; axis <= 3; ++axis)
          for (int side = 1; side <= 2; ++side) {
            const std::int32_t nb = neighbour(g, ind, axis, side);
            s += nb == 0 ? -phi(c) / m : force(nb, 3) > 0.0 ? phi(nb) : phi(c) * force(nb, 3) / m;
          }
        // Right-hand side less the operator. With phi = 1 everywhere, m = 1 and one missing
        // neighbour, s = 5 - 1 = 4, and (4 - 6) / dx2 = -512 adds 512 to the right-hand side.
        want = force(c, 2) - (s - 6.0 * phi(c)) / dx2;
      }
      wrong += std::abs(force(c, 1) - want) > 1e-12 * (1.0 + std::abs(want));
    });
    EXPECT_EQ(wrong, 0);
  }
}

// Also after a solve whose mask of 1/2 flagged every cell: its flags do not outlive it.
TEST_F(MultigridParts, AllOnesMaskOnAUniformLevelIsPlainGaussSeidel) {
  // Nothing is refined, so level 3 fills the box and the reference loop below needs no case for a
  // missing neighbour.
  build_gravity_mesh(3, 3, 1000, [](int, double, double, double) { return false; });
  random_state(3, [](const double*) { return 0.5; });
  set_scan_flag_fine(3);
  long flagged_before = 0;
  for_own_cells(3, [&](std::int32_t c, int, std::int32_t) { flagged_before += flag2(c) / ngridmax != 0; });
  EXPECT_EQ(flagged_before, 8L * active(3).ngrid);
  random_state(3, [](const double*) { return 1.0; });
  set_scan_flag_fine(3);
  const FArray<double, 1> before = phi;
  gauss_seidel_mg_fine(3, false);
  long wrong = 0, flagged = 0;
  for_own_cells(3, [&](std::int32_t c, int ind, std::int32_t g) {
    flagged += flag2(c) / ngridmax != 0;
    const bool black = ind == 2 || ind == 3 || ind == 5 || ind == 8;
    double s = 0.0;
    for (int axis = 1; axis <= 3; ++axis)
      for (int side = 1; side <= 2; ++side) s += before(neighbour(g, ind, axis, side));
    // The cell width at level 3 is 1/8, so the right-hand side is weighted by 1/64.
    const double want = black ? (s - std::pow(0.125, 2) * force(c, 2)) / 6.0 : before(c);
    wrong += std::abs(phi(c) - want) > 1e-15;
  });
  EXPECT_EQ(flagged, 0);
  EXPECT_EQ(wrong, 0);
}

TEST_F(MultigridParts, InterpolatedGuessIsExactForALinearPotential) {
  build_gravity_mesh(3, 4, 3000, sphere_rule(0.5, 0.5, 0.5, 0.2));
  const Field linear = [](const double x[3]) { return 0.3 + 2.0 * x[0] - 1.5 * x[1] + 0.7 * x[2]; };
  const Field older = [](const double x[3]) { return 0.1 - 0.4 * x[0] + x[2]; };
  set_own_cells(phi, 3, linear);
  set_own_cells(phi_old, 3, older);
  make_virtual_fine_dp(phi, 3);
  make_virtual_fine_dp(phi_old, 3);
  struct Case {
    int icount;
    double dt, dt_prev;
    double extrapolated;  // weight of phi - phi_old
  };
  // The weight is dt / dt_prev, here 0.05 / 0.1 = 0.5 in the last case. It is 0 for icount 1 and
  // when there is no previous step to divide by.
  for (const Case& k : {Case{1, 0.1, 0.1, 0.0}, Case{2, 0.1, 0.0, 0.0}, Case{2, 0.1, 0.1, 1.0}, Case{2, 0.05, 0.1, 0.5}}) {
    SCOPED_TRACE(testing::Message() << "icount " << k.icount << " dt " << k.dt << " dt_prev " << k.dt_prev);
    level_dt(4) = k.dt;
    // The previous step belongs to level 3, whose two potentials are extrapolated, while the
    // current step is that of level 4.
    level_dt_prev(3) = k.dt_prev;
    make_initial_phi(4, k.icount);
    long wrong = 0, checked = 0;
    for_own_cells(4, [&](std::int32_t c, int, std::int32_t) {
      int l;
      double x[3];
      cell_geometry(c, l, x);
      // The level-3 potentials are linear, so their trilinear interpolation is exact; the
      // acceleration is cleared.
      const double want = linear(x) + k.extrapolated * (linear(x) - older(x));
      wrong += force(c, 1) != 0.0 || force(c, 2) != 0.0 || force(c, 3) != 0.0;
      wrong += std::abs(phi(c) - want) > 1e-13;
      ++checked;
    });
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(sum_all(checked), 0);
  }
}

TEST_F(MultigridParts, PointMassGuessAndBoundaryAcceleration) {
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "boundary kind " << kind);
    build_bounded_gravity_mesh(kind, 3, 20000);
    // The periodic guess is 0; with boundaries the softened point mass.
    multipole(1) = 2.0;
    // The centre of mass at a cell centre of level 3: box coordinates (5.5/8)^3.
    for (int d = 2; d <= 4; ++d) multipole(d) = 2.0 * 5.5 / 8.0;
    // The centre is multipole(2..4) over the mass: 1.375 / 2 = 0.6875 on each axis.
    make_multipole_phi(3);
    long at_centre = 0, wrong = 0;
    for_own_cells(3, [&](std::int32_t c, int, std::int32_t) {
      int l;
      double x[3];
      cell_geometry(c, l, x);
      // With boundary regions around it the box starts at 1 in these coordinates, hence the 1
      // taken off.
      const double r = std::hypot(x[0] - 1 - 5.5 / 8, x[1] - 1 - 5.5 / 8, x[2] - 1 - 5.5 / 8);
      // The distance is softened to one cell width, which gives -2 / 0.125 = -16 here. The nearest
      // other centres are already 0.125 away, so elsewhere the plain distance counts.
      if (r < 1e-12) {
        ++at_centre;
        wrong += std::abs(phi(c) - (-2.0 / 0.125)) > 1e-13;
      } else {
        wrong += std::abs(phi(c) + 2.0 / std::max(r, 0.125)) > 1e-13;
      }
    });
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(sum_all(at_centre), 1);
    // No mass: potential 0, in the box as in the boundary regions.
    multipole(1) = 0.0;
    make_multipole_phi(3);
    for (const CellValue& c : level_values(phi, 3)) EXPECT_EQ(c.v, 0.0);
    make_boundary_phi(3);
    for (int ib = 1; ib <= nboundary; ++ib)
      for (std::int32_t i = 1; i <= bnd_grids(ib, 3).ngrid; ++i) EXPECT_EQ(phi(cell_index(1, bnd_grids(ib, 3).igrid(i))), 0.0);

    // Acceleration of the boundary cells from the box cells beside them.
    gravity_force_ana_type = 1;
    // These values and the plain copies or sign changes of the other kinds involve no rounding, so
    // the comparison below can be exact.
    gravity_force_ana_params(1) = 0.25;
    gravity_force_ana_params(2) = -0.5;
    gravity_force_ana_params(3) = 0.75;
    // Own and ghost cells get the same formula, which makes an exchange unnecessary. The boundary
    // cells are left to make_boundary_force.
    for (int l = 1; l <= 3; ++l)
      for (int d = 1; d <= 3; ++d)
        for (int q = 1; q <= ncpu; ++q) {
          const Communicator& list = q == myid ? active(l) : reception(q, l);
          for (std::int32_t i = 1; i <= list.ngrid; ++i)
            for (int ind = 1; ind <= 8; ++ind) {
              const std::int32_t c = cell_index(ind, list.igrid(i));
              int lev;
              double x[3];
              cell_geometry(c, lev, x);
              // The factor d tells the components apart and the value varies along all three axes,
              // so a wrong component or reference cell shows up.
              force(c, d) = d * x[0] + 10.0 * x[1] - x[2] * x[2];
            }
        }
    make_boundary_force(3);
    long checked = 0;
    wrong = 0;
    for (int ib = 1; ib <= nboundary; ++ib) {
      // Faces 1 to 6 pair up by axis, the odd one on the low side: face 5 gives axis 3 and f_in =
      // 6, the direction from the boundary grid back to the box.
      const int face = bound_type(ib) % 10, axis = (face - 1) / 2 + 1;
      const int f_in = face % 2 == 1 ? face + 1 : face - 1;
      for (std::int32_t i = 1; i <= bnd_grids(ib, 3).ngrid; ++i) {
        const std::int32_t g = bnd_grids(ib, 3).igrid(i);
        const std::int32_t ref_grid = son(nbor(g, f_in));
        // Only grids beside the box: their reference cells are box cells.
        if (ref_grid == 0 || cpu_map(father(ref_grid)) == 0) continue;
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, g);
          // The reference cell: the mirror across the face, or the cell touching the face.
          const int bit = cell_bit(axis, ind);
          // Kind 0 flips the half along the axis: on axis 1, cell 1 refers to cell 2 and cell 2 to
          // cell 1. The other kinds take the half next to the face, the lower one for an odd face,
          // so cells 1 and 2 both refer to cell 1.
          const int ref_ind = kind == 0 ? ind + (bit ? -1 : 1) * (1 << (axis - 1))
                                        : ind + ((face % 2 == 1 ? 0 : 1) - bit) * (1 << (axis - 1));
          const std::int32_t ref = cell_index(ref_ind, ref_grid);
          for (int d = 1; d <= 3; ++d) {
            // Kind 2 takes the given constants, kind 0 reverses only the component normal to the
            // face, and kind 1 copies all three.
            const double want = kind == 2   ? gravity_force_ana_params(d)
                                : kind == 0 ? (d == axis ? -1.0 : 1.0) * force(ref, d)
                                            : force(ref, d);
            wrong += force(c, d) != want;
          }
          ++checked;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(sum_all(checked), 0);
    // Each kind builds its own mesh, so this one has to go first. After the last kind TearDown
    // calls the release once more.
    release_gravity_mesh();
  }
}

}  // namespace
}  // namespace orvane::test
