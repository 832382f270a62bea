// Neighbour search: the geometry tables, and the look-ups on small meshes built by hand.
#include "amr/nbors_utils.hpp"

#include <gtest/gtest.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "common/mesh_fixture.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {
namespace {

// Checks the lookup tables first, then the searches that move from a cell or grid to its
// neighbours, and finally the creation and destruction of grids. The mesh is global state:
// base_mesh sets the sizes and calls init_amr, after which make_grid_coarse and make_grid_fine add
// grids. Each mesh test therefore begins by building its own mesh, and base_cell depends on the
// sizes set there. Expected indices are worked out from cell positions, with periodic wrapping,
// and 0 stands for a missing grid or cell.
TEST(AmrConstants, TablesOfTheNeighbourConventions) {
  // One row per cell, one column per direction in the order -x, +x, -y, +y, -z, +z. An entry of 0
  // keeps the neighbour in the same grid; otherwise it names the direction of the grid to enter.
  // Cell 1 leaves through 1, 3 and 5.
  const int grid_tab[8][6] = {{1, 0, 3, 0, 5, 0}, {0, 2, 3, 0, 5, 0}, {1, 0, 0, 4, 5, 0},
                              {0, 2, 0, 4, 5, 0}, {1, 0, 3, 0, 0, 6}, {0, 2, 3, 0, 0, 6},
                              {1, 0, 0, 4, 0, 6}, {0, 2, 0, 4, 0, 6}};
  // A grid has two cells along an axis, so a step either way lands on the same position: from cell
  // 1 along x it is cell 2, inside the grid or in the one beside it. Both sides are thus compared
  // with one row.
  const int cell_tab[3][8] = {{2, 1, 4, 3, 6, 5, 8, 7}, {3, 4, 1, 2, 7, 8, 5, 6}, {5, 6, 7, 8, 1, 2, 3, 4}};
  const int face_tab[3][8] = {{1, 2, 1, 2, 1, 2, 1, 2}, {3, 3, 4, 4, 3, 3, 4, 4}, {5, 5, 5, 5, 6, 6, 6, 6}};
  // Each string lists the 27 cells around one cell, x fastest, by which of eight grids holds them:
  // 1 plus 1, 2 and 4 for leaving the grid along x, y and z. The low corner seen from cell 1
  // leaves on all three axes, giving 8; the 14th entry, the cell itself, is 1.
  const char* cube_grid[8] = {
      "8 7 7 6 5 5 6 5 5 4 3 3 2 1 1 2 1 1 4 3 3 2 1 1 2 1 1", "7 7 8 5 5 6 5 5 6 3 3 4 1 1 2 1 1 2 3 3 4 1 1 2 1 1 2",
      "6 5 5 6 5 5 8 7 7 2 1 1 2 1 1 4 3 3 2 1 1 2 1 1 4 3 3", "5 5 6 5 5 6 7 7 8 1 1 2 1 1 2 3 3 4 1 1 2 1 1 2 3 3 4",
      "4 3 3 2 1 1 2 1 1 4 3 3 2 1 1 2 1 1 8 7 7 6 5 5 6 5 5", "3 3 4 1 1 2 1 1 2 3 3 4 1 1 2 1 1 2 7 7 8 5 5 6 5 5 6",
      "2 1 1 2 1 1 4 3 3 2 1 1 2 1 1 4 3 3 6 5 5 6 5 5 8 7 7", "1 1 2 1 1 2 3 3 4 1 1 2 1 1 2 3 3 4 5 5 6 5 5 6 7 7 8"};
  const char* cube_cell[8] = {
      "8 7 8 6 5 6 8 7 8 4 3 4 2 1 2 4 3 4 8 7 8 6 5 6 8 7 8", "7 8 7 5 6 5 7 8 7 3 4 3 1 2 1 3 4 3 7 8 7 5 6 5 7 8 7",
      "6 5 6 8 7 8 6 5 6 2 1 2 4 3 4 2 1 2 6 5 6 8 7 8 6 5 6", "5 6 5 7 8 7 5 6 5 1 2 1 3 4 3 1 2 1 5 6 5 7 8 7 5 6 5",
      "4 3 4 2 1 2 4 3 4 8 7 8 6 5 6 8 7 8 4 3 4 2 1 2 4 3 4", "3 4 3 1 2 1 3 4 3 7 8 7 5 6 5 7 8 7 3 4 3 1 2 1 3 4 3",
      "2 1 2 4 3 4 2 1 2 6 5 6 8 7 8 6 5 6 2 1 2 4 3 4 2 1 2", "1 2 1 3 4 3 1 2 1 5 6 5 7 8 7 5 6 5 1 2 1 3 4 3 1 2 1"};
  for (int ind = 1; ind <= 8; ++ind) {
    for (int d = 1; d <= 6; ++d) {
      EXPECT_EQ(nbor_code_tab_a(ind, d), grid_tab[ind - 1][d - 1]);
      // Direction d splits into axis and side: 1 becomes axis 1, side 1, and 6 becomes axis 3,
      // side 2.
      EXPECT_EQ(nbor_grid_tab((d + 1) / 2, 2 - d % 2, ind), grid_tab[ind - 1][d - 1]);
    }
    for (int axis = 1; axis <= 3; ++axis) {
      EXPECT_EQ(nbor_cell_tab(axis, 1, ind), cell_tab[axis - 1][ind - 1]);
      EXPECT_EQ(nbor_cell_tab(axis, 2, ind), cell_tab[axis - 1][ind - 1]);
      EXPECT_EQ(side_face_tab(axis, ind), face_tab[axis - 1][ind - 1]);
    }
    const char* g = cube_grid[ind - 1];
    const char* c = cube_cell[ind - 1];
    for (int m = 1; m <= 27; ++m) {
      EXPECT_EQ(cube27_grid_tab(m, ind), g[2 * (m - 1)] - '0') << ind << " " << m;
      EXPECT_EQ(cube27_cell_tab(m, ind), c[2 * (m - 1)] - '0') << ind << " " << m;
    }
  }
}

// A base mesh of n^3 cells spanning the box, on one process, with no grid yet.
void base_mesh(int n, int ngrid = 2000) {
  myid = 1;
  ncpu = 1;
  test::set_mesh_params(1, 4, ngrid);
  nx = ny = nz = n;
  coarse_imax = coarse_jmax = coarse_kmax = n - 1;
  init_amr();
}

// Indices start at 1 and run fastest in x: on a mesh of 3 cells a side, (0, 1, 2) gives 1 + 0 + 3
// + 18 = 22.
std::int32_t base_cell(int i, int j, int k) { return 1 + i + nx * j + nx * ny * k; }

TEST(NborsUtils, SingleBaseCell) {
  base_mesh(1);
  BatchVector<std::int32_t> cells;
  cells(1) = 1;
  Cube27 cube;
  get3cubefather(cells, cube, 1, 1);
  for (int m = 1; m <= 27; ++m) EXPECT_EQ(cube(1, m), 1);
  FatherNbors fathers;
  getnborfather(cells, fathers, 1, 1);
  for (int d = 0; d <= 6; ++d) EXPECT_EQ(fathers(1, d), 1);
  // A level-1 grid under it has cell 1 as every neighbour.
  make_grid_coarse(1, 0, false);
  for (int d = 1; d <= 6; ++d) EXPECT_EQ(nbor(son(1), d), 1);
}

TEST(NborsUtils, BaseMeshWrapsOnEveryAxis) {
  base_mesh(3);
  BatchVector<std::int32_t> cells;
  // This cell touches the low x and high z sides of the box, so one lookup covers wrapping in both
  // senses: -x goes to i = 2 and +z to k = 0.
  cells(1) = base_cell(0, 1, 2);
  FatherNbors f;
  getnborfather(cells, f, 1, 1);
  EXPECT_EQ(f(1, 1), base_cell(2, 1, 2));
  EXPECT_EQ(f(1, 2), base_cell(1, 1, 2));
  EXPECT_EQ(f(1, 6), base_cell(0, 1, 0));
  Cube27 cube;
  get3cubefather(cells, cube, 1, 1);
  EXPECT_EQ(cube(1, 1), base_cell(2, 0, 1));
  EXPECT_EQ(cube(1, 14), cells(1));
  EXPECT_EQ(cube(1, 27), base_cell(1, 2, 0));
  // Level-1 grid under base cell (0, 0, 0): its minus neighbours wrap.
  make_grid_coarse(1, 0, false);
  EXPECT_EQ(nbor(son(1), 1), base_cell(2, 0, 0));
  EXPECT_EQ(nbor(son(1), 3), base_cell(0, 2, 0));
  EXPECT_EQ(nbor(son(1), 5), base_cell(0, 0, 2));
  EXPECT_EQ(xg(son(1), 1), 0.5);
}

// Level-1 grids under every base cell of a 4^3 mesh except the one at (i, j, k).
void level1_grids_except(int i, int j, int k) {
  base_mesh(4);
  // The skipped base cell keeps no grid beneath it, which is what makes searches towards it return
  // 0.
  for (std::int32_t c = 1; c <= ncoarse; ++c)
    if (c != base_cell(i, j, k)) make_grid_coarse(c, 0, false);
}

TEST(NborsUtils, CubeWithAMissingFaceNeighbourGrid) {
  // Cell 2 (upper x half) of the grid under base cell (1,1,1); its +x neighbour grid is missing.
  level1_grids_except(2, 1, 1);
  const std::int32_t g = son(base_cell(1, 1, 1));
  BatchVector<std::int32_t> cells;
  cells(1) = cell_index(2, g);
  Cube27 cube;
  get3cubefather(cells, cube, 1, 2);
  int zeros = 0;
  for (int m = 1; m <= 27; ++m) {
    const int dx = (m - 1) % 3 - 1, dy = ((m - 1) / 3) % 3 - 1, dz = (m - 1) / 9 - 1;
    // Cell 2 is low in y and z, so steps of 0 or +1 there stay beside the missing grid, giving 2 x
    // 2 = 4 zeros. A step of -1 in y or z enters another grid, which exists.
    const bool in_grid2 = dx == 1 && dy >= 0 && dz >= 0;
    if (in_grid2) {
      EXPECT_EQ(cube(1, m), 0) << m;
      ++zeros;
    } else {
      EXPECT_GT(cube(1, m), 0) << m;
    }
  }
  EXPECT_EQ(zeros, 4);
  Cube8 grids;
  get3cubefather_grids(cells, grids, 1, 2);
  EXPECT_EQ(grids(1, 1), g);
  EXPECT_EQ(grids(1, 2), 0);
  EXPECT_EQ(grids(1, 4), son(base_cell(2, 0, 1)));  // reached through the -y neighbour
  // Cell 1 of the same grid finds its +x cells in its own grid.
  cells(1) = cell_index(1, g);
  get3cubefather(cells, cube, 1, 2);
  // Every third entry has an x offset of +1.
  for (int m = 3; m <= 27; m += 3) EXPECT_GT(cube(1, m), 0) << m;
}

TEST(NborsUtils, ChainThroughAMissingGrid) {
  // Cell 1 of the grid under (1,1,1): its -z grid is missing, so the grids of the block reached
  // through it are 0 although the grid below (0,0,0) exists.
  level1_grids_except(1, 1, 0);
  const std::int32_t g = son(base_cell(1, 1, 1));
  BatchVector<std::int32_t> cells;
  cells(1) = cell_index(1, g);
  Cube8 grids;
  get3cubefather_grids(cells, grids, 1, 2);
  // Only grid 5 is really absent. Grids 6 to 8 exist in the mesh but lie behind the failed z step.
  for (int k = 5; k <= 8; ++k) EXPECT_EQ(grids(1, k), 0) << k;
  EXPECT_EQ(grids(1, 4), son(base_cell(0, 0, 1)));
}

TEST(NborsUtils, CellsAndFathersBesideMissingGrids) {
  level1_grids_except(0, 1, 1);
  const std::int32_t g = son(base_cell(1, 1, 1));
  BatchVector<std::int32_t> grid;
  grid(1) = g;
  GridNbors igridn;
  getnborgrids(grid, igridn, 1);
  EXPECT_EQ(igridn(1, 0), g);
  EXPECT_EQ(igridn(1, 1), 0);
  EXPECT_EQ(igridn(1, 2), son(base_cell(2, 1, 1)));
  CellNbors cells;
  // The cell search works from the grid list just filled, so the 0 stored for direction 1 carries
  // over to the cell.
  getnborcells(igridn, 1, cells, 1);
  EXPECT_EQ(cells(1, 1), 0);
  EXPECT_EQ(cells(1, 2), cell_index(2, g));
  EXPECT_EQ(cells(1, 4), cell_index(3, g));
  EXPECT_EQ(cells(1, 6), cell_index(5, g));
  EXPECT_EQ(cells(1, 3), cell_index(3, son(base_cell(1, 0, 1))));
  // The coarser cell covers the missing neighbour.
  BatchVector<std::int32_t> c;
  c(1) = cell_index(1, g);
  FatherNbors f;
  getnborfather(c, f, 1, 2);
  EXPECT_EQ(f(1, 0), c(1));
  // Unlike getnborcells, this search falls back to the base cell where no finer cell exists, so it
  // gives no 0 here.
  EXPECT_EQ(f(1, 1), base_cell(0, 1, 1));
  EXPECT_EQ(f(1, 2), cell_index(2, g));
  // getnborgrids_check leaves an entry whose nbor is 0 as the caller left it.
  nbor(g, 3) = 0;
  igridn(1, 3) = 77;
  getnborgrids_check(grid, igridn, 1);
  EXPECT_EQ(igridn(1, 3), 77);
  getnborgrids(grid, igridn, 1);
  EXPECT_EQ(igridn(1, 3), 0);
}

TEST(NborsUtils, RowsBeyondTheBatchAreNotTouched) {
  // An i of -1 yields index 0, which the loop from 1 never meets, so all 64 base cells get a grid.
  level1_grids_except(-1, 0, 0);
  BatchVector<std::int32_t> grids;
  for (int i = 1; i <= 5; ++i) grids(i) = son(i);
  GridNbors igridn;
  for (int i = 1; i <= 32; ++i)
    for (int d = 0; d <= 6; ++d) igridn(i, d) = -9;
  getnborgrids(grids, igridn, 5);
  // A batch of zero must write nothing, row 1 onwards included; row 5 is checked at the end.
  getnborgrids(grids, igridn, 0);
  for (int i = 6; i <= 32; ++i)
    for (int d = 0; d <= 6; ++d) EXPECT_EQ(igridn(i, d), -9);
  EXPECT_EQ(igridn(5, 0), son(5));
}

TEST(GridLists, FreeSlotsAreAQueue) {
  base_mesh(2, 7);
  // Slots 1..4 in use, free list 5, 6, 7.
  for (std::int32_t c = 1; c <= 4; ++c) make_grid_coarse(c, 0, false);
  EXPECT_EQ(free_head, 5);
  make_grid_coarse(5, 0, false);
  make_grid_coarse(6, 0, false);
  EXPECT_EQ(son(5), 5);
  EXPECT_EQ(son(6), 6);
  EXPECT_EQ(free_head, 7);
  EXPECT_EQ(used_grids, 6);
  BatchVector<std::int32_t> cells;
  // Freeing 6 before 5 tells a queue from a stack: the free list becomes 7, 6, 5, whereas a stack
  // would put 5 at its head.
  cells(1) = 6;
  kill_grid(cells, 1, 1, 0, false);
  cells(1) = 5;
  kill_grid(cells, 1, 1, 0, false);
  EXPECT_EQ(free_head, 7);
  EXPECT_EQ(grid_next(7), 6);
  EXPECT_EQ(grid_next(6), 5);
  EXPECT_EQ(free_tail, 5);
  EXPECT_EQ(free_count, 3);
  EXPECT_EQ(used_grids, 6);  // not lowered by a destruction
  EXPECT_EQ(xg(5, 1), 0.0);
  EXPECT_EQ(father(6), 0);
  // The list of level 1 is linked around the destroyed grids.
  EXPECT_EQ(level_count(1, 1), 4);
  EXPECT_EQ(level_tail(1, 1), 4);
  EXPECT_EQ(grid_next(4), 0);
}

TEST(GridLists, NewGridCentreIsItsParentCellCentre) {
  base_mesh(1);
  make_grid_coarse(1, 0, false);
  BatchVector<std::int32_t> grid, cell;
  for (int ind = 1; ind <= 8; ++ind) {
    grid(1) = son(1);
    cell(1) = cell_index(ind, son(1));
    make_grid_fine(grid, cell, ind, 2, 1, 0, false);
  }
  const std::int32_t g2 = son(cell_index(8, son(1)));
  // The parent centre is 0.5 and its cells are 0.5 wide, so the upper cell is centred at 0.5 +
  // 0.25. One level down the offset halves, giving 0.875.
  EXPECT_EQ(xg(g2, 1), 0.75);
  EXPECT_EQ(xg(g2, 3), 0.75);
  grid(1) = g2;
  cell(1) = cell_index(8, g2);
  make_grid_fine(grid, cell, 8, 3, 1, 0, false);
  EXPECT_EQ(xg(son(cell(1)), 1), 0.875);
  EXPECT_EQ(level_count(1, 3), 1);
  EXPECT_TRUE(test::mesh_faults().empty());
}

}  // namespace
}  // namespace orvane
