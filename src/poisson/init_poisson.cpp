// The gravity state of the run. A fresh start begins with everything at zero and every level
// outside the multigrid safe mode; a restart reads the potential, the acceleration and the
// safe-mode state back from the snapshot.
#include <cstdint>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/mesh_steps.hpp"
#include "decomposition/load_balance.hpp"
#include "poisson/boundary_gravity.hpp"
#include "poisson/gravity_files.hpp"
#include "poisson/gravity_grid_steps.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane {

void release_poisson() {
  register_new_grid_step(MeshStepSlot::gravity, nullptr);
  register_killed_grid_step(MeshStepSlot::gravity, nullptr);
  for (FArray<double, 1>* a : {&rho, &phi, &phi_old, &coarse_rho}) {
    drop_carried_array(a);
    a->deallocate();
  }
  drop_carried_array(&force);
  drop_carried_array(reinterpret_cast<const void*>(make_boundary_force));
  force.deallocate();
  mg_grids.deallocate();
  mg_emission.deallocate();
  mg_owner_grid.deallocate();
  safe_mode.deallocate();
  solves_left.deallocate();
}

void init_poisson() {
  if (verbose) std::printf(" Entering init_poisson\n");
  release_poisson();
  const std::int32_t ncell = ncoarse + twotondim * ngridmax;
  const TableSizedBy sized("ngridmax", ngridmax);
  rho.allocate1({ncell}, "rho");
  phi.allocate1({ncell}, "phi");
  phi_old.allocate1({ncell}, "phi_old");
  force.allocate1({ncell, 3}, "force");
  if (cic_levelmax > 0) coarse_rho.allocate1({ncell}, "coarse_rho");
  mg_grids.allocate1({ncpu, nlevelmax - 1}, "mg_grids");
  mg_emission.allocate1({ncpu, nlevelmax - 1}, "mg_emission");
  mg_owner_grid.allocate1({ngridmax}, "mg_owner_grid");
  safe_mode.allocate1({nlevelmax}, "safe_mode");
  solves_left.allocate1({nlevelmax}, "solves_left");
  // The potential and the acceleration stay with their cells when the grids move to other
  // processes or other slots; the source density is rebuilt before every solve.
  carry_cell_array("phi", phi);
  carry_cell_array("force", force);
  // The boundary grids a load balance builds take their acceleration from the box once the box
  // cells hold theirs.
  if (has_boundaries) add_fill_step("make_boundary_force", make_boundary_force);
  register_new_grid_step(MeshStepSlot::gravity, gravity_new_grids);
  register_killed_grid_step(MeshStepSlot::gravity, gravity_killed_grids);
  if (nrestart > 0) restart_poisson();
}

}  // namespace orvane
