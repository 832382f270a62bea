// A synthetic peak table: the per-process peak counts, the driver's arrays and test cells whose
// flag2 names the peaks they belong to, then the table allocated as the clump finder does.
#pragma once

#include <algorithm>
#include <vector>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_table.hpp"

namespace orvane::test {

// Process `me` of the processes holding `counts` peaks; the table sized by the driver's rule
// unless `capacity` is given; test cells 1..n of the cells whose flag2 is `flags`.
inline void make_table(int me, const std::vector<int>& counts, const std::vector<int>& flags = {},
                int capacity = 0) {
  myid = me;
  ncpu = static_cast<int>(counts.size());
  peak_count_per_cpu.allocate1({ncpu}, "peak_count_per_cpu", 0);
  first_peak_id_per_cpu.allocate1({ncpu}, "first_peak_id_per_cpu", 0);
  global_peak_count = 0;
  int largest = 0;
  for (int p = 1; p <= ncpu; ++p) {
    first_peak_id_per_cpu(p) = global_peak_count;
    peak_count_per_cpu(p) = counts[static_cast<std::size_t>(p - 1)];
    global_peak_count += peak_count_per_cpu(p);
    largest = std::max(largest, peak_count_per_cpu(p));
  }
  npeaks = peak_count_per_cpu(me);
  npeaks_max = capacity > 0 ? capacity : std::max(1000, 4 * largest);
  peak_density.allocate1({npeaks_max}, "peak_density", 0.0);
  peak_cell.allocate1({npeaks_max}, "peak_cell", 0);
  peak_level.allocate1({npeaks_max}, "peak_level", 0);
  test_cell_count = static_cast<int>(flags.size());
  test_cell_index.allocate1({std::max(test_cell_count, 1)}, "test_cell_index", 0);
  flag2.allocate({0}, {2 * test_cell_count + 1}, "flag2", 0);
  for (int t = 1; t <= test_cell_count; ++t) {
    test_cell_index(t) = 2 * t;  // the test cells are every second cell
    flag2(2 * t) = flags[static_cast<std::size_t>(t - 1)];
  }
  allocate_peak_patch_arrays();
}

}  // namespace orvane::test
