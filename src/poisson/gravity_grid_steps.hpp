// What the gravity state does when the mesh creates or destroys grids; init_poisson registers
// both with the mesh (amr/mesh_steps.hpp).
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// The 8 cells of each new grid ind_grid_son(i) take phi, phi_old and force of their father cell
// ind_cell(i). Nothing while the initial mesh is built or the load balancer builds grids for
// their new owners: those cells start at zero and receive their values from elsewhere.
void gravity_new_grids(const BatchVector<std::int32_t>& ind_grid_son,
                       const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn);
// rho, phi, phi_old and force of the destroyed grids ind_grid(1..nn) set to zero.
void gravity_killed_grids(const BatchVector<std::int32_t>& ind_grid, int nn);

}  // namespace orvane
