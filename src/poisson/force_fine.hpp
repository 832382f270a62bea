// The acceleration of a level from its potential: a fourth-order centred difference, the parent
// potential interpolated where the level ends, an analytic field added or alone; with it the
// level's potential energy and its largest source density.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// force of every cell of the own grids of the level, then of its ghost and boundary grids;
// adds the level's potential energy (leaf cells) to epot_total and sets force_level_max(ilevel)
// to the largest |rho| of the level over all processes. icount (1 or 2) is the sub-step of the
// level step. Collective; nothing on a level without grids.
void force_fine(int ilevel, int icount);

// The sinks' pull on the gas of a level, added by force_fine after the gradient of the
// potential when the run has sinks: registered by the sinks with their table (null without).
inline void (*sink_force_step)(int ilevel) = nullptr;

// force(c, 1..3) = minus the fourth-order centred gradient of phi for the 8 cells of each grid
// ind_grid(1..ngrid) of level ilevel; a stencil point outside the level takes the interpolated
// potential of the parent level (above levelmin). Safe inside a parallel loop.
void gradient_phi(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel, int icount);

// phi, then each force component, of the level's ghost cells from their owners; with
// `boundary_force` also the force of the boundary grids (make_boundary_force). Collective.
void refresh_gravity_ghosts(int ilevel, bool boundary_force);

}  // namespace orvane
