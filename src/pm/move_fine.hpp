// The drift of the particles of a level over its new time step: the opening half kick with the
// acceleration interpolated from the mesh, then a full step at the kicked velocity; gas tracers
// move with the interpolated gas velocity. Positions are not wrapped into the periodic box and
// particles stay in their grids' lists: the particle tree does both.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// Drifts the particles of the level's own grids (without the tracers when MC_tracer is set).
void move_fine(int ilevel);
// With MC_tracer: the Monte-Carlo move of the tracers after the drift; registered by the
// tracers with their grid hooks (null without).
inline void (*tracer_move_step)(int ilevel) = nullptr;

// The drift of a run with static_dm or static_stars: only the families that are not frozen.
void move_fine_static(int ilevel);

// With sinks: the sink of a cloud particle, and the velocity (component d) that sink s has
// for the clouds of a level; registered by the sinks with their table (null without).
inline int (*cloud_sink_step)(std::int32_t ipart) = nullptr;
inline double (*cloud_velocity_step)(int s, int d, int ilevel) = nullptr;

// Drifts the batch over level_dt(ilevel) (particle ind_part(j) in grid
// ind_grid(ind_grid_part(j))). With `static`, positions stay and vp takes the interpolated field.
void move1(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
           const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel);

}  // namespace orvane
