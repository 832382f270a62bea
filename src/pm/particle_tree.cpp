#include "pm/particle_tree.hpp"

#include <mpi.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "pm/particle_batches.hpp"
#include "pm/particle_list.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Length of one base cell in code units, and the offsets of the base-cell coordinates.
struct Geometry {
  double scale;
  double skip[3];
  int n[3];
  Geometry() {
    scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
    skip[0] = coarse_imin;
    skip[1] = coarse_jmin;
    skip[2] = coarse_kmin;
    n[0] = nx;
    n[1] = ny;
    n[2] = nz;
  }
  // Base-cell coordinate of a position.
  double X(double x, int d) const { return x / scale + skip[d - 1]; }
  // The base-cell coordinates of particle p.
  std::array<double, 3> X(std::int32_t p) const { return {X(xp(p, 1), 1), X(xp(p, 2), 2), X(xp(p, 3), 3)}; }
  // One box length in code units along axis d.
  double period(int d) const { return (n[d - 1] - skip[d - 1]) * scale; }
  // Wraps a coordinate once into the box.
  void wrap(double& x, int d) const {
    if (X(x, d) < 0.0) x += period(d);
    if (X(x, d) >= n[d - 1]) x -= period(d);
  }
};

void verbose_entry(const char* name, int ilevel) {
  if (verbose) std::printf("   Entering %s for level %s\n", name, fmt_i(ilevel, 2).c_str());
}

using Marker = void (*)(const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>&,
                        const BatchVector<std::int32_t>&, int, int, int);

// The marking pass: the grids of each process list dealt to the threads in chunks of 10, each
// thread gathering their particles into batches of nvector for `mark`.
void mark_level(int ilevel, Marker mark) {
#pragma omp parallel
  {
    auto keep = [](std::int32_t) { return true; };
    auto flush = [&](const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                     const BatchVector<std::int32_t>& ind_grid_part, int ng, int np) {
      mark(ind_grid, ind_part, ind_grid_part, ng, np, ilevel);
    };
    ParticleBatcher<decltype(keep), decltype(flush), decltype(&fetch_position)> batcher(keep, flush,
                                                                                       fetch_position);
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& list = grid_list(icpu, ilevel);
#pragma omp for schedule(dynamic, 10) nowait
      for (std::int32_t i = 1; i <= list.ngrid; ++i) batcher.add_grid(list.igrid(i));
      batcher.finish();
    }
  }
}

void mark_move(std::int32_t ipart, std::int32_t igrid_from, std::int32_t igrid_to) {
  particle_move_target(ipart) = igrid_to;
  ++grid_pending_moves(igrid_from);
}

void clear_lists(int ilevel) {
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& list = grid_list(icpu, ilevel);
#pragma omp parallel for schedule(static, 16)
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      grid_part_head(g) = grid_part_tail(g) = grid_part_count(g) = 0;
    }
  }
}

}  // namespace

// Per axis the place, 0..2, of a particle at base-cell coordinates X in the 3x3x3 father block
// of grid g of a level of cell size dx; false when it lies outside the block (or at a position that is not a number).
static bool block_position(const double X[3], std::int32_t g, double dx, int pos[3]) {
  // Compared, not rounded down: v lies in [0, 3) exactly when its floor lies in 0..2.
  bool inside = true;
  for (int d = 1; d <= 3; ++d) {
    const double v = (X[d - 1] - (xg(g, d) - 3.0 * dx)) / (2.0 * dx);
    inside = inside && v >= 0.0 && v < 3.0;  // false for a position that is not a number
    pos[d - 1] = !inside || (v >= 1.0 && v < 2.0) ? 1 : (v < 1.0 ? 0 : 2);
  }
  return inside;
}

// The shift along axis d that brings a particle moving into grid `target` to the target's side
// of the periodic box: minus or plus one box length, or zero.
static double periodic_shift(const Geometry& geo, std::int32_t p, std::int32_t target, int d) {
  const double D = geo.X(xp(p, d), d) - xg(target, d);
  if (D > 0.5 * geo.n[d - 1]) return -geo.period(d);
  if (D < -0.5 * geo.n[d - 1]) return geo.period(d);
  return 0.0;
}

// The cell, 1..8, of grid g of a level of cell size dx that holds a particle at base-cell
// coordinates X; 0 outside the grid.
static int cell_holding(const double X[3], std::int32_t g, double dx) {
  int ind = 1;
  for (int d = 1; d <= 3; ++d) {
    const double u = (X[d - 1] - (xg(g, d) - dx)) / dx;
    if (!(u >= 0.0 && u < 2.0)) return 0;
    ind += static_cast<int>(u) << (d - 1);
  }
  return ind;
}

void check_tree(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel) {
  const Geometry geo;
  const double dx = std::pow(0.5, ilevel);
  BatchVector<std::int32_t> ind_cell;
  for (int j = 1; j <= ng; ++j) ind_cell(j) = father(ind_grid(j));
  Cube27 nbors_father_cells;
  get3cubefather(ind_cell, nbors_father_cells, ng, ilevel);
  for (int j = 1; j <= np; ++j) {
    const std::int32_t p = ind_part(j), g = ind_grid(ind_grid_part(j));
    int pos[3];
    if (!block_position(geo.X(p).data(), g, dx, pos)) {
      std::printf(" Problem in check_tree at level %d\n A particle has moved outside allowed "
                  "boundaries\n particle %d at %s %s %s, block corner %s %s %s\n",
                  ilevel, idp(p), fmt_es(xp(p, 1), 23, 15).c_str(), fmt_es(xp(p, 2), 23, 15).c_str(),
                  fmt_es(xp(p, 3), 23, 15).c_str(),
                  fmt_es((xg(g, 1) - 3.0 * dx - geo.skip[0]) * geo.scale, 23, 15).c_str(),
                  fmt_es((xg(g, 2) - 3.0 * dx - geo.skip[1]) * geo.scale, 23, 15).c_str(),
                  fmt_es((xg(g, 3) - 3.0 * dx - geo.skip[2]) * geo.scale, 23, 15).c_str());
      std::fflush(stdout);
      clean_stop();
    }
    if (pos[0] == 1 && pos[1] == 1 && pos[2] == 1) continue;
    const std::int32_t target =
        son(nbors_father_cells(ind_grid_part(j), 1 + pos[0] + 3 * pos[1] + 9 * pos[2]));
    if (target == 0) continue;  // stays until a coarser level's pass relocates it
    for (int d = 1; d <= 3; ++d) xp(p, d) += periodic_shift(geo, p, target, d);
    mark_move(p, g, target);
  }
}

void kill_tree(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
               const BatchVector<std::int32_t>& ind_grid_part, int, int np, int ilevel) {
  const Geometry geo;
  const double dx = std::pow(0.5, ilevel);
  for (int j = 1; j <= np; ++j) {
    const std::int32_t p = ind_part(j), g = ind_grid(ind_grid_part(j));
    const int ind = cell_holding(geo.X(p).data(), g, dx);
    if (ind == 0) continue;
    const std::int32_t target = son(cell_index(ind, g));
    if (target > 0) mark_move(p, g, target);
  }
}

void apply_tree_moves(int ilevel) {
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& list = grid_list(icpu, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      const std::int32_t n = grid_pending_moves(g);
      if (n == 0) continue;
      grid_pending_moves(g) = 0;
      std::int32_t moved = 0;
      for (std::int32_t p = grid_part_head(g); p > 0 && moved < n;) {
        const std::int32_t next = nextp(p);
        if (particle_move_target(p) >= 1) {
          remove_list_one(p, g);
          add_list_one(p, particle_move_target(p));
          particle_move_target(p) = 0;
          ++moved;
        }
        p = next;
      }
    }
  }
}

void wrap_into_box(double& x, int d) { Geometry().wrap(x, d); }

void make_tree_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  verbose_entry("make_tree_fine", ilevel);
  mark_level(ilevel, check_tree);
  apply_tree_moves(ilevel);
  if (sink) sink_wrap_step();
}

void kill_tree_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0 || ilevel == nlevelmax || level_stats(1, ilevel + 1) == 0) return;
  verbose_entry("kill_tree_fine", ilevel);
  clear_lists(ilevel + 1);
  mark_level(ilevel, kill_tree);
  apply_tree_moves(ilevel);
}

// Whether kill_tree_fine of the level moves particles into the next level (and so first clears
// the next level's lists).
static bool sorts_into_next_level(int ilevel) {
  return level_stats(1, ilevel) > 0 && ilevel < nlevelmax && level_stats(1, ilevel + 1) > 0;
}

// The grid that the level sort leaves particle p of level-1 grid igrid in, when its way there
// is plain: on level 1 at most one move into another grid of igrid's father block (`block`)
// without a periodic shift, then on every level only a move into the son grid of the cell that
// holds it, ending in a grid of this process. 0 for any other way.
static std::int32_t plain_descent(const Geometry& geo, std::int32_t p, std::int32_t igrid, const Cube27& block,
                                  const std::vector<double>& dx_level) {
  const std::array<double, 3> X = geo.X(p);
  std::int32_t g = igrid;
  for (int l = 1;; ++l) {
    const double dx = dx_level[static_cast<std::size_t>(l)];
    int pos[3];
    if (!block_position(X.data(), g, dx, pos)) return 0;
    if (pos[0] != 1 || pos[1] != 1 || pos[2] != 1) {
      const std::int32_t target = l == 1 ? son(block(1, 1 + pos[0] + 3 * pos[1] + 9 * pos[2])) : 0;
      if (target == 0 || target == g) return 0;
      for (int d = 1; d <= 3; ++d)
        if (periodic_shift(geo, p, target, d) != 0.0) return 0;
      g = target;
    }
    if (!sorts_into_next_level(l)) break;
    const int ind = cell_holding(X.data(), g, dx);
    if (ind == 0) return 0;
    const std::int32_t s = son(cell_index(ind, g));
    if (s == 0) break;
    g = s;
  }
  return cpu_map(father(g)) == myid ? g : 0;
}

bool sort_down_in_one_pass(std::int32_t igrid) {
  if (verbose) std::printf("   Entering sort_down_in_one_pass\n");
  const Geometry geo;
  bool plain = npart == (igrid > 0 ? grid_part_count(igrid) : 0);
  std::vector<std::int32_t> targets;
  if (plain && igrid > 0) {
    BatchVector<std::int32_t> fathers;
    fathers(1) = father(igrid);
    Cube27 block;
    get3cubefather(fathers, block, 1, 1);
    targets.reserve(static_cast<std::size_t>(npart));
    std::vector<double> dx_level(static_cast<std::size_t>(nlevelmax) + 1);
    for (int l = 1; l <= nlevelmax; ++l) dx_level[static_cast<std::size_t>(l)] = std::pow(0.5, l);
    std::int32_t p = grid_part_head(igrid);
    for (std::int32_t k = 1; k <= npart && plain; ++k, p = nextp(p)) {
      targets.push_back(plain_descent(geo, p, igrid, block, dx_level));
      plain = targets.back() > 0;
    }
  }
  // The least of the switches and of the free counts: every process plain, and the smallest
  // free count that the level sort's last virtual_tree_fine would have found, as nothing moves
  // between processes.
  int mine[2] = {plain ? 1 : 0, free_part_count}, least[2] = {0, 0};
  MPI_Allreduce(mine, least, 2, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (least[0] == 0) return false;
  free_part_count_min = least[1];
  for (int l = 1; l <= nlevelmax; ++l)
    if (sorts_into_next_level(l)) clear_lists(l + 1);
  std::int32_t p = igrid > 0 ? grid_part_head(igrid) : 0;
  for (const std::int32_t target : targets) {
    const std::int32_t next = nextp(p);
    if (target != igrid) {
      remove_list_one(p, igrid);
      add_list_one(p, target);
    }
    p = next;
  }
  // As often as the level sort does, once per level with grids.
  if (sink)
    for (int l = 1; l <= nlevelmax; ++l)
      if (level_stats(1, l) > 0) sink_wrap_step();
  return true;
}

static void merge_grid(std::int32_t g) {
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t s = son(cell_index(ind, g));
    if (s == 0 || grid_part_count(s) <= 0) continue;
    if (grid_part_count(g) <= 0) {
      grid_part_head(g) = grid_part_head(s);
      grid_part_tail(g) = grid_part_tail(s);
      grid_part_count(g) = grid_part_count(s);
    } else {
      nextp(grid_part_tail(g)) = grid_part_head(s);
      prevp(grid_part_head(s)) = grid_part_tail(g);
      grid_part_count(g) += grid_part_count(s);
      grid_part_tail(g) = grid_part_tail(s);
    }
  }
}

static void merge_step(int ilevel) {
  verbose_entry("merge_tree_fine", ilevel);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& list = grid_list(icpu, ilevel);
#pragma omp parallel for schedule(static)
    for (std::int32_t i = 1; i <= list.ngrid; ++i) merge_grid(list.igrid(i));
  }
}

void merge_tree_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0 || ilevel == nlevelmax) return;
  merge_step(ilevel);
}

void particles_to_base_grids() {
  make_tree_fine(levelmin);
  for (int l = levelmin - 1; l >= 1; --l) merge_tree_fine(l);
}

void particles_to_new_owners() {
  for (int l = 1; l <= nlevelmax - 1; ++l) {
    kill_tree_fine(l);
    virtual_tree_fine(l);
  }
  virtual_tree_fine(nlevelmax);
  for (int l = nlevelmax - 1; l >= levelmin; --l) merge_tree_fine(l);
}

void init_tree() {
  if (verbose) std::printf("  Entering init_tree\n");
  build_free_list();
  MPI_Allreduce(&free_part_count, &free_part_count_min, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  const Geometry geo;
  for (std::int32_t i = 1; i <= npart; ++i) {
    bool ok = true;
    for (int d = 1; d <= 3; ++d) {
      geo.wrap(xp(i, d), d);
      const double X = geo.X(xp(i, d), d);
      ok = ok && X >= 0.0 && X < geo.n[d - 1];  // false for a position that is not a number
    }
    if (!ok) {
      std::printf(" Error in init_tree: particle %d at %s %s %s lies outside the box after one "
                  "periodic wrap\n",
                  idp(i), fmt_es(xp(i, 1), 23, 15).c_str(), fmt_es(xp(i, 2), 23, 15).c_str(),
                  fmt_es(xp(i, 3), 23, 15).c_str());
      std::fflush(stdout);
      clean_stop();
    }
  }
  if (sink) sink_wrap_step();
  clear_lists(1);
  BatchVector<std::int32_t> ind_part, ind_grid;
  BatchVector<bool> all;
  for (std::int32_t first = 1; first <= npart; first += nvector) {
    const int np = static_cast<int>(std::min<std::int32_t>(nvector, npart - first + 1));
    for (int j = 1; j <= np; ++j) {
      const std::int32_t p = first + j - 1;
      const int i = static_cast<int>(geo.X(xp(p, 1), 1)), k = static_cast<int>(geo.X(xp(p, 2), 2)),
                l = static_cast<int>(geo.X(xp(p, 3), 3));
      ind_part(j) = p;
      ind_grid(j) = son(1 + i + nx * k + nx * ny * l);
      all(j) = true;
      if (ind_grid(j) == 0) {
        std::printf(" Error in init_tree\n Particles appear in unrefined regions\n");
        std::fflush(stdout);
        clean_stop();
      }
    }
    add_list(ind_part, ind_grid, all, np);
  }
  for (int l = levelmin - 1; l >= 1; --l)
    if (level_stats(1, l) > 0 && l < nlevelmax) merge_step(l);
  // The sinks on the mesh: their clouds made anew around the table just read.
  if (sink) sink_clouds_step();
  for (int l = 1; l <= levelmin - 1; ++l) {
    make_tree_fine(l);
    kill_tree_fine(l);
    virtual_tree_fine(l);
  }
}

}  // namespace orvane
