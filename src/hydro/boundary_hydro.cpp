/*
 * Gives the cells of physical boundary grids a fluid state, either derived from a reference cell
 * one grid nearer the box or taken from a per-region table. A refresh first exchanges ghost values
 * between processes and only then fills the boundaries, since the fill reads uold in reference
 * grids that must already be current. For a region, the grids are checked, sorted into layers by
 * distance from the box face, and worked through layer by layer in batches shared among threads.
 * The layers must run in sequence because an outer one reads what the inner one has just written.
 */
#include "hydro/boundary_hydro.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/boundary_regions.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Grids of a region's level list grouped by layer along the face axis, the layer beside the box
// first. The reference grid of a grid lies one layer nearer the box (or inside it), so filling
// the layers in this order lets every layer copy values its inner neighbour has just received.
std::vector<std::vector<std::int32_t>> grids_by_layer(const Communicator& list, int face, int ilevel) {
  // Faces come in pairs per axis, odd for the low side and even for the high side: face 4 gives
  // axis 2, high side.
  const int axis = (face - 1) / 2 + 1;
  const bool low = face % 2 == 1;
  // The high edge is one past the last coarse index, because that cell extends from its index to
  // index + 1.
  const int edge_cell = low ? (axis == 1 ? coarse_imin : axis == 2 ? coarse_jmin : coarse_kmin)
                            : (axis == 1 ? coarse_imax : axis == 2 ? coarse_jmax : coarse_kmax) + 1;
  const double width = std::ldexp(1.0, 1 - ilevel);  // grid width in base cells
  std::vector<std::vector<std::int32_t>> layers;
  for (std::int32_t i = 1; i <= list.ngrid; ++i) {
    const std::int32_t g = list.igrid(i);
    // Distance of the grid centre from the box face in grid widths. On level 3 the width is 0.25,
    // so a centre 0.125 outside gives 0.5 and layer 0, and one 0.375 outside gives 1.5 and layer
    // 1.
    const double depth = (low ? edge_cell - xg(g, axis) : xg(g, axis) - edge_cell) / width;
    // The test comes before the cast because converting a negative double to an unsigned type is
    // undefined; such a depth counts as layer 0.
    const std::size_t m = depth > 0.0 ? static_cast<std::size_t>(depth) : 0;
    if (m >= layers.size()) layers.resize(m + 1);
    layers[m].push_back(g);
  }
  return layers;
}

[[noreturn]] void stop_without_reference(int ibound, int ilevel, std::int32_t igrid, int f_in) {
  std::printf(" Error in make_boundary_hydro: boundary grid %d of region %d on level %d has no "
              "reference grid across its face %d (the cell there has no child grid)\n",
              igrid, ibound, ilevel, f_in);
  clean_stop();
}

// Region classes by code value.
enum class Kind { reflexive, zero_gradient, imposed };
Kind kind_of(std::int32_t code) {
  if (code >= -9 && code <= 9) return Kind::reflexive;
  if (code >= 10 && code <= 19) return Kind::zero_gradient;
  return Kind::imposed;
}

// Fills the boundary cells of one batch of a region's grids.
void fill_batch(const BatchVector<std::int32_t>& ind_grid, int n, int ibound, Kind kind, int face,
                int f_in, const std::int32_t ref_cells[8], int ilevel) {
  const int normal = (face - 1) / 2 + 1;  // axis normal to the region, 1..3
  BatchVector<std::int32_t> ref_grid;
  // Valid only because make_boundary_hydro has checked that both the neighbour cell and its child
  // grid exist.
  for (int i = 1; i <= n; ++i) ref_grid(i) = son(nbor(ind_grid(i), f_in));
  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  for (int ind = 1; ind <= twotondim; ++ind) {
    BatchVector<std::int32_t> cell, ref;
    for (int i = 1; i <= n; ++i) {
      cell(i) = cell_index(ind, ind_grid(i));
      ref(i) = cell_index(ref_cells[ind - 1], ref_grid(i));
    }
    switch (kind) {
      case Kind::reflexive:
        for (int i = 1; i <= n; ++i) {
          uold(cell(i), 1) = uold(ref(i), 1);
          // Only the momentum along the normal changes sign, so the kinetic energy is the same and
          // the total energy can be copied as it is. With normal axis 1, momentum (3, 1, 0)
          // becomes (-3, 1, 0).
          for (int d = 1; d <= ndim; ++d)
            uold(cell(i), 1 + d) = (d == normal ? -1.0 : 1.0) * uold(ref(i), 1 + d);
          uold(cell(i), 5) = uold(ref(i), 5);
        }
        break;
      case Kind::zero_gradient:
        for (int i = 1; i <= n; ++i) {
          double q[5];
          for (int v = 1; v <= nvar; ++v) q[v - 1] = uold(ref(i), v);
          const double d = std::max(q[0], smallr);
          const double u = q[1] / d, v = q[2] / d, w = q[3] / d;
          // Internal energy per volume, set aside before the momentum may be clipped.
          const double e = q[4] - 0.5 * d * (u * u + v * v + w * w);
          // Outward is negative on an odd face and positive on an even one, so the clip keeps
          // outflow and zeroes inflow: on face 1 a normal momentum of 0.4 becomes 0, while -0.4
          // stays. Index `normal` fits because q[0] is the density.
          if (no_inflow)
            q[normal] = face % 2 == 1 ? std::min(q[normal], 0.0) : std::max(q[normal], 0.0);
          // The total energy is rebuilt from the clipped momentum so that the internal energy does
          // not change. With density 1, momentum 2 and energy 5, e is 3; if the momentum is
          // clipped to 0, the new total is 3, not 5.
          const double dd = std::max(q[0], smallr);
          const double uu = q[1] / dd, vv = q[2] / dd, ww = q[3] / dd;
          q[4] = e + 0.5 * dd * (uu * uu + vv * vv + ww * ww);
          for (int k = 1; k <= nvar; ++k) uold(cell(i), k) = q[k - 1];
        }
        break;
      case Kind::imposed: {
        BatchArray<double, 3, 1> x;
        BatchArray<double, 5, 1> u;
        for (int d = 1; d <= ndim; ++d) {
          // Bit d-1 of ind-1 tells on which side of the grid centre the cell lies: ind = 3 gives
          // offsets of -0.5, +0.5 and -0.5 dx.
          const double offset = (static_cast<double>(((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
          for (int i = 1; i <= n; ++i) x(i, d) = (xg(ind_grid(i), d) + offset - skip[d - 1]) * scale;
        }
        boundana(x, u, dx * scale, ibound, n);
        for (int v = 1; v <= nvar; ++v)
          for (int i = 1; i <= n; ++i) uold(cell(i), v) = u(i, v);
        break;
      }
    }
  }
}

}  // namespace

// Position and cell size are ignored here, so all cells of a region get the same conservative
// state.
void boundana(const BatchArray<double, 3, 1>& /*x*/, BatchArray<double, 5, 1>& u, double /*dx*/,
              int ibound, int n) {
  for (int v = 1; v <= nvar; ++v)
    for (int i = 1; i <= n; ++i) u(i, v) = bound_cons(ibound, v);
}

void make_boundary_hydro(int ilevel) {
  if (!has_boundaries) return;
  if (verbose) std::printf("   Entering make_boundary_hydro for level %s\n", fmt_i(ilevel, 2).c_str());
  for (int ib = 1; ib <= nboundary; ++ib) {
    std::int32_t ref_cells[8];
    int face, f_in;
    // Runs before the test for an empty list, so an invalid code stops the run even where this
    // process holds no grid of the region.
    if (!set_boundary_references(ib, ref_cells, face, f_in)) {
      std::printf(" Error in make_boundary_hydro: boundary region %d has the code bound_type=%d, "
                  "which names no boundary kind and face\n",
                  ib, bound_type(ib));
      clean_stop();
    }
    const Communicator& list = bnd_grids(ib, ilevel);
    if (list.ngrid == 0) continue;
    // Every grid needs a grid of its level across the face towards the box to copy from.
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      // The neighbour is tested first so that son is not indexed with zero or a negative number.
      // The whole list is checked before any cell of the region is written.
      if (nbor(g, f_in) <= 0 || son(nbor(g, f_in)) <= 0) stop_without_reference(ib, ilevel, g, f_in);
    }
    const Kind kind = kind_of(bound_type(ib));
    // The parallel loop ends with an implicit barrier, so a layer is complete before the next one
    // reads it.
    for (const std::vector<std::int32_t>& layer : grids_by_layer(list, face, ilevel)) {
      const std::int64_t ngrid = static_cast<std::int64_t>(layer.size());
      // Rounds up so that a partial batch is kept: with nvector 32, 70 grids make 3 batches, the
      // last holding 6. An empty layer makes none.
      const std::int64_t nbatch = (ngrid + nvector - 1) / nvector;
#pragma omp parallel for schedule(static)
      for (std::int64_t b = 0; b < nbatch; ++b) {
        const int n = static_cast<int>(std::min<std::int64_t>(nvector, ngrid - b * nvector));
        BatchVector<std::int32_t> ind_grid;
        for (int i = 1; i <= n; ++i) ind_grid(i) = layer[b * nvector + i - 1];
        fill_batch(ind_grid, n, ib, kind, face, f_in, ref_cells, ilevel);
      }
    }
  }
}

void make_virtual_fine_column(FArray<double, 2>& a, int col, int ilevel) {
  make_virtual_fine_columns(a, col, col, ilevel);
}

void make_virtual_reverse_column(FArray<double, 2>& a, int col, int ilevel) {
  make_virtual_reverse_columns(a, col, col, ilevel);
}

// The boundary fill comes last and writes uold only; the other arrays get just their ghost
// exchange here.
void refresh_hydro_ghosts(int ilevel) {
  make_virtual_fine_columns(uold, 1, nvar, ilevel);
  if (momentum_feedback > 0) make_virtual_fine_dp(fb_momentum_old, ilevel);
  if (strict_equilibrium > 0) {
    make_virtual_fine_dp(equilibrium_pressure, ilevel);
    make_virtual_fine_dp(equilibrium_density, ilevel);
  }
  if (has_boundaries) make_boundary_hydro(ilevel);
}

}  // namespace orvane
