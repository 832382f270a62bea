// Refinement flags: the neighbour-counting kernels of the smoothing and authorisation passes.
#pragma once

#include "amr/nbors_utils.hpp"

namespace orvane {

// For the cells at position `ind` of the batch whose grids and neighbour grids are `igridn`:
// count_nbors sets flag2 := 1 where at least `threshold` face neighbours have flag1 set;
// count_nbors2 sets flag1 := 1 where at least `threshold` face neighbours have flag2 set.
void count_nbors(const GridNbors& igridn, int ind, int threshold, int ngrid);
void count_nbors2(const GridNbors& igridn, int ind, int threshold, int ngrid);

}  // namespace orvane
