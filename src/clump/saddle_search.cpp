#include "clump/saddle_search.hpp"

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_search.hpp"
#include "clump/peak_table.hpp"

namespace orvane {

void saddlecheck(const CellDensity& xx, std::int32_t cell, const LookupCells& probe_cell,
                 std::int32_t own_id, const bool* accepted, int nprobe) {
  if (own_id == 0) return;
  for (int p = 1; p <= nprobe; ++p) {
    if (!accepted[p - 1]) continue;
    const std::int32_t other = flag2(probe_cell(p));
    if (other == 0 || other == own_id) continue;
    const double s = (xx(cell) + xx(probe_cell(p))) * 0.5;
    const std::int32_t i = get_local_peak_id(own_id), j = get_local_peak_id(other);
    if (s > get_value(i, j, peak_saddle_mat)) set_value(i, j, s, peak_saddle_mat);
    if (s > get_value(j, i, peak_saddle_mat)) set_value(j, i, s, peak_saddle_mat);
  }
}

void saddlepoint_search(const CellDensity& xx) {
  for_each_test_cell_batch([&](const BatchVector<std::int32_t>& cells,
                               const BatchVector<std::int32_t>&, int n, int level) {
    BatchVector<std::int32_t> scratch;
    std::int32_t unused = 0;
    neighborsearch(xx, cells, scratch, n, unused, level, 4);
  });
}

}  // namespace orvane
