// Shared state of the particles.
#pragma once

#include "support/random.hpp"

namespace orvane {

// Random states of star formation (with the stellar objects) and of the tracers, one per
// process; -1 in every digit marks a state that is not seeded yet (seeded on first use with
// `rans`).
inline RandomState localseed = {-1, -1, -1, -1};
inline RandomState tracer_seed = {-1, -1, -1, -1};

}  // namespace orvane
