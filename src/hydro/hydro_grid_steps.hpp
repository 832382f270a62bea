// What the fluid state does when the mesh creates or destroys grids; init_hydro registers both
// with the mesh (amr/mesh_steps.hpp).
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// The fluid of the new grids ind_grid_son(1..nn), prolongated from their father cells
// ind_cell(1..nn) and the father's six neighbours. Nothing while the load balancer builds grids
// for their new owners or the initial mesh is built: the new cells receive their state from
// elsewhere then.
void hydro_new_grids(const BatchVector<std::int32_t>& ind_grid_son,
                     const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn);
// The fluid of the destroyed grids ind_grid(1..nn) set to zero.
void hydro_killed_grids(const BatchVector<std::int32_t>& ind_grid, int nn);

}  // namespace orvane
