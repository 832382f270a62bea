#include "tracer/tracer_utils.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/mesh_steps.hpp"
#include "amr/nbors_utils.hpp"
#include "hydro/hydro_commons.hpp"
#include "pm/move_fine.hpp"
#include "pm/pm_commons.hpp"
#include "support/random.hpp"
#include "tracer/move_tracer.hpp"

namespace orvane {

namespace {

// Whether `p` is a live slot of the store (a list walk may meet a stale link).
bool is_slot(std::int32_t p) { return p >= 1 && p <= npartmax; }

// Calls visit(p) for every slot of the particle list of grid g, at most its count, stopping at
// a link that leaves the store.
template <typename Visit>
void walk_grid_particles(std::int32_t g, Visit visit) {
  std::int32_t p = grid_part_head(g);
  for (std::int32_t k = 1; k <= grid_part_count(g) && is_slot(p); ++k) {
    const std::int32_t next = nextp(p);
    visit(p);
    p = next;
  }
}

// Whether the position of slot p lies inside grid g of level ilevel (whose half width is
// 0.5^ilevel coarse units): a stale list after a load balance must not reach other particles.
// Whether gas tracer p lies in grid g of level ilevel, the lower faces included and the upper
// ones not (so a point on a face belongs to one grid), its position taken periodically.
bool inside_grid(std::int32_t p, std::int32_t g, int ilevel) {
  const double half = std::ldexp(1.0, -ilevel);
  for (int d = 1; d <= 3; ++d) {
    const double n = box_period[d - 1] / box_scale;  // coarse cells along the axis
    double u = xp(p, d) / box_scale + skip_loc[d - 1] - xg(g, d);
    u -= n * std::round(u / n);
    if (!(u >= -half && u < half)) return false;
  }
  return true;
}

// Whether gas tracer p sits at x (user units), its position taken periodically: exactly, or
// to round-off when it is listed across the periodic edge.
bool at_point(std::int32_t p, const double x[3]) {
  for (int d = 1; d <= 3; ++d) {
    const double period = box_period[d - 1];
    double w = xp(p, d) - x[d - 1];
    w -= period * std::round(w / period);
    if (!(std::fabs(w) <= 1e-12 * period)) return false;
  }
  return true;
}

// The cell that tracer p sits in, down from base grid g that lists it: a leaf, or a refined
// cell when the tracer sits at the centre of that cell's child grid.
std::int32_t cell_below(std::int32_t p, std::int32_t g) {
  for (int l = levelmin;; ++l) {
    int ind = 1;
    bool at_centre = false;
    for (int d = 1; d <= 3; ++d) {
      const double n = box_period[d - 1] / box_scale;
      double r = xp(p, d) / box_scale + skip_loc[d - 1] - xg(g, d);
      r -= n * std::round(r / n);
      at_centre = at_centre || r == 0.0;
      if (r > 0.0) ind += 1 << (d - 1);
    }
    if (at_centre) return father(g);
    const std::int32_t c = cell_index(ind, g);
    if (son(c) == 0 || l == nlevelmax) return c;
    g = son(c);
  }
}

// Calls visit(p) for every gas tracer in the particle lists of the grids of P's level in the
// 3x3x3 block around P (each grid once). The lists were made before the last moves: a tracer
// that has since jumped into one of P's cells (or its child grid) is still listed in the grid
// it left, which is one of these.
template <typename Visit>
void walk_tracers_around(std::int32_t P, int plevel, Visit visit) {
  BatchVector<std::int32_t> fathers;
  fathers(1) = father(P);
  Cube27 block;
  get3cubefather(fathers, block, 1, plevel);
  std::int32_t seen[27];
  int nseen = 0;
  for (int k = 1; k <= 27; ++k) {
    const std::int32_t g = block(1, k) > 0 ? son(block(1, k)) : 0;
    if (g <= 0 || std::find(seen, seen + nseen, g) != seen + nseen) continue;
    seen[nseen++] = g;
    walk_grid_particles(g, [&](std::int32_t q) {
      if (typep(q).family == FAM_TRACER_GAS) visit(q);
    });
  }
}

void dying_grids(const BatchVector<std::int32_t>& cells, int ilevel, int n) {
  pre_kill_grid_hook(cells, ilevel, n);
}

// The mesh's new-grid step: parents and position follow from each father cell.
void new_grids(const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>& ind_cell,
               int ilevel, int nn) {
  if (nn <= 0) return;
  // A batch of make_grid_fine holds cells of one position; the base level has no tracer hook.
  if (ind_cell(1) <= ncoarse) return;
  const int ind = (ind_cell(1) - ncoarse - 1) / ngridmax + 1;
  BatchVector<std::int32_t> parents;
  for (int i = 1; i <= nn; ++i) parents(i) = ind_cell(i) - ncoarse - (ind - 1) * ngridmax;
  post_make_grid_fine_hook(parents, ind_cell, ind, ilevel, nn);
}

}  // namespace

void initialize_skip_loc() {
  if (!skip_loc_unset) return;
  skip_loc_unset = false;
  skip_loc = {static_cast<double>(coarse_imin), static_cast<double>(coarse_jmin),
              static_cast<double>(coarse_kmin)};
  box_nx = coarse_imax - coarse_imin + 1;
  box_scale = boxlen / static_cast<double>(box_nx);
  box_period = {box_scale * box_nx, box_scale * (coarse_jmax - coarse_jmin + 1),
                box_scale * (coarse_kmax - coarse_kmin + 1)};
}

void cellcenter(int ind, std::int32_t igrid, double dx, double x[3]) {
  for (int d = 1; d <= 3; ++d)
    x[d - 1] = box_scale * ((xg(igrid, d) + dx * (cell_bit(d, ind) - 0.5)) - skip_loc[d - 1]);
}

void gridcenter(std::int32_t igrid, double x[3]) {
  for (int d = 1; d <= 3; ++d) x[d - 1] = box_scale * (xg(igrid, d) - skip_loc[d - 1]);
}

void safe_move(double moved[3], const double old[3]) {
  for (int d = 0; d < 3; ++d) {
    const double diff = moved[d] - old[d];
    if (!(diff <= 0.5 * box_period[d]))
      moved[d] -= box_period[d];
    else if (diff < -0.5 * box_period[d])
      moved[d] += box_period[d];
  }
}

int relative_level(const std::int32_t grids[7], const std::int32_t cells[7], int j) {
  const std::int32_t nb = cells[j];
  if (son(nb) > 0) return 1;
  if (nb <= ncoarse) return -1;  // an unrefined base cell beside a cell of a grid
  const std::int32_t g = nb - ncoarse - ((nb - ncoarse - 1) / ngridmax) * ngridmax;
  if (g == grids[j] || g == grids[0]) return 0;
  return -1;
}

const std::array<int, 4>& get_cells_on_face(int face) {
  static const std::array<int, 4> table[6] = {{1, 3, 5, 7}, {2, 4, 6, 8}, {1, 2, 5, 6},
                                              {3, 4, 7, 8}, {1, 2, 3, 4}, {5, 6, 7, 8}};
  return table[face - 1];
}

void reset_tracer_move_flag(int ilevel) {
  std::int32_t igrid = level_head(myid, ilevel);
  for (std::int32_t k = 1; k <= level_count(myid, ilevel) && igrid > 0; ++k) {
    walk_grid_particles(igrid, [](std::int32_t p) {
      if (typep(p).family <= 0) move_flag(p) = std::max(move_flag(p) - 1, 0);
    });
    igrid = grid_next(igrid);
  }
}

void pre_kill_grid_hook(const BatchVector<std::int32_t>& cells, int ilevel, int n) {
  for (int i = 1; i <= n; ++i) {
    const std::int32_t c = cells(i), g = son(c);
    if (g <= 0) continue;
    double centre[3];
    gridcenter(g, centre);
    auto gather = [&](std::int32_t p) {
      if (!inside_grid(p, g, ilevel)) return;
      double x[3], old[3];
      for (int d = 1; d <= 3; ++d) {
        old[d - 1] = xp(p, d);
        x[d - 1] = centre[d - 1];
      }
      safe_move(x, old);
      for (int d = 1; d <= 3; ++d) xp(p, d) = x[d - 1];
      partp(p) = c;
    };
    if (c <= ncoarse) {
      walk_grid_particles(g, [&](std::int32_t p) {
        if (typep(p).family == FAM_TRACER_GAS) gather(p);
      });
    } else {
      walk_tracers_around(c - ncoarse - ((c - ncoarse - 1) / ngridmax) * ngridmax, ilevel - 1,
                          gather);
    }
  }
}

void post_make_grid_fine_hook(const BatchVector<std::int32_t>& parents,
                              const BatchVector<std::int32_t>& cells, int ind, int ilevel, int n) {
  const double dx_c = std::ldexp(1.0, -ilevel), dx_f = std::ldexp(1.0, 1 - ilevel);
  for (int k = 1; k <= n; ++k) {
    const std::int32_t p = parents(k), c = cells(k), g = son(c);
    if (g <= 0) continue;
    // While the initial mesh is built (or the load balancer moves grids) the children's gas is
    // filled only after this step: the tracers are then dealt in equal shares.
    const bool filled = !new_cells_filled_elsewhere();
    double rho[9], total = 0.0;
    for (int j = 1; j <= 8; ++j) {
      rho[j] = filled ? uold(cell_index(j, g), 1) : 1.0;
      total += rho[j];
    }
    double centre[3];
    cellcenter(ind, p, dx_f, centre);
    walk_tracers_around(p, ilevel - 1, [&](std::int32_t q) {
      if (!at_point(q, centre)) return;
      double u;
      ranf(tracer_seed, u);
      int chosen = 0;
      for (int j = 1; j <= 8 && chosen == 0; ++j) {
        const double s = (1.0 / total) * rho[j];
        if (u < s)
          chosen = j;
        else
          u -= s;
      }
      // Rounding may leave u above every share: the last child with a positive share then.
      for (int j = 8; j >= 1 && chosen == 0; --j)
        if ((1.0 / total) * rho[j] > 0.0) chosen = j;
      if (chosen == 0) return;  // no gas in any child (0/0): the tracer stays at the centre
      double x[3], old[3];
      cellcenter(chosen, g, dx_c, x);
      for (int d = 1; d <= 3; ++d) old[d - 1] = xp(q, d);
      safe_move(x, old);
      for (int d = 1; d <= 3; ++d) xp(q, d) = x[d - 1];
      partp(q) = cell_index(chosen, g);
    });
  }
}

void refresh_tracer_cells() {
  // Tracers bound for another process are still listed in ghost grids: every list is walked.
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    std::int32_t igrid = level_head(icpu, levelmin);
    for (std::int32_t k = 1; k <= level_count(icpu, levelmin) && igrid > 0; ++k) {
      walk_grid_particles(igrid, [igrid](std::int32_t p) {
        if (typep(p).family == FAM_TRACER_GAS) partp(p) = cell_below(p, igrid);
      });
      igrid = grid_next(igrid);
    }
  }
}

void register_tracer_hooks() {
  register_new_grid_step(MeshStepSlot::tracers, new_grids);
  register_dying_grid_step(MeshStepSlot::tracers, dying_grids);
  tracer_move_step = move_tracer_fine;
}

void forget_tracer_hooks() {
  register_new_grid_step(MeshStepSlot::tracers, nullptr);
  register_dying_grid_step(MeshStepSlot::tracers, nullptr);
  tracer_move_step = nullptr;
}

}  // namespace orvane
