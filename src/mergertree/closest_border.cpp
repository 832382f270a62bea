/*
 * Finds, for each sub-clump still being iterated, the smallest squared distance from its peak to a
 * border with another clump. get_closest_border resets those slots and sends their test cells in
 * batches to unbinding_neighborsearch, which places the probe points around each cell; bordercheck
 * then lowers the slot's minimum. The minima of the processes are combined last. No square root is
 * taken, so closest_border must be compared with squared distances.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_region.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_properties.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_search.hpp"
#include "mergertree/unbinding.hpp"

namespace orvane {

void get_closest_border() {
  if (verbose) std::printf(" Entered get_closest_border\n");
  // Searched in this pass: a sub-clump still iterating that has particles somewhere.
  std::vector<char> searched(static_cast<std::size_t>(hfree), 0);
  auto is_searched = [&searched](std::int32_t s) {
    return s < static_cast<std::int32_t>(searched.size()) && searched[static_cast<std::size_t>(s)];
  };
  for (std::int32_t s = 1; s < hfree; ++s)
    if (!is_halo(s) && clump_to_iterate(s) && cmp_distances(s, nmassbins) > 0.0) {
      searched[static_cast<std::size_t>(s)] = 1;
      // A sub-clump that meets no other clump keeps this huge value.
      closest_border(s) = std::numeric_limits<double>::max();
    }

  // Batches of up to nvector test cells of one level, in stored order.
  BatchVector<std::int32_t> batch;
  int n = 0, batch_level = 0;
  for (std::int32_t i = 1; i <= test_cell_count; ++i) {
    const std::int32_t cell = test_cell_index(i);
    // Zero is tested first, so that no slot is looked up for a cell outside every clump.
    if (flag2(cell) == 0 || !is_searched(unbinding_slot(flag2(cell)))) continue;
    // A batch holds one level only, because the stencil and dx are computed once per call from
    // ilevel.
    if (n > 0 && test_cell_level(i) != batch_level) {
      unbinding_neighborsearch(batch, n, batch_level);
      n = 0;
    }
    batch_level = test_cell_level(i);
    batch(++n) = cell;
    if (n == nvector) {
      unbinding_neighborsearch(batch, n, batch_level);
      n = 0;
    }
  }
  if (n > 0) unbinding_neighborsearch(batch, n, batch_level);

  build_peak_communicator();
  virtual_peak_dp(closest_border, "min");
  boundary_peak_dp(closest_border);
}

void unbinding_neighborsearch(const BatchVector<std::int32_t>& cells, int n, int ilevel) {
  ResolvedStencil resolved;
  resolve_stencil(cells, n, ilevel, resolved);
  const NeighbourStencil stencil = neighbour_stencil(ilevel);
  const double dx = std::ldexp(1.0, -ilevel) * box_scale();
  for (int i = 1; i <= n; ++i) {
    double centre[3];
    clump_cell_position(cells(i), ilevel, centre);
    LookupPositions probes;
    for (int p = 1; p <= stencil.nprobe; ++p)
      for (int a = 1; a <= 3; ++a) probes(p, a) = centre[a - 1] + stencil.offset[p - 1][a - 1] * dx;
    bordercheck(centre, flag2(cells(i)), probes, resolved.cell[i - 1], resolved.accepted[i - 1],
                stencil.nprobe);
  }
}

void bordercheck(const double centre[3], std::int32_t id, const LookupPositions& probes,
                 const LookupCells& probe_cells, bool* ok, int m) {
  for (int j = 1; j <= m; ++j) {
    const std::int32_t other = flag2(probe_cells(j));
    // Only accepted probes lying in a different clump stay set; the caller's array is overwritten.
    ok[j - 1] = ok[j - 1] && id != 0 && other != 0 && other != id;
  }
  if (id == 0) return;
  const std::int32_t s = unbinding_slot(id);
  for (int j = 1; j <= m; ++j) {
    if (!ok[j - 1]) continue;
    double r2 = 0.0;
    for (int a = 1; a <= 3; ++a) {
      // The border point is midway between cell centre and probe: 0.4375 and 0.5625 give 0.5.
      double b = 0.5 * (centre[a - 1] + probes(j, a));
      // Moves the border point to the peak's side of a periodic box. With boxlen 1, peak 0.95,
      // centre 0.03 and probe 0.05, d is -0.9, so b goes from 0.04 to 1.04, 0.09 from the peak.
      if (unbind_periodic) {
        const double d = probes(j, a) - peak_position(s, a);
        if (d < -0.5 * boxlen) b += boxlen;
        if (d > 0.5 * boxlen) b -= boxlen;
      }
      const double d = b - peak_position(s, a);
      r2 += d * d;
    }
    closest_border(s) = std::min(closest_border(s), r2);
  }
}

}  // namespace orvane
