/*
 * Finds neighbours by following nbor from a grid to the father-level cell across a face, and son
 * from that cell to the grid inside it. Cell numbers are built from a position in the grid and a
 * grid slot, and taken apart again the same way. Base cells have no grid, so the functions that
 * take cells treat level 1 separately. There they use index arithmetic on the periodic base mesh,
 * or report no grids at all.
 */
#include "amr/nbors_utils.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"

namespace orvane {

// Face-neighbour grid across direction d of the father cell's neighbour, 0 when absent.
static inline std::int32_t nbor_grid(std::int32_t igrid, int d) {
  // The test must come before the look-up because son has no entry 0. An unrefined neighbour cell
  // also gives 0, through son itself.
  const std::int32_t c = nbor(igrid, d);
  return c > 0 ? son(c) : 0;
}

void getnborgrids(const BatchVector<std::int32_t>& ind_grid, GridNbors& igridn, int ngrid) {
  for (int i = 1; i <= ngrid; ++i) igridn(i, 0) = ind_grid(i);
  for (int d = 1; d <= twondim; ++d)
    for (int i = 1; i <= ngrid; ++i) igridn(i, d) = nbor_grid(ind_grid(i), d);
}

// Entries without a neighbour cell keep what the caller left in them, so igridn must hold
// meaningful values before the call.
void getnborgrids_check(const BatchVector<std::int32_t>& ind_grid, GridNbors& igridn, int ngrid) {
  for (int i = 1; i <= ngrid; ++i) igridn(i, 0) = ind_grid(i);
  for (int d = 1; d <= twondim; ++d)
    for (int i = 1; i <= ngrid; ++i)
      if (nbor(ind_grid(i), d) > 0) igridn(i, d) = son(nbor(ind_grid(i), d));
}

// Column 0 of igridn must hold the grids themselves, since a neighbour inside the same grid is
// looked up there. The result is cleared first because only neighbours that exist are written
// afterwards.
void getnborcells(const GridNbors& igridn, int ind, CellNbors& ind_nbor, int ngrid) {
  for (int d = 1; d <= twondim; ++d)
    for (int i = 1; i <= ngrid; ++i) ind_nbor(i, d) = 0;
  for (int axis = 1; axis <= 3; ++axis)
    for (int side = 1; side <= 2; ++side) {
      const int d = 2 * (axis - 1) + side;
      const int g = nbor_grid_tab(axis, side, ind);
      // Cells are stored by position, ngridmax at a time. With ncoarse = 1 and ngridmax = 100, the
      // cell at position 3 of grid 7 is 1 + 2 * 100 + 7 = 208.
      const std::int32_t base = ncoarse + (nbor_cell_tab(axis, side, ind) - 1) * ngridmax;
      for (int i = 1; i <= ngrid; ++i)
        if (igridn(i, g) > 0) ind_nbor(i, d) = base + igridn(i, g);
    }
}

// 0-based coordinates of a base cell.
static inline void base_coordinates(std::int32_t c, int& ix, int& iy, int& iz) {
  // Cell numbers start at 1, hence the c - 1. For nx = ny = 3, cell 14 gives iz = 13 / 9 = 1 and
  // remainder 4, so iy = 1 and ix = 1.
  iz = (c - 1) / (nx * ny);
  const int r = (c - 1) % (nx * ny);
  iy = r / nx;
  ix = r % nx;
}

// Corrects by one period only, which is enough for the steps of one cell made here.
static inline int wrap(int q, int n) { return q < 0 ? q + n : (q >= n ? q - n : q); }

void getnborfather(const BatchVector<std::int32_t>& ind_cell, FatherNbors& ind_father, int ncell,
                   int ilevel) {
  if (ilevel == 1) {
    const int size[3] = {nx, ny, nz};
    const int stride[3] = {1, nx, nx * ny};
    for (int i = 1; i <= ncell; ++i) {
      const std::int32_t c = ind_cell(i);
      int q[3];
      base_coordinates(c, q[0], q[1], q[2]);
      ind_father(i, 0) = c;
      for (int a = 0; a < 3; ++a) {
        const int n = size[a], st = stride[a];
        // A cell on the edge wraps to the far side: with nx = 3, the left neighbour of cell 1 is 1
        // + 2 * 1 = 3. For n = 1 the cell is its own neighbour.
        ind_father(i, 2 * a + 1) = q[a] > 0 ? c - st : c + (n - 1) * st;
        ind_father(i, 2 * a + 2) = q[a] < n - 1 ? c + st : c - (n - 1) * st;
      }
    }
    return;
  }
  for (int i = 1; i <= ncell; ++i) {
    const std::int32_t c = ind_cell(i);
    // Inverts the cell numbering: with ncoarse = 1 and ngridmax = 100, cell 208 gives position 206
    // / 100 + 1 = 3 and grid 7. The extra - 1 keeps the last slot, cell 101, at position 1.
    const int ind = (c - ncoarse - 1) / ngridmax + 1;
    const std::int32_t igrid = c - ncoarse - (ind - 1) * ngridmax;
    ind_father(i, 0) = c;
    for (int axis = 1; axis <= 3; ++axis)
      for (int side = 1; side <= 2; ++side) {
        const int d = 2 * (axis - 1) + side;
        const int g = nbor_grid_tab(axis, side, ind);
        const std::int32_t grid = g == 0 ? igrid : nbor_grid(igrid, g);
        // Without a grid on the other side, the neighbour is the father-level cell across that
        // face, which can itself be 0.
        ind_father(i, d) = grid > 0 ? ncoarse + (nbor_cell_tab(axis, side, ind) - 1) * ngridmax + grid
                                    : nbor(igrid, d);
      }
  }
}

// The 2x2x2 block of grids around father-level cell c, reached by chains of face steps z, then y,
// then x: block[k] is grid k of the block (k = 1..8, as the block tables number them). Returns
// the cell's position in its grid.
static inline int father_grid_block(std::int32_t c, std::int32_t block[9]) {
  // The cell must belong to a grid, so both callers deal with ilevel 1 before they get here.
  const int ind = (c - ncoarse - 1) / ngridmax + 1;
  const std::int32_t igrid = c - ncoarse - (ind - 1) * ngridmax;
  // A missing grid stays 0 through all later steps of its chain. If the y step fails, grids 3 and
  // 4 of the block are both 0, because 4 is reached only through 3.
  auto step = [](std::int32_t g, int face) {
    return g > 0 && nbor(g, face) > 0 ? son(nbor(g, face)) : 0;
  };
  const std::int32_t z[2] = {igrid, step(igrid, side_face_tab(3, ind))};
  for (int gz = 0; gz < 2; ++gz) {
    const std::int32_t y[2] = {z[gz], step(z[gz], side_face_tab(2, ind))};
    for (int gy = 0; gy < 2; ++gy) {
      block[1 + 2 * gy + 4 * gz] = y[gy];
      block[2 + 2 * gy + 4 * gz] = step(y[gy], side_face_tab(1, ind));
    }
  }
  return ind;
}

void get3cubefather(const BatchVector<std::int32_t>& ind_cell_father, Cube27& nbors_father_cells,
                    int ncell, int ilevel) {
  if (ilevel == 1) {
    for (int i = 1; i <= ncell; ++i) {
      int ix, iy, iz;
      base_coordinates(ind_cell_father(i), ix, iy, iz);
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Numbers the block from 1 with x fastest: the corner (-1, -1, -1) is 1, the cell
            // itself is 1 + 1 + 3 + 9 = 14 and the corner (1, 1, 1) is 27.
            const int m = 1 + (dx + 1) + 3 * (dy + 1) + 9 * (dz + 1);
            nbors_father_cells(i, m) =
                1 + wrap(ix + dx, nx) + nx * wrap(iy + dy, ny) + nx * ny * wrap(iz + dz, nz);
          }
    }
    return;
  }
  // Slot of cell k of a grid, less the grid: ncoarse + (k - 1) * ngridmax, once per batch.
  std::int32_t cell_base[9];
  for (int k = 1; k <= 8; ++k) cell_base[k] = ncoarse + (k - 1) * ngridmax;
  for (int i = 1; i <= ncell; ++i) {
    std::int32_t block[9];
    const int ind = father_grid_block(ind_cell_father(i), block);
    const int* grid_row = cube27_tables.grid[ind - 1];
    const int* cell_row = cube27_tables.cell[ind - 1];
    for (int m = 1; m <= 27; ++m) {
      // The two table rows, chosen by the cell's position, name the grid of the block and the cell
      // inside it for each of the 27 places.
      const std::int32_t g = block[grid_row[m - 1]];
      nbors_father_cells(i, m) = g >= 1 ? cell_base[cell_row[m - 1]] + g : 0;
    }
  }
}

void get3cubefather_grids(const BatchVector<std::int32_t>& ind_cell_father,
                          Cube8& nbors_father_grids, int ncell, int ilevel) {
  if (ilevel == 1) {
    // Base cells have no grid slots: the block holds no grid.
    for (int k = 1; k <= 8; ++k)
      for (int i = 1; i <= ncell; ++i) nbors_father_grids(i, k) = 0;
    return;
  }
  for (int i = 1; i <= ncell; ++i) {
    std::int32_t block[9];
    father_grid_block(ind_cell_father(i), block);
    for (int k = 1; k <= 8; ++k) nbors_father_grids(i, k) = block[k];
  }
}

}  // namespace orvane
