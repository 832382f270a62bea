// Creation and destruction of grids, and the refinement drivers of the base level and of a fine
// level, which turn refinement flags into grids.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// One level-1 grid under base cell `ind_cell` (no child yet).
void make_grid_coarse(std::int32_t ind_cell, int ibound, bool boundary_region);
// `nn` grids of level `ilevel`, the i-th under cell ind_cell(i), which is cell `ind` of
// ind_grid(i).
void make_grid_fine(const BatchVector<std::int32_t>& ind_grid,
                    const BatchVector<std::int32_t>& ind_cell, int ind, int ilevel, int nn,
                    int ibound, bool boundary_region);
// Destroys the level-`ilevel` child grids of ind_cell(1..nn).
void kill_grid(const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn, int ibound,
               bool boundary_region);

void refine_coarse();
void refine_fine(int ilevel);
// Applies the current flags to every level, from the base level down.
void refine();

// Centres of cell `ind` of the grids ind_grid(1..n) of level `ilevel`, in user units, into
// x(1..n, 1..3).
void cell_centres(const BatchVector<std::int32_t>& ind_grid, int ind, int ilevel, int n,
                  FArray<double, 2>& x);

// Work arrays of `nvector` positions and values, one set per thread, allocated on first use.
FArray<double, 2>& batch_positions();
FArray<std::int32_t, 1>& batch_owners();
}  // namespace orvane
