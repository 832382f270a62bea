#include "hydro/hydro_grid_steps.hpp"

#include <memory>

#include "amr/amr_commons.hpp"
#include "amr/mesh_steps.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/interpol_hydro.hpp"

namespace orvane {

void hydro_new_grids(const BatchVector<std::int32_t>& ind_grid_son,
                     const BatchVector<std::int32_t>& ind_cell, int /*ilevel*/, int nn) {
  if (!hydro || new_cells_filled_elsewhere()) return;
  thread_local std::unique_ptr<FatherStencil> u1;
  thread_local std::unique_ptr<ChildStates> u2;
  if (!u1) {
    u1 = std::make_unique<FatherStencil>("u1");
    u2 = std::make_unique<ChildStates>("u2");
  }
  for (int v = 1; v <= nvar; ++v) {
    for (int i = 1; i <= nn; ++i) (*u1)(i, 0, v) = uold(ind_cell(i), v);
    // A ghost or boundary grid may lack a neighbour cell here; its father stands in (its
    // cells are overwritten by the ghost exchange or the boundary fill).
    for (int d = 1; d <= twondim; ++d)
      for (int i = 1; i <= nn; ++i) {
        const std::int32_t nb = nbor(ind_grid_son(i), d);
        (*u1)(i, d, v) = uold(nb > 0 ? nb : ind_cell(i), v);
      }
  }
  interpol_hydro(*u1, *u2, nn);
  for (int c = 1; c <= twotondim; ++c)
    for (int v = 1; v <= nvar; ++v)
      for (int i = 1; i <= nn; ++i) uold(cell_index(c, ind_grid_son(i)), v) = (*u2)(i, c, v);
}

void hydro_killed_grids(const BatchVector<std::int32_t>& ind_grid, int nn) {
  if (!hydro) return;
  for (int c = 1; c <= twotondim; ++c)
    for (int v = 1; v <= nvar; ++v)
      for (int i = 1; i <= nn; ++i) {
        const std::int32_t cell = cell_index(c, ind_grid(i));
        uold(cell, v) = 0.0;
        unew(cell, v) = 0.0;
      }
}

}  // namespace orvane
