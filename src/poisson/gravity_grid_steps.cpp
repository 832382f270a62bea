/*
 * Keeps the per-cell gravity arrays in step with the mesh: new grids copy their father cell's
 * values, destroyed grids have theirs cleared.
 */
#include "poisson/gravity_grid_steps.hpp"

#include "amr/amr_commons.hpp"
#include "amr/mesh_steps.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane {

void gravity_new_grids(const BatchVector<std::int32_t>& ind_grid_son,
                       const BatchVector<std::int32_t>& ind_cell, int /*ilevel*/, int nn) {
  if (new_cells_filled_elsewhere()) return;
  for (int c = 1; c <= twotondim; ++c)
    for (int i = 1; i <= nn; ++i) {
      const std::int32_t cell = cell_index(c, ind_grid_son(i));
      const std::int32_t parent = ind_cell(i);
      // Straight copy with no interpolation, so all eight children start equal; rho is not set
      // here.
      phi(cell) = phi(parent);
      phi_old(cell) = phi_old(parent);
      for (int d = 1; d <= 3; ++d) force(cell, d) = force(parent, d);
    }
}

void gravity_killed_grids(const BatchVector<std::int32_t>& ind_grid, int nn) {
  for (int c = 1; c <= twotondim; ++c)
    for (int i = 1; i <= nn; ++i) {
      const std::int32_t cell = cell_index(c, ind_grid(i));
      // When gravity_new_grids returns early it writes nothing, so a reused slot starts at zero
      // only because of this clearing.
      rho(cell) = 0.0;
      phi(cell) = 0.0;
      phi_old(cell) = 0.0;
      for (int d = 1; d <= 3; ++d) force(cell, d) = 0.0;
    }
}

}  // namespace orvane
