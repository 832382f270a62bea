// A sink table without a mesh: a periodic unit box of one coarse cell, levels 3 to 7 (7 the
// sink level, so the finest sink cell is 1/128), every level holding grids, no cosmology.
#pragma once

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane::test {

inline void set_sink_table(int capacity = 16) {
  myid = 1;
  ncpu = 1;
  cosmo = false;
  verbose = false;
  aexp = 1.0;
  t = 0.0;
  levelmin = 3;
  nlevelmax = 7;
  boxlen = 1.0;
  nx = ny = nz = 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
  sink_params_defaults();
  nsinkmax = capacity;
  nlevelmax_sink = 7;
  mass_sink_direct_force = 0.0;
  level_stats.allocate1({10, nlevelmax}, "level_stats", 1);
  allocate_sink_arrays();
  nsink = 0;
  sink_id_counter = 0;
  sink_level_last = levelmin;
}

// Appends a live direct-force sink.
inline int add_sink(double m, const double (&x)[3], const double (&v)[3], double tform = 0.0) {
  const int i = ++nsink;
  sink_id(i) = ++sink_id_counter;
  msink(i) = m;
  for (int d = 1; d <= 3; ++d) {
    sink_pos(i, d) = x[d - 1];
    vsink(i, d) = v[d - 1];
  }
  sink_tform(i) = tform;
  sink_direct_force(i) = 1;
  return i;
}

}  // namespace orvane::test
