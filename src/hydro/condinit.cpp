// Analytic initial conditions of the fluid: the recipe chosen by condinit_kind gives the
// primitive state of a batch of cells (region_condinit.cpp), which condinit turns into
// conservative variables. The problem set-up of a build replaces this file with its own.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void condinit(const CellPositions& x, CellStates& u, double dx, int nn) {
  // Threads fill the cells of a level together: the first call is told apart atomically.
  static std::atomic<bool> first_call{true};
  const bool first = first_call.exchange(false);
  CellStates q;
  if (same_text(condinit_kind, "merger")) {
    std::printf(" Error: condinit_kind='merger' asks for the two-disc merger set-up, which this "
                "version does not have yet\n");
    std::fflush(stdout);
    clean_stop();
  } else if (same_text(condinit_kind, "ana_disk_potential")) {
    ana_disk_potential_condinit(x, q, dx, nn);
  } else {
    if (!same_text(condinit_kind, "region") && first && myid == 1)
      std::printf(" [condinit] Void or invalid condinit_kind, using default IC\n");
    region_condinit(x, q, dx, nn);
  }
  primitive_to_conservative(q, u, nn);
}

}  // namespace orvane
