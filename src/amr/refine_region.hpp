// The geometric refinement region of each level and the resolution cap of cosmological runs
// with cooling: the limits every refinement criterion respects.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

using BatchPositions = BatchArray<double, 3, 1>;  // (1:32, 1:3), user length units

// The length of a base cell in user units (boxlen over the base cells across the box).
double box_scale();

// Clears mark(i) of every row i = 1..ncell whose position x(i, 1..3) lies outside the level's
// refinement region; rows inside keep their mark. No region on the level: nothing changes.
void geometry_refine(const BatchPositions& x, BatchVector<std::int32_t>& mark, int ncell,
                     int ilevel);

// Whether a position (user units) lies strictly inside the refinement region of `ilevel`.
bool in_refine_region(double px, double py, double pz, int ilevel);

// Whether the resolution cap of cosmological runs with cooling keeps `ilevel` unrefined at the
// present expansion factor.
bool resolution_capped(int ilevel);

}  // namespace orvane
