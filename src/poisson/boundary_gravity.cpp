/*
 * Fills the boundary cells of a level with acceleration, potential or mask, region by region. The
 * acceleration is copied from cells nearer the box, so those must be up to date first, while
 * imposed regions and the potential are computed from cell positions. The mask is stored in the
 * third component of force, so make_boundary_force has to run again after make_boundary_mask
 * before that component can be read as an acceleration.
 */
#include "poisson/boundary_gravity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/boundary_regions.hpp"
#include "amr/grid_batches.hpp"
#include "amr/refine_region.hpp"
#include "poisson/gravity_fields.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

void entering(const char* routine, int ilevel) {
  if (verbose) std::printf("   Entering %s for level %s\n", routine, fmt_i(ilevel, 2).c_str());
}

// User-unit positions of the cells at position ind of a batch of grids.
void cell_positions(const BatchVector<std::int32_t>& ind_grid, int n, int ind, int ilevel,
                    BatchPositions& x) {
  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = box_scale();
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  for (int d = 1; d <= 3; ++d) {
    // The centre lies half a cell from the grid centre: at level 3, where dx = 0.125, a bit of 0
    // gives -0.0625 and a bit of 1 gives +0.0625.
    const double offset = (cell_bit(d, ind) - 0.5) * dx;
    for (int i = 1; i <= n; ++i) x(i, d) = (xg(ind_grid(i), d) + offset - skip[d - 1]) * scale;
  }
}

}  // namespace

void make_boundary_force(int ilevel) {
  if (!has_boundaries) return;
  entering("make_boundary_force", ilevel);
  const double dx_loc = std::ldexp(1.0, -ilevel) * box_scale();
  for (int ib = 1; ib <= nboundary; ++ib) {
    std::int32_t ref_cells[8];
    int face, f_in;
    // Comes before the test for an empty list, so an unknown code stops the run even where the
    // region has no grid on this level.
    if (!set_boundary_references(ib, ref_cells, face, f_in)) {
      std::printf(" Error in make_boundary_force: boundary region %d has the code bound_type=%d, "
                  "which names no boundary kind and face\n",
                  ib, bound_type(ib));
      clean_stop();
    }
    const Communicator& list = bnd_grids(ib, ilevel);
    if (list.ngrid == 0) continue;
    const bool imposed = bound_type(ib) >= 20 && bound_type(ib) <= 29;
    double sign[3] = {1.0, 1.0, 1.0};
    // Codes pair up by axis through integer division: 1 and 2 reverse x, 3 and 4 y, 5 and 6 z.
    // Code 4 gives (4 - 1) / 2 = 1, the y component. Other copied regions keep all three signs.
    if (bound_type(ib) >= 1 && bound_type(ib) <= 6) sign[(bound_type(ib) - 1) / 2] = -1.0;
    // Every copied cell needs a grid of its level across the face towards the box.
    for (std::int32_t i = 1; i <= list.ngrid && !imposed; ++i) {
      const std::int32_t g = list.igrid(i);
      if (nbor(g, f_in) <= 0 || son(nbor(g, f_in)) <= 0) {
        std::printf(" Error in make_boundary_force: boundary grid %d of region %d on level %d has "
                    "no reference grid across its face %d (the cell there has no child grid)\n",
                    g, ib, ilevel, f_in);
        clean_stop();
      }
    }
    // A layer may take its values from the one before it, so layers run strictly in turn and only
    // the batches within a layer run in parallel.
    for (const std::vector<std::int32_t>& layer : layers_from_box(list, face, ilevel)) {
      const std::int64_t ngrid = static_cast<std::int64_t>(layer.size());
      // Rounds up: with nvector = 32, 70 grids make 3 batches and the last holds 6.
      const std::int64_t nbatch = (ngrid + nvector - 1) / nvector;
#pragma omp parallel for schedule(static) if (nbatch > 1)
      for (std::int64_t b = 0; b < nbatch; ++b) {
        const int n = static_cast<int>(std::min<std::int64_t>(nvector, ngrid - b * nvector));
        BatchVector<std::int32_t> ind_grid;
        for (int i = 1; i <= n; ++i) ind_grid(i) = layer[b * nvector + i - 1];
        for (int ind = 1; ind <= 8; ++ind) {
          if (imposed) {
            BatchPositions x, f;
            cell_positions(ind_grid, n, ind, ilevel, x);
            gravana(x, f, dx_loc, n);
            for (int d = 1; d <= 3; ++d)
              for (int i = 1; i <= n; ++i) force(cell_index(ind, ind_grid(i)), d) = f(i, d);
            continue;
          }
          for (int i = 1; i <= n; ++i) {
            const std::int32_t c = cell_index(ind, ind_grid(i));
            // Steps across the face to the neighbouring cell, then to its child grid, and picks
            // there the cell that ref_cells pairs with position ind.
            const std::int32_t ref = cell_index(ref_cells[ind - 1], son(nbor(ind_grid(i), f_in)));
            for (int d = 1; d <= 3; ++d) force(c, d) = sign[d - 1] * force(ref, d);
          }
        }
      }
    }
  }
}

void make_boundary_phi(int ilevel) {
  if (!has_boundaries) return;
  entering("make_boundary_phi", ilevel);
  // multipole(1) is the total mass and multipole(2..4) are divided by it to give the centre of
  // mass, so they must be set before this call.
  const double mass = multipole(1);
  const double scale = box_scale();
  for (int ib = 1; ib <= nboundary; ++ib)
    for_each_batch(bnd_grids(ib, ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
      for (int ind = 1; ind <= 8; ++ind) {
        // Leaves before the division by mass below.
        if (mass == 0.0) {
          for (int i = 1; i <= n; ++i) phi(cell_index(ind, ind_grid(i))) = 0.0;
          continue;
        }
        BatchPositions x;
        BatchVector<double> rr, pp;
        cell_positions(ind_grid, n, ind, ilevel, x);
        for (int i = 1; i <= n; ++i) {
          double r2 = 0.0;
          for (int d = 1; d <= 3; ++d) {
            const double xd = x(i, d) - multipole(d + 1) / mass;
            r2 += xd * xd;
          }
          rr(i) = std::sqrt(r2);
        }
        phi_ana(rr, pp, n);
        // phi_ana returns -mass / r in user lengths, and the division by the box scale brings it
        // to the form stored in phi.
        for (int i = 1; i <= n; ++i) phi(cell_index(ind, ind_grid(i))) = pp(i) / scale;
      }
    });
}

void make_boundary_mask(int ilevel) {
  if (!has_boundaries) return;
  entering("make_boundary_mask", ilevel);
  for (int ib = 1; ib <= nboundary; ++ib)
    for_each_batch(bnd_grids(ib, ilevel), [](const BatchVector<std::int32_t>& ind_grid, int n) {
      // Only component 3 is written, so components 1 and 2 of force keep their values.
      for (int ind = 1; ind <= 8; ++ind)
        for (int i = 1; i <= n; ++i) force(cell_index(ind, ind_grid(i)), 3) = -1.0;
    });
}

}  // namespace orvane
