// The tracer utilities on hand-made tables: the periodic correction of a displacement (half the
// period kept, just above it shifted, on every axis by that axis's period, a NaN shifted down),
// the relative level of a face neighbour, the cells on each face of a grid, and the countdown of
// the hold counters of the tracers (star tracers too) of the own grids only.
#include "tracer/tracer_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/init_part.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {
namespace {

// A base mesh of 4 x 2 x 2 cells of a box of side 8 (one base cell is 2 long, so the periods
// are 8, 4 and 4).
void set_box() {
  boxlen = 8.0;
  coarse_imin = coarse_jmin = coarse_kmin = 0;
  coarse_imax = 3;
  coarse_jmax = coarse_kmax = 1;
  skip_loc_unset = true;
  initialize_skip_loc();
}

TEST(SafeMove, ShiftsByTheAxisPeriodBeyondHalfOfIt) {
  set_box();
  EXPECT_EQ(box_scale, 2.0);
  struct Case {
    double moved[3], old[3], want[3];
  } cases[] = {
      {{4.0, 2.0, 2.0}, {0.0, 0.0, 0.0}, {4.0, 2.0, 2.0}},           // exactly half: kept
      {{4.5, 2.5, 2.5}, {0.0, 0.0, 0.0}, {-3.5, -1.5, -1.5}},        // just above: shifted down
      {{0.25, 0.25, 0.25}, {7.75, 3.75, 3.75}, {8.25, 4.25, 4.25}},  // across the upper edge
      {{7.0, 3.0, 1.0}, {6.0, 2.0, 2.0}, {7.0, 3.0, 1.0}},           // a short move
  };
  for (const auto& c : cases) {
    double x[3] = {c.moved[0], c.moved[1], c.moved[2]};
    safe_move(x, c.old);
    for (int d = 0; d < 3; ++d) EXPECT_EQ(x[d], c.want[d]) << d;
  }
  double x[3] = {std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0};
  const double old[3] = {1.0, 1.0, 1.0};
  safe_move(x, old);
  EXPECT_TRUE(std::isnan(x[0]));
  EXPECT_EQ(x[1], 1.0);
}

TEST(RelativeLevel, RefinedSameOrCoarser) {
  ncoarse = 1;
  ngridmax = 10;
  son.allocate({0}, {ncoarse + 8 * ngridmax}, "son", 0);
  auto cell = [](int ind, int g) { return cell_index(ind, g); };
  son(cell(2, 4)) = 7;  // a refined neighbour
  // Own grid 3; same-level grid 4 across face 2, none across face 1.
  const std::int32_t grids[7] = {3, 0, 4, 0, 0, 0, 0};
  const std::int32_t cells[7] = {cell(1, 3), cell(8, 5), cell(2, 4), cell(3, 3),
                                 cell(5, 6), cell(1, 1), 1};
  EXPECT_EQ(relative_level(grids, cells, 1), -1);  // a cell of another grid, not the face's
  EXPECT_EQ(relative_level(grids, cells, 2), 1);   // refined, whatever its grid
  EXPECT_EQ(relative_level(grids, cells, 3), 0);   // inside the own grid
  EXPECT_EQ(relative_level(grids, cells, 4), -1);
  EXPECT_EQ(relative_level(grids, cells, 6), -1);  // an unrefined base cell
  son(1) = 2;
  EXPECT_EQ(relative_level(grids, cells, 6), 1);  // a refined base cell
  const std::int32_t same[7] = {3, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(relative_level(same, cells, 5), 0);  // the same-level grid across face 5
}

TEST(CellsOnFace, EachFaceHasItsFourCells) {
  const int table[6][4] = {{1, 3, 5, 7}, {2, 4, 6, 8}, {1, 2, 5, 6},
                           {3, 4, 7, 8}, {1, 2, 3, 4}, {5, 6, 7, 8}};
  for (int f = 1; f <= 6; ++f)
    for (int m = 0; m < 4; ++m) {
      EXPECT_EQ(get_cells_on_face(f)[m], table[f - 1][m]);
      // The cell touches the face: its bit along the face's axis is the face's side.
      const int axis = (f + 1) / 2, side = (f + 1) % 2;
      EXPECT_EQ(((table[f - 1][m] - 1) >> (axis - 1)) & 1, side);
    }
}

TEST(MoveFlagCountdown, TracersOfOwnGridsDownToZero) {
  myid = 1;
  ncpu = 2;
  nlevelmax = 3;
  ngridmax = 4;
  npartmax = 8;
  MC_tracer = true;
  deallocate_pm();
  allocate_particle_store();
  level_head.allocate1({2, 3}, "level_head", 0);
  level_count.allocate1({2, 3}, "level_count", 0);
  grid_next.allocate1({ngridmax}, "grid_next", 0);
  // Own grids 1 -> 2 on level 3; grid 3 a ghost of process 2.
  level_head(1, 3) = 1;
  level_count(1, 3) = 2;
  grid_next(1) = 2;
  level_head(2, 3) = 3;
  level_count(2, 3) = 1;
  const std::int8_t family[6] = {FAM_TRACER_GAS, FAM_TRACER_STAR,  FAM_DM,
                                 FAM_TRACER_GAS, FAM_TRACER_CLOUD, FAM_TRACER_GAS};
  const int grid_of[6] = {1, 1, 2, 2, 2, 3};
  const int flag[6] = {2, 1, 5, 0, 3, 4};
  for (int p = 1; p <= 6; ++p) {
    typep(p) = part_t{family[p - 1], 0};
    move_flag(p) = flag[p - 1];
    const int g = grid_of[p - 1];
    if (grid_part_count(g) == 0)
      grid_part_head(g) = p;
    else
      nextp(grid_part_tail(g)) = p;
    grid_part_tail(g) = p;
    ++grid_part_count(g);
  }
  reset_tracer_move_flag(3);
  const int want[6] = {1, 0, 5, 0, 2, 4};  // dark matter and the ghost grid's tracer untouched
  for (int p = 1; p <= 6; ++p) EXPECT_EQ(move_flag(p), want[p - 1]) << p;
  MC_tracer = false;
  deallocate_pm();
}

}  // namespace
}  // namespace orvane
