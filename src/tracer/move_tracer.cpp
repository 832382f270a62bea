#include "tracer/move_tracer.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "hydro/hydro_commons.hpp"
#include "pm/particle_batches.hpp"
#include "pm/pm_commons.hpp"
#include "support/random.hpp"
#include "tracer/tracer_utils.hpp"

namespace orvane {

namespace {

// What a batch knows of the eight cells of each of its grids.
struct BatchCells {
  std::int32_t nbor[8][nvector][7];  // the cell (0) and its six face neighbours
  int rel[8][nvector][7];            // relative level of each neighbour (1..6)
};

// Centre of cell `cell` whose size is dx, user units (a base cell has size 1).
void centre_of_cell(std::int32_t cell, double dx, double x[3]) {
  if (cell <= ncoarse) {
    const std::int32_t c = cell - 1;
    const std::int32_t i[3] = {c % nx, (c / nx) % ny, c / (nx * ny)};
    for (int d = 0; d < 3; ++d) x[d] = box_scale * ((i[d] + 0.5) - skip_loc[d]);
    return;
  }
  const std::int32_t e = cell - ncoarse - 1;
  cellcenter(e / ngridmax + 1, e % ngridmax + 1, dx, x);
}

// One of the four finer cells behind face f of a cell whose neighbour nb is refined: chosen by
// the mass flux through the shared face (1/4 each when those fluxes sum to 0).
std::int32_t finer_destination(std::int32_t nb, int f, double u3) {
  const int opp = f % 2 == 1 ? f + 1 : f - 1;
  const std::array<int, 4>& q = get_cells_on_face(opp);
  std::int32_t k[4];
  double w[4], total = 0.0;
  for (int m = 0; m < 4; ++m) {
    k[m] = cell_index(q[m], son(nb));
    w[m] = tracer_flux(k[m], opp);
    total += w[m];
  }
  int last_positive = 3;
  for (int m = 3; m >= 0; --m)
    if ((total == 0.0 ? 0.25 : w[m] / total) > 0.0) {
      last_positive = m;
      break;
    }
  for (int m = 0; m < 4; ++m) {
    const double share = total == 0.0 ? 0.25 : w[m] / total;
    if (u3 < share) return k[m];
    u3 -= std::max(share, 0.0);
  }
  return k[last_positive];  // rounding left u3 above every share
}

}  // namespace

void move_tracer_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  auto keep = [](std::int32_t p) { return typep(p).family == FAM_TRACER_GAS && move_flag(p) == 0; };
  auto flush = [ilevel](const BatchVector<std::int32_t>& ind_grid,
                        const BatchVector<std::int32_t>& ind_part,
                        const BatchVector<std::int32_t>& ind_grid_part, int ng, int np) {
    move_gas_tracer(ind_grid, ind_part, ind_grid_part, ng, np, ilevel);
  };
  ParticleBatcher<decltype(keep), decltype(flush), void (*)(std::int32_t)> batcher(keep, flush,
                                                                                   fetch_position);
  const Communicator& list = active(ilevel);
  for (std::int32_t i = 1; i <= list.ngrid; ++i) batcher.add_grid(list.igrid(i));
  batcher.finish();
}

void move_gas_tracer(const BatchVector<std::int32_t>& ind_grid,
                     const BatchVector<std::int32_t>& ind_part,
                     const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel) {
  const double dx = std::ldexp(1.0, -ilevel);
  // A coarser neighbour takes steps nsubcycle(ilevel-1) times as long as this level's.
  const double coarse_factor = ilevel > 1 ? nsubcycle(ilevel - 1) : 1;

  GridNbors igridn;
  getnborgrids(ind_grid, igridn, ng);
  static thread_local BatchCells cells;
  for (int ind = 1; ind <= twotondim; ++ind) {
    BatchVector<std::int32_t> ind_cell;
    for (int i = 1; i <= ng; ++i) ind_cell(i) = cell_index(ind, ind_grid(i));
    FatherNbors nb;
    getnborfather(ind_cell, nb, ng, ilevel);
    for (int i = 1; i <= ng; ++i) {
      std::int32_t grids[7], around[7];
      for (int j = 0; j <= 6; ++j) {
        grids[j] = igridn(i, j);
        around[j] = nb(i, j);
        cells.nbor[ind - 1][i - 1][j] = nb(i, j);
      }
      for (int j = 1; j <= 6; ++j) cells.rel[ind - 1][i - 1][j] = relative_level(grids, around, j);
    }
  }

  double u1[nvector], u2[nvector], u3[nvector];
  for (int j = 0; j < np; ++j) {
    ranf(tracer_seed, u1[j]);
    ranf(tracer_seed, u2[j]);
    ranf(tracer_seed, u3[j]);
  }
  // Cell of each tracer in its grid; a tracer on a mid-plane goes up or down at random.
  int pos[nvector] = {0};
  for (int d = 1; d <= 3; ++d)
    for (int j = 0; j < np; ++j) {
      const std::int32_t p = ind_part(j + 1), g = ind_grid(ind_grid_part(j + 1));
      const double r = (xp(p, d) * (1.0 / box_scale) + skip_loc[d - 1] - xg(g, d)) * (1.0 / dx);
      bool upper = r > 0.0;
      if (r == 0.0) {
        double u;
        ranf(tracer_seed, u);
        upper = u >= 0.5;
      }
      if (upper) pos[j] += 1 << (d - 1);
    }

  std::int32_t dest[nvector];
  double size[nvector], out[nvector];
  bool unmoved[nvector];
  for (int j = 0; j < np; ++j) {
    const std::int32_t c = cell_index(pos[j] + 1, ind_grid(ind_grid_part(j + 1)));
    dest[j] = c;
    size[j] = 1.0;
    unmoved[j] = true;
    out[j] = 0.0;
    for (int f = 1; f <= twondim; ++f)
      if (tracer_flux(c, f) < 0.0) out[j] += tracer_flux(c, f);
  }
  for (int f = 1; f <= twondim; ++f)
    for (int j = 0; j < np; ++j) {
      if (!unmoved[j]) continue;
      const int i = ind_grid_part(j + 1) - 1;
      const int rel = cells.rel[pos[j]][i][f];
      const double prob = rel == -1 ? -out[j] * coarse_factor : -out[j];
      if (!(prob > u1[j])) continue;
      const double share = tracer_flux(dest[j], f) / out[j];
      if (!(u2[j] < share)) {
        u2[j] -= std::max(share, 0.0);
        continue;
      }
      unmoved[j] = false;
      const std::int32_t nbc = cells.nbor[pos[j]][i][f];
      if (rel == 0) {
        dest[j] = nbc;
      } else if (rel == -1) {
        dest[j] = nbc;
        size[j] = 2.0;
      } else {
        dest[j] = finer_destination(nbc, f, u3[j]);
        size[j] = 0.5;
      }
    }

  const double rdt = 1.0 / level_dt(ilevel);
  for (int j = 0; j < np; ++j) {
    const std::int32_t p = ind_part(j + 1);
    double centre[3], old[3], shifted[3];
    centre_of_cell(dest[j], size[j] * dx, centre);
    for (int d = 0; d < 3; ++d) {
      old[d] = xp(p, d + 1);
      shifted[d] = centre[d];
    }
    safe_move(shifted, old);
    partp(p) = dest[j];
    for (int d = 1; d <= 3; ++d) {
      vp(p, d) = (shifted[d - 1] - old[d - 1]) * rdt;
      // Beside the old position, as the tree expects; its next update wraps it into the box.
      xp(p, d) = shifted[d - 1];
    }
  }
}

}  // namespace orvane
