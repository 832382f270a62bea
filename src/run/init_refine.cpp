#include "run/init_refine.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/flag_utils.hpp"
#include "amr/refine_utils.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/load_balance.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "hydro/upload_fine.hpp"
#include "pm/gas_particles.hpp"
#include "pm/particle_tree.hpp"
#include "pm/rho_fine.hpp"
#include "support/text.hpp"

namespace orvane {

void init_refine() {
  print_root("Building initial AMR grid");
  init_refine_phase = 1;
  for (int pass = 1; pass <= levelmin; ++pass) {
    flag();
    refine();
  }
  for (int ilevel = levelmin; ilevel <= nlevelmax - 1; ++ilevel) {
    // No refinement beyond the finest level that has initial-condition files.
    if (!is_blank(initfile(levelmin)) && is_blank(initfile(ilevel + 1))) break;
    if (hydro) init_flow();
    if (ivar_refine == 0) init_refmap();
    flag();
    refine();
    if (nremap > 0) load_balance();
    if (level_stats(1, ilevel + 1) == 0) break;
  }
  init_refine_phase = 0;
  if (hydro) init_flow();
}

void init_refine_2() {
  if (same_text(filetype, "grafic")) return;
  for (int pass = 1; pass <= nlevelmax - levelmin + 2; ++pass) {
    refine_coarse();
    for (int ilevel = 1; ilevel <= nlevelmax; ++ilevel) {
      build_comm(ilevel);
      make_virtual_fine_int(cpu_map, ilevel);
      refine_fine(ilevel);
      if (hydro) init_flow_fine(ilevel);
    }
    if (nremap > 0) load_balance();
    // The particles go down the new mesh, with the gravity source of every level, and back up
    // to levelmin.
    for (int ilevel = levelmin; ilevel <= nlevelmax; ++ilevel) {
      if (pic) make_tree_fine(ilevel);
      if (poisson) rho_fine(ilevel, 2);
      if (pic) {
        kill_tree_fine(ilevel);
        virtual_tree_fine(ilevel);
      }
    }
    for (int ilevel = nlevelmax; ilevel >= levelmin; --ilevel) {
      if (pic) merge_tree_fine(ilevel);
      if (!hydro) continue;
      upload_fine(ilevel);
      make_virtual_fine_columns(uold, 1, nvar, ilevel);
      if (has_boundaries) make_boundary_hydro(ilevel);
    }
    for (int ilevel = nlevelmax; ilevel >= 1; --ilevel) flag_fine(ilevel, 2);
    flag_coarse();
  }
  if (gas_part_mode) remove_gas_particles();
}

void remove_gas_particles() {
  // The gas is on the mesh now: with every particle gathered in the level-1 grids the gas
  // particles go, the others take back their identities and return down the tree.
  particles_to_base_grids();
  kill_gas_part(1);
  particles_to_new_owners();
  gas_part_marker.deallocate();
  gas_part_extra.deallocate();
  gas_part_mode = false;
}

}  // namespace orvane
