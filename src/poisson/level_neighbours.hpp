// The potential around the grids of a batch of one level: the six face-neighbour grids of each
// grid and, where the level ends, the parent level's potential interpolated to the children of
// the parent cells across the faces. The force stencil and the conjugate-gradient residual read
// their neighbour values through it.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/nbors_utils.hpp"
#include "poisson/phi_guess.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/batch_array.hpp"

namespace orvane {

struct LevelNeighbours {
  GridNbors igridn;           // (slot, 0..6): the grid itself, then the grid across each face
  ChildValues phi_int[6];     // per face: the interpolated children of the parent cell across it

  // For grids ind_grid(1..ngrid) of level ilevel; `interpolate` false when every neighbouring
  // grid exists (the base level covers the box).
  void gather(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel, int icount,
              bool interpolate) {
    getnborgrids(ind_grid, igridn, ngrid);
    if (!interpolate) return;
    // Only the grids with no neighbour across a face read the values interpolated there: the
    // parent cells of those alone are interpolated, packed, and the values put in their slots.
    for (int k = 1; k <= 6; ++k) {
      BatchVector<std::int32_t> cells, slots;
      int missing = 0;
      for (int i = 1; i <= ngrid; ++i)
        if (igridn(i, k) == 0) {
          ++missing;
          cells(missing) = nbor(ind_grid(i), k);
          slots(missing) = i;
        }
      ChildValues packed;
      interpol_phi(cells, packed, missing, ilevel, icount);
      for (int child = 1; child <= 8; ++child)
        for (int q = 1; q <= missing; ++q) phi_int[k - 1](slots(q), child) = packed(q, child);
    }
  }
  // phi of child `child` of neighbour grid g (0: the grid itself) of slot i, or the
  // interpolated parent potential there when that grid is missing.
  double phi_at(int i, int g, int child) const {
    if (g == 0) return phi(cell_index(child, igridn(i, 0)));
    const std::int32_t grid = igridn(i, g);
    return grid > 0 ? phi(cell_index(child, grid)) : phi_int[g - 1](i, child);
  }
};

}  // namespace orvane
