// Sinks in uniform gas on a mesh of levels 3 to 5 refined in a sphere of radius 0.12 about the
// box centre (a periodic unit box of one base cell, finest sink cell 1/32, so a cloud reaches one
// level-3 cell from its sink), with room for the clouds of six sinks.
#pragma once

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/gravity_fixture.hpp"
#include "common/mesh_fixture.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/init_part.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane::test {

inline void build_sink_gas_mesh(double rho, const double (&u)[3], double p) {
  build_gravity_mesh(3, 5, 20000, sphere_rule(0.5, 0.5, 0.5, 0.12));
  hydro = true;
  hydro_params_defaults();
  init_hydro();
  for (int l = 1; l <= nlevelmax; ++l)
    for_level_cells(l, false, [&](std::int32_t c) {
      uold(c, 1) = rho;
      for (int d = 0; d < 3; ++d) uold(c, 2 + d) = rho * u[d];
      uold(c, 5) = p / (gamma - 1.0) + 0.5 * rho * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    });
  sink = pic = true;
  sink_params_defaults();
  nsinkmax = 8;
  nlevelmax_sink = nlevelmax;
  mass_sink_direct_force = -1.0;
  ncontrol = 1;
  allocate_sink_arrays();
  compute_ncloud_sink();
  nsink = 0;
  npartmax = 6 * 2109 + 10;
  allocate_particle_store();
  npart = 0;
}

inline void release_sink_gas_mesh() {
  deallocate_pm();
  deallocate_sink_arrays();
  release_gravity_mesh();
  sink = pic = hydro = false;
  sink_params_defaults();
}

// Appends a sink (identity = slot) at rest.
inline int add_gas_sink(double m, double x, double y, double z) {
  const int s = ++nsink;
  sink_id(s) = s;
  msink(s) = m;
  sink_pos(s, 1) = x;
  sink_pos(s, 2) = y;
  sink_pos(s, 3) = z;
  return s;
}

}  // namespace orvane::test
