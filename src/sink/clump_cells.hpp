// The walk over the clump finder's test cells that the sink formation passes share: every cell
// that belongs to a clump, with its centre taken periodically about the clump's peak.
#pragma once

#include <cstdint>

#include "clump/clfind_commons.hpp"
#include "clump/clump_properties.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "sink/sink_geometry.hpp"

namespace orvane {

// visit(local peak, cell, level, centre) for every test cell whose flag2 names a clump, in
// test-cell order. Along a periodic axis the centre is moved by one box length towards the
// peak when it lies more than half a box from it, so that offsets from the peak stay small.
// peak_position must be current on the ghost copies.
template <typename Visit>
void for_each_clump_cell(Visit visit) {
  for_each_labelled_test_cell([&visit](std::int32_t i, std::int32_t icell, int level, double x[3]) {
    for (int d = 1; d <= 3; ++d) {
      if (!sink_axis_periodic(d)) continue;
      const double p = peak_position(i, d);
      if (x[d - 1] - p > 0.5 * boxlen) x[d - 1] -= boxlen;
      if (x[d - 1] - p < -0.5 * boxlen) x[d - 1] += boxlen;
    }
    visit(i, icell, level, x);
  });
}

// The peak positions of the owners copied to every ghost copy. Collective.
inline void copy_peak_positions_to_ghosts() {
  boundary_peak_columns_dp(peak_columns(peak_position));
}

}  // namespace orvane
