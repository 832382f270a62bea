// Meshes of the benchmarks: a periodic unit box of one base cell, refined everywhere up to a level,
// or up to level 5 and half of it to level 6, or where the cell centres pass a test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "amr/init_amr.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace orvane {

// Run parameters of a periodic box of side 1 with one base cell and levels up to `top`.
inline void set_unit_box_params(int top, std::int32_t grid_slots) {
  levelmin = top;
  nlevelmax = top;
  ngridmax = grid_slots;
  ordering = "hilbert";
  overload = 1;
  boxlen = 1.0;
  nrestart = 0;
  noutput = 0;
  nx = ny = nz = 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
}

// Gives the cells of the first `grids` own grids of level l child grids and brings the lists of
// level l+1 up to date.
inline void refine_level(int l, std::int32_t grids) {
  for (std::int32_t i = 1; i <= std::min(grids, active(l).ngrid); ++i)
    for (int ind = 1; ind <= 8; ++ind) flag1(cell_index(ind, active(l).igrid(i))) = 1;
  refine_fine(l);
  build_comm(l + 1);
  make_virtual_fine_int(cpu_map, l + 1);
}

// Refines the own cells of level l whose centres (box units) pass inside(x, y, z) and brings the
// lists of level l+1 up to date.
template <typename Inside>
void refine_where(int l, Inside inside) {
  const double dx = std::ldexp(1.0, -l);
  for (std::int32_t i = 1; i <= active(l).ngrid; ++i) {
    const std::int32_t g = active(l).igrid(i);
    for (int ind = 1; ind <= 8; ++ind) {
      const double x = xg(g, 1) + (((ind - 1) & 1) - 0.5) * dx;
      const double y = xg(g, 2) + ((((ind - 1) >> 1) & 1) - 0.5) * dx;
      const double z = xg(g, 3) + ((((ind - 1) >> 2) & 1) - 0.5) * dx;
      flag1(cell_index(ind, g)) = inside(x, y, z) ? 1 : 0;
    }
  }
  refine_fine(l);
  build_comm(l + 1);
  make_virtual_fine_int(cpu_map, l + 1);
}

// After init_amr: the base cell and every cell of the levels below `top` are refined.
inline void refine_uniformly(int top) {
  flag1(1) = 1;
  refine_coarse();
  build_comm(1);
  make_virtual_fine_int(cpu_map, 1);
  for (int l = 1; l < top; ++l) refine_level(l, active(l).ngrid);
}

// After init_amr: a mesh up to level 6, uniform, or (`refined`) a uniform level 5 whose first half
// of grids is refined to level 6, with levelmin 5.
inline void refine_to_level6(bool refined) {
  refine_uniformly(5);
  if (refined) levelmin = 5;
  refine_level(5, refined ? active(5).ngrid / 2 : active(5).ngrid);
}

// A uniform `level` of gas (HLLC, gamma 5/3) in the unit box, on as many grid slots as the star
// and feedback benchmarks need per process.
inline void set_up_gas_level(int level) {
  set_unit_box_params(level, 40000 / ncpu + 5000);
  hydro = true;
  hydro_params_defaults();
  riemann = "hllc";
  gamma = 5.0 / 3.0;
  init_amr();
  refine_uniformly(level);
  init_hydro();
}

}  // namespace orvane
