#include "sink/trim_clumps.hpp"

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/peak_communicator.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "sink/clump_cells.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane {

void trim_clumps() {
  // The lookups below may meet foreign peaks for the first time: the copy needs them listed.
  build_peak_communicator();
  copy_peak_positions_to_ghosts();
  const double radius = ir_cloud * dx_sink();
  const double r2 = radius * radius;
  for_each_clump_cell([r2](std::int32_t i, std::int32_t icell, int, const double x[3]) {
    double d2 = 0.0;
    for (int k = 1; k <= 3; ++k) {
      const double d = x[k - 1] - peak_position(i, k);
      d2 += d * d;
    }
    if (d2 > r2) flag2(icell) = 0;
  });
  for (int l = levelmin; l <= nlevelmax; ++l) make_virtual_fine_int(flag2, l);
}

}  // namespace orvane
