// Gas fields for the clump-finder tests on meshes of the mesh fixture: the cells a process holds,
// a periodic Gaussian, a mesh with the gas density of a field on every cell, and the three blobs
// that the peak, saddle and merging tests share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace orvane::test {

using Field = std::function<double(const double x[3])>;

// visit(cell) for the 8 cells of every grid this process holds on `ilevel` (own only when
// `own_only`).
inline void for_cells(int ilevel, bool own_only, const std::function<void(std::int32_t)>& visit) {
  for (int p = 1; p <= ncpu; ++p) {
    if (own_only && p != myid) continue;
    const Communicator& list = p == myid ? active(ilevel) : reception(p, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) visit(cell_index(ind, list.igrid(i)));
  }
}

// a exp(-r^2 / 2 sigma^2) about c in the periodic box of side 1.
inline double gaussian(const double x[3], const double c[3], double a, double sigma) {
  double r2 = 0.0;
  for (int d = 0; d < 3; ++d) {
    double dx = std::fabs(x[d] - c[d]);
    dx = std::min(dx, 1.0 - dx);
    r2 += dx * dx;
  }
  return a * std::exp(-0.5 * r2 / (sigma * sigma));
}

// The mesh of the rule with its communication lists, and the gas of `gas` (density only) on
// every cell held, for ivar_clump 1.
inline void build_gas_mesh(int lmin, int lmax, const RefineRule& rule, const Field& gas) {
  set_mesh_params(lmin, lmax, 20000);
  build_mesh(rule);
  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
  hydro = true;
  hydro_params_defaults();
  init_hydro();
  for (int l = 1; l <= nlevelmax; ++l)
    for_cells(l, false, [&](std::int32_t c) {
      int level;
      double x[3];
      cell_geometry(c, level, x);
      uold(c, 1) = gas(x);
    });
  ivar_clump = 1;
}

// Three blobs over a background of 1 (cells of level 5: 1/32): A = 10 (sigma 2.5 cells), B = 6
// (sigma 2, 11 cells away), a bump C = 4 (sigma 1.3) on A's far flank.
inline const double h5 = 1.0 / 32.0;
// Centred on cells, so that no two cells tie around a centre.
inline const double m5 = 0.5 + 0.5 * h5;
inline const double ca[3] = {m5, m5, m5}, cb[3] = {m5 + 11 * h5, m5, m5}, cc[3] = {m5 - 6 * h5, m5, m5};
inline const Field three_blobs = [](const double x[3]) {
  return 1.0 + gaussian(x, ca, 10.0, 2.5 * h5) + gaussian(x, cb, 6.0, 2.0 * h5) + gaussian(x, cc, 4.0, 1.3 * h5);
};

}  // namespace orvane::test
