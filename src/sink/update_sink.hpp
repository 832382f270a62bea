// Motion and merging of the sinks, the same work on every process in slot order.
#pragma once

#include <cstdint>

namespace orvane {

// Merges pairs of sinks closer than two finest sink cells and rebuilds msink_overlap (step 1 of
// update_sink).
void merge_sinks();

// Hands the stellar objects hosted by sink `from` to sink `to` when two sinks merge: registered
// by the stellar objects with their table (null without).
inline void (*stellar_host_step)(std::int32_t from, std::int32_t to) = nullptr;

// Advances the sinks by one time step of level ilevel: merging, the acceleration from the
// sink-sink sum and the per-level forces, kick, drift and the optional potential descent.
// Called where the time advances, on the finest level that holds grids.
void update_sink(int ilevel);

// After a step of level ilevel > levelmin: the velocity of the sinks as the coarser level's
// clouds see it (the one of this level, or the time-weighted mean of its two sub-steps).
void carry_sink_velocities(int ilevel, int icount);

}  // namespace orvane
