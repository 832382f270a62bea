// Physical boundary regions: which cells of the box each boundary cell mirrors or continues, and
// the refinement flags and authorisation marks of the boundary cells.
#pragma once

#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"

namespace orvane {

// For region `ibound`: the face number (bound_type mod 10), the face direction towards the box
// (an index into nbor: 2 for face 1, 1 for face 2, 4 for 3, 3 for 4, 6 for 5, 5 for 6; 1 for any
// other face) and, for boundary cells 1..8, the cell of the reference grid each one copies
// (ref_cells[0..7]). Returns false, leaving ref_cells untouched, when bound_type names none of
// the 18 region codes (kind 0, 1, 2 in the tens digit, face 1..6 in the units digit).
bool set_boundary_references(int ibound, std::int32_t ref_cells[8], int& face, int& ref_nbor);

// The grids of a region's level list in layers along the face axis, the layer beside the box
// first: each grid's reference grid lies in the layer before its own (or in the box), so layers
// copied in this order carry the box values through a region of any thickness.
std::vector<std::vector<std::int32_t>> layers_from_box(const Communicator& list, int face,
                                                       int ilevel);

// Base cells of the boundary regions take the flags of the box cells they continue.
void make_boundary_coarse();
// Cells of the level's boundary grids take the flags of their reference cells.
void make_boundary_flag(int ilevel);
// Spreads the authorisation marks (flag2) of the box into the level's boundary grids, keeping a
// mark only where the cell beside it towards the box holds one.
void init_boundary_fine(int ilevel);

}  // namespace orvane
