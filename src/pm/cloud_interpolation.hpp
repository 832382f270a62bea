// Cloud-in-cell reading of cell fields at the particles of a batch, as the kick and the drift
// need it: the 8 cells of the level around each particle, or, where one of them is not refined,
// the 8 cells of the father level around it with father-level weights.
#pragma once

#include <cstdint>

#include "pm/cloud_geometry.hpp"
#include "support/batch_array.hpp"
#include "support/farray.hpp"

namespace orvane {

// Targets (always existing cells) and weights of the np particles ind_part(j), whose grid is
// ind_grid(ind_grid_part(j)). A particle outside the guard band of its father block (a block
// coordinate below 0.5, above 5.5 or not a number), or one whose father-level cloud would reach
// past the block, prints `message` and its block coordinates and stops the run.
void cic_read_targets(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                      const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
                      const char* message, CloudTargets<cic_targets>& t);

// ff(j, 1..3) = sum over the 8 targets, in order from 0, of field(cell, 1..3) times the weight.
void cic_read_force(const FArray<double, 2>& field, const CloudTargets<cic_targets>& t, int np,
                    BatchPositions& ff);

}  // namespace orvane
