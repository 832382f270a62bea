// The closing half kick of the particles of a level: their velocities brought up to the level's
// time with the acceleration the gravity solver has just computed, interpolated from `force` by
// cloud-in-cell, over the half step each particle was last drifted with.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// Kicks every particle of the level's own grids but the tracers, whose levelp becomes ilevel.
void synchro_fine(int ilevel);

// With sinks: their clouds' pull summed and the clouds given their sinks' velocity, before
// the kick; registered by the sinks with their table (null without).
inline void (*sink_cloud_force_step)(int ilevel) = nullptr;

// The kick of a run with static_dm or static_stars: only the families that are not frozen.
void synchro_fine_static(int ilevel);

// Kicks the batch: particle ind_part(j) lies in grid ind_grid(ind_grid_part(j)). The step is
// level_dt(levelp) when the particle was last kicked at this level or a finer one, else
// level_dt_prev(levelp) (its level has started a new step since); levelp becomes ilevel. With
// `static`, vp takes the acceleration itself.
void sync(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
          const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel);

}  // namespace orvane
