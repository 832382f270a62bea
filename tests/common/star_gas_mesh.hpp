// A refined mesh of gas (gamma 5/3) on one thread, with an empty particle store and star formation
// switched on (eps_star 0.01, n_star 1), for the tests of star formation and supernova feedback.
#pragma once

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "starformation/sf_parameters.hpp"

namespace orvane::test {

inline void build_star_gas_mesh(int lmin, int lmax, int grids, const RefineRule& rule, int particles) {
  set_threads(1);
  set_mesh_params(lmin, lmax, grids);
  build_mesh(rule);
  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
  hydro = true;
  hydro_params_defaults();
  gamma = 5.0 / 3.0;
  init_hydro();
  sf_params_defaults();
  feedback_params_defaults();
  star = pic = true;
  eps_star = 0.01;
  n_star = 1.0;
  npartmax = particles;
  allocate_particle_store();
  init_tree();
}

// Frees the mesh and the store and puts the settings back to their defaults.
inline void release_star_gas_mesh() {
  deallocate_pm();
  deallocate_amr();
  hydro = pic = star = false;
  sf_params_defaults();
  feedback_params_defaults();
  hydro_params_defaults();
}

}  // namespace orvane::test
