// Direct gravity of the direct-force sinks: with the cells of every level and between each
// other, with the same Plummer softening.
#pragma once

namespace orvane {

// Adds the pull of the direct-force sinks to `force` of every cell of level ilevel and gives
// each such sink the pull of the level's leaf cells (sink_force_level); also the densest sink
// seen from the level (sink_density_level). Collective.
void f_gas_sink(int ilevel);

// Adds the pull of the other direct-force sinks to sink_force_total of every live direct-force
// sink (kept in sink_sink_acc). No communication.
void f_sink_sink();

}  // namespace orvane
