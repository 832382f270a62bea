// Lengths, the gravitational constant and the periodic folding that every sink routine shares.
#pragma once

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane {

// Length of one base cell in code units.
inline double sink_coarse_cell() {
  return boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
}

// The finest sink cell, the unit of the merge, overlap and softening lengths.
inline double dx_sink() { return sink_coarse_cell() * std::ldexp(1.0, -nlevelmax_sink) / aexp; }

// Plummer softening of the gas-sink and sink-sink forces: sink_soft finest sink cells.
inline double sink_softening_length() { return sink_soft * dx_sink(); }

// G of the sink forces in code units (comoving in cosmological runs).
inline double sink_gravity_constant() {
  return cosmo ? 0.11936620745531729 * omega_m * aexp : 1.0;
}

// An axis is periodic for sinks when the base mesh has one cell along it; a separation along
// such an axis is folded once into [-boxlen/2, boxlen/2].
inline bool sink_axis_periodic(int d) { return (d == 1 ? nx : d == 2 ? ny : nz) == 1; }

// Without branches, so that the pair loops vectorise (random separations would defeat any
// branch prediction): the same arithmetic as the two tests.
inline double fold_periodic(double dist) {
  dist -= boxlen * static_cast<double>(dist > 0.5 * boxlen);
  return dist + boxlen * static_cast<double>(dist < -0.5 * boxlen);
}

inline double fold_separation(double dist, int d) {
  return sink_axis_periodic(d) ? fold_periodic(dist) : dist;
}

}  // namespace orvane
