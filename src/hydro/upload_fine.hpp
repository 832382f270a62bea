// Restriction of the fluid state: every refined cell of a level takes the average of its eight
// children on the next finer level.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// Restricts the refined cells of this process's own grids of `ilevel` from ilevel+1 (uold, and
// the feedback momentum and equilibrium arrays under their switches). No MPI call: callers run
// the forward exchange of uold on the level afterwards.
void upload_fine(int ilevel);

// Writes cells ind_cell(1..n), each with a child grid, from their children.
void upl(const BatchVector<std::int32_t>& ind_cell, int n);

}  // namespace orvane
