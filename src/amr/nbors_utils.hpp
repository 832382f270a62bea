// Neighbour search in the oct tree of this process: face-neighbour grids and cells of a batch of
// grids, the face neighbours of cells across levels, and the 3x3x3 block of father-level cells
// around a cell. Pure look-ups in son and nbor; a neighbour that is not present is 0.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

using GridNbors = BatchArray<std::int32_t, 7, 0>;   // (1:32, 0:6)
using CellNbors = BatchArray<std::int32_t, 6, 1>;   // (1:32, 1:6)
using FatherNbors = BatchArray<std::int32_t, 7, 0>; // (1:32, 0:6)
using Cube27 = BatchArray<std::int32_t, 27, 1>;     // (1:32, 1:27)
using Cube8 = BatchArray<std::int32_t, 8, 1>;       // (1:32, 1:8)

// igridn(i, 0) = ind_grid(i); igridn(i, d) = the face-neighbour grid in direction d, 0 for none.
void getnborgrids(const BatchVector<std::int32_t>& ind_grid, GridNbors& igridn, int ngrid);
// The same, but column d >= 1 is written only where nbor(ind_grid(i), d) > 0.
void getnborgrids_check(const BatchVector<std::int32_t>& ind_grid, GridNbors& igridn, int ngrid);
// The six same-level face neighbours of the cells at position ind of the batch's grids.
void getnborcells(const GridNbors& igridn, int ind, CellNbors& ind_nbor, int ngrid);
// Each cell and its six face neighbours: the same-level neighbour, else the coarser cell
// covering it. `ilevel` is the level of the grids whose cells are given (1: base cells).
void getnborfather(const BatchVector<std::int32_t>& ind_cell, FatherNbors& ind_father, int ncell,
                   int ilevel);
// The 27 cells of the 3x3x3 block of the father level around each given cell.
void get3cubefather(const BatchVector<std::int32_t>& ind_cell_father, Cube27& nbors_father_cells,
                    int ncell, int ilevel);
// The 8 grids of the 2x2x2 grid block that holds that block (ilevel >= 2).
void get3cubefather_grids(const BatchVector<std::int32_t>& ind_cell_father,
                          Cube8& nbors_father_grids, int ncell, int ilevel);

}  // namespace orvane
