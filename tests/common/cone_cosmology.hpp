// The cosmology of the light-cone tests: a flat model with matter 0.3 and a cosmological
// constant 0.7, h = 0.7, and the comoving distance of a redshift in it.
#pragma once

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "lightcone/cone_distance.hpp"

namespace orvane::test {

// Switches cosmology and the light cone on (quietly) for a box of boxlen_ini h^-1 Mpc.
inline void set_cone_cosmology(double box_h_mpc) {
  cosmo = lightcone = true;
  verbose = false;
  omega_m = 0.3;
  omega_l = 0.7;
  omega_k = 0.0;
  h0 = 70.0;
  boxlen_ini = box_h_mpc;
}

// The comoving distance of redshift z in that model, Mpc.
inline double distance(double z) {
  double om0, oml, omk, c_over_h0;
  init_cosmo_cone(0.3, 0.7, 0.7, om0, oml, omk, c_over_h0);
  return coord_distance(z, om0, oml, omk, c_over_h0);
}

}  // namespace orvane::test
