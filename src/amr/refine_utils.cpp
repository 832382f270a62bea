/*
 * Turns the refinement flags into grids and back: a flagged cell without a child gets one, and a
 * cell that lost its flag has its child destroyed. Grid slots move between one free list and the
 * doubly linked lists of each level, kept per owner process and per boundary region. The drivers
 * pick the cells in batches and hand them to the create and kill routines, which keep links,
 * owners, lists and free counts in step. Levels are handled from coarse to fine, and a level's
 * communicators are rebuilt before the next pass walks its grids.
 */
#include "amr/refine_utils.hpp"

#include <mpi.h>

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/authorize.hpp"
#include "amr/mesh_steps.hpp"
#include "amr/nbors_utils.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/ordering.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// ---- Grid lists -----------------------------------------------------------------------------

static void list_append(std::int32_t g, std::int32_t& head, std::int32_t& tail, std::int32_t& count) {
  // A slot from the free list still carries its old free-list link here. Clearing it makes g a
  // proper end of the list, so callers must have read that link beforehand.
  grid_next(g) = 0;
  if (count > 0) {
    // The count, not the head, decides whether the list is empty. Whoever unlinks a grid must
    // therefore lower the count, or the next append would link to a tail that is gone.
    grid_prev(g) = tail;
    grid_next(tail) = g;
    tail = g;
  } else {
    grid_prev(g) = 0;
    head = g;
    tail = g;
  }
  ++count;
}

// Unlinks g; the caller lowers the count.
static void list_unlink(std::int32_t g, std::int32_t& head, std::int32_t& tail) {
  // The two neighbours tell the four cases apart: g in the middle, at the tail, at the head, or
  // alone. The links of g itself are left as they are; kill_grid overwrites them when the slot
  // returns to the free list.
  const std::int32_t p = grid_prev(g), n = grid_next(g);
  if (p != 0 && n != 0) {
    grid_next(p) = n;
    grid_prev(n) = p;
  } else if (p != 0) {
    grid_next(p) = 0;
    tail = p;
  } else if (n != 0) {
    grid_prev(n) = 0;
    head = n;
  } else {
    head = 0;
    tail = 0;
  }
}

// The list a grid of `ilevel` joins: its boundary region's, or its parent cell owner's.
static void append_to_level_list(std::int32_t g, int ilevel, int ibound, bool boundary_region) {
  if (boundary_region) {
    list_append(g, bnd_head(ibound, ilevel), bnd_tail(ibound, ilevel), bnd_count(ibound, ilevel));
  } else {
    // The father link must be set before this call. kill_grid finds the list by the same rule, so
    // the parent cell's owner must still name the list that holds the grid when it is destroyed.
    const int icpu = cpu_map(father(g));
    list_append(g, level_head(icpu, ilevel), level_tail(icpu, ilevel), level_count(icpu, ilevel));
  }
}

// ---- Geometry -------------------------------------------------------------------------------

// Base cells across the box and the factor from base-cell units to user units.
static double base_cell_scale() { return boxlen / static_cast<double>(coarse_imax - coarse_imin + 1); }

// Every caller on a thread gets the same array, so its contents last only until the next use on
// that thread.
FArray<double, 2>& batch_positions() {
  thread_local FArray<double, 2> x;
  if (!x.allocated()) x.allocate1({nvector, 3}, "batch positions");
  return x;
}

FArray<std::int32_t, 1>& batch_owners() {
  thread_local FArray<std::int32_t, 1> c;
  if (!c.allocated()) c.allocate1({nvector}, "batch owners");
  return c;
}

// Bits 0, 1 and 2 of ind - 1 pick the lower or upper half in x, y and z. For ind = 6, ind - 1 is
// binary 101: upper in x, lower in y, upper in z. At level 1 dx is 0.5, so the offsets from the
// grid centre are +0.25, -0.25 and +0.25 base cells.
void cell_centres(const BatchVector<std::int32_t>& ind_grid, int ind, int ilevel, int n,
                  FArray<double, 2>& x) {
  // The shift is done on an int, so ilevel must stay below 31.
  const double dx = 1.0 / static_cast<double>(1 << ilevel);  // 0.5^ilevel: exact
  const double scale = base_cell_scale();
  // Grid centres count from the corner of the whole base mesh, user positions from the corner of
  // the domain box. With coarse_imin = 1, a centre at 1.5 with offset -0.25 becomes 0.25 base
  // cells.
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  for (int k = 1; k <= 3; ++k) {
    const double offset = (static_cast<double>(((ind - 1) >> (k - 1)) & 1) - 0.5) * dx;
    for (int i = 1; i <= n; ++i) x(i, k) = (xg(ind_grid(i), k) + offset - skip[k - 1]) * scale;
  }
}

// ---- Creation and destruction ---------------------------------------------------------------

void make_grid_coarse(std::int32_t ind_cell, int ibound, bool boundary_region) {
  // Takes the first free slot. The list must not be empty, which refine_coarse makes sure of
  // before its first call.
  const std::int32_t igrid = free_head;
  free_head = grid_next(igrid);
  --free_count;
  used_grids = ngridmax - free_count;

  // Inverts the base cell number 1 + i + nx*j + nx*ny*k. With nx = 4 and ny = 3, cell 18 gives k =
  // 17/12 = 1, j = 5/4 = 1 and i = 17%4 = 1.
  const int k = (ind_cell - 1) / (nx * ny);
  const int j = ((ind_cell - 1) % (nx * ny)) / nx;
  const int i = (ind_cell - 1) % nx;
  xg(igrid, 1) = i + 0.5;
  xg(igrid, 2) = j + 0.5;
  xg(igrid, 3) = k + 0.5;
  son(ind_cell) = igrid;
  father(igrid) = ind_cell;

  // Base-level neighbours wrap around the base mesh: every level-1 grid has all six.
  auto base_cell = [](int a, int b, int c) {
    // Adding the size first keeps the remainder from going negative: with nx = 4, a = -1 becomes 3
    // and a = 4 becomes 0.
    a = (a + nx) % nx;
    b = (b + ny) % ny;
    c = (c + nz) % nz;
    return 1 + a + nx * b + nx * ny * c;
  };
  nbor(igrid, 1) = base_cell(i - 1, j, k);
  nbor(igrid, 2) = base_cell(i + 1, j, k);
  nbor(igrid, 3) = base_cell(i, j - 1, k);
  nbor(igrid, 4) = base_cell(i, j + 1, k);
  nbor(igrid, 5) = base_cell(i, j, k - 1);
  nbor(igrid, 6) = base_cell(i, j, k + 1);

  // Owner 0 matches no process number, so cells of a boundary region belong to nobody.
  if (boundary_region) {
    for (int ind = 1; ind <= twotondim; ++ind) cpu_map(cell_index(ind, igrid)) = 0;
  } else {
    BatchVector<std::int32_t> grid;
    grid(1) = igrid;
    FArray<double, 2>& x = batch_positions();
    FArray<std::int32_t, 1>& owner = batch_owners();
    for (int ind = 1; ind <= twotondim; ++ind) {
      cell_centres(grid, ind, 1, 1, x);
      cmp_cpumap(x, owner, 1);
      cpu_map(cell_index(ind, igrid)) = owner(1);
    }
  }
  append_to_level_list(igrid, 1, ibound, boundary_region);
}

// Rows 1..nn must be cells without a child, all at the same position ind in their grids, and more
// than nn slots must be free. The grids are made complete (position, parent, neighbours, owners)
// before they join a list and before the new-grid steps run on them.
void make_grid_fine(const BatchVector<std::int32_t>& ind_grid,
                    const BatchVector<std::int32_t>& ind_cell, int ind, int ilevel, int nn,
                    int ibound, bool boundary_region) {
  BatchVector<std::int32_t> ind_grid_son;
  // The whole chain is read before any slot joins a level list, because list_append overwrites the
  // links being followed here.
  std::int32_t slot = free_head;
  for (int i = 1; i <= nn; ++i) {
    ind_grid_son(i) = slot;
    slot = grid_next(slot);
  }
  free_head = slot;
  free_count -= nn;
  used_grids = ngridmax - free_count;

  // This is the cell size of the parent level, since a new grid is centred on its parent cell. For
  // ilevel = 2, dx is 0.5 and the new centre lies 0.25 from the parent grid's centre along each
  // axis.
  const double dx = 1.0 / static_cast<double>(1 << (ilevel - 1));
  for (int k = 1; k <= 3; ++k) {
    const double offset = (static_cast<double>(((ind - 1) >> (k - 1)) & 1) - 0.5) * dx;
    for (int i = 1; i <= nn; ++i) xg(ind_grid_son(i), k) = xg(ind_grid(i), k) + offset;
  }
  for (int i = 1; i <= nn; ++i) {
    son(ind_cell(i)) = ind_grid_son(i);
    father(ind_grid_son(i)) = ind_cell(i);
  }

  // The neighbours kept for a grid are cells of the parent level: those that touch its parent
  // cell, one per face.
  GridNbors igridn;
  CellNbors ind_nbor;
  getnborgrids(ind_grid, igridn, nn);
  getnborcells(igridn, ind, ind_nbor, nn);
  for (int d = 1; d <= twondim; ++d)
    for (int i = 1; i <= nn; ++i) nbor(ind_grid_son(i), d) = ind_nbor(i, d);
  // A missing neighbour is accepted when the parent cell belongs to another process or to a
  // boundary region, but under a cell of this process it stops the run.
  for (int d = 1; d <= twondim; ++d)
    for (int i = 1; i <= nn; ++i)
      if (ind_nbor(i, d) == 0 && cpu_map(ind_cell(i)) == myid) {
        std::printf(" Fatal error in make_grid_fine\n");
        std::printf(" %d %d\n", myid, cpu_map(ind_cell(i)));
        std::printf(" %d %d %d %s\n", ilevel, d, ibound, boundary_region ? "T" : "F");
        clean_stop();
      }

  if (boundary_region) {
    for (int c = 1; c <= twotondim; ++c)
      for (int i = 1; i <= nn; ++i) cpu_map(cell_index(c, ind_grid_son(i))) = 0;
  } else {
    FArray<double, 2>& x = batch_positions();
    FArray<std::int32_t, 1>& owner = batch_owners();
    // A new cell's owner follows from its own position and may differ from the parent cell's
    // owner, which is the one that selects the grid's list.
    for (int c = 1; c <= twotondim; ++c) {
      cell_centres(ind_grid_son, c, ilevel, nn, x);
      cmp_cpumap(x, owner, nn);
      for (int i = 1; i <= nn; ++i) cpu_map(cell_index(c, ind_grid_son(i))) = owner(i);
    }
  }
  for (int i = 1; i <= nn; ++i) append_to_level_list(ind_grid_son(i), ilevel, ibound, boundary_region);

  run_new_grid_steps(ind_grid_son, ind_cell, ilevel, nn);
}

// Each row must name a different cell that has a child. The order matters: the dying-grid steps
// see the grids intact, then the grids are unlinked and wiped, and only then do the slots become
// free again.
void kill_grid(const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn, int ibound,
               bool boundary_region) {
  if (nn <= 0) return;
  run_dying_grid_steps(ind_cell, ilevel, nn);
  BatchVector<std::int32_t> g{};  // rows past nn are never read
  for (int i = 1; i <= nn; ++i) {
    g(i) = son(ind_cell(i));
    son(ind_cell(i)) = 0;
  }
  for (int i = 1; i <= nn; ++i) {
    if (boundary_region) {
      list_unlink(g(i), bnd_head(ibound, ilevel), bnd_tail(ibound, ilevel));
    } else {
      // The batch may mix owners, so these counts fall row by row; a boundary batch belongs to one
      // region, and its count falls once after the loop.
      const int icpu = cpu_map(ind_cell(i));
      list_unlink(g(i), level_head(icpu, ilevel), level_tail(icpu, ilevel));
      --level_count(icpu, ilevel);
    }
  }
  if (boundary_region) bnd_count(ibound, ilevel) -= nn;

  for (int i = 1; i <= nn; ++i) {
    for (int k = 1; k <= 3; ++k) xg(g(i), k) = 0.0;
    father(g(i)) = 0;
    for (int d = 1; d <= twondim; ++d) nbor(g(i), d) = 0;
  }
  // Creation sets no child links or flags in the new cells, so a reused slot relies on the zeros
  // written here.
  for (int c = 1; c <= twotondim; ++c)
    for (int i = 1; i <= nn; ++i) {
      const std::int32_t cell = cell_index(c, g(i));
      son(cell) = 0;
      flag1(cell) = 0;
      flag2(cell) = 0;
      cpu_map(cell) = 0;
      new_cpu_map(cell) = 0;
    }
  run_killed_grid_steps(g, nn);
  // Freed slots go to the end of the free list in batch order, while creation takes from the
  // front.
  for (int i = 1; i <= nn; ++i) {
    if (free_tail == 0)
      free_head = g(i);  // every slot was in use: the freed slot starts the list
    else
      grid_next(free_tail) = g(i);
    grid_prev(g(i)) = free_tail;
    grid_next(g(i)) = 0;
    free_tail = g(i);
  }
  free_count += nn;
}

// ---- Drivers --------------------------------------------------------------------------------

static void stop_no_free_memory() {
  std::printf(" No more free memory\n");
  std::printf(" Increase ngridmax\n");
  clean_stop();
}

// level_stats(1..4, ilevel) and used_grids_max, over all processes.
static void update_level_stats(int ilevel) {
  // Only this process's own list is counted, so ghost copies do not enter the sums. The reductions
  // are collective: every process must get here for the same level.
  std::int32_t mine = level_count(myid, ilevel);
  MPI_Allreduce(&mine, &level_stats(1, ilevel), 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&mine, &level_stats(2, ilevel), 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(&mine, &level_stats(3, ilevel), 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(&used_grids, &used_grids_max, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  // The mean is an integer division: 10 grids on 4 processes give 2.
  level_stats(4, ilevel) = level_stats(1, ilevel) / ncpu;
}

static void verbose_count(const char* what, std::int32_t n) {
  if (verbose) std::printf("   ==> %s%s sub-grids\n", what, fmt_i(n, 6).c_str());
}

// Visits every base cell of a box (k slowest, i fastest).
template <typename Visit>
static void for_box(int imin, int imax, int jmin, int jmax, int kmin, int kmax, Visit visit) {
  for (int k = kmin; k <= kmax; ++k)
    for (int j = jmin; j <= jmax; ++j)
      for (int i = imin; i <= imax; ++i) visit(1 + i + nx * j + nx * ny * k);
}

// The domain box (ibound 0) and then every boundary region's box.
template <typename Visit>
static void for_base_boxes(Visit visit) {
  for_box(coarse_imin, coarse_imax, coarse_jmin, coarse_jmax, coarse_kmin, coarse_kmax,
          [&](std::int32_t c) { visit(c, 0); });
  for (int ib = 1; ib <= nboundary; ++ib)
    for_box(ibound_min(ib), ibound_max(ib), jbound_min(ib), jbound_max(ib), kbound_min(ib),
            kbound_max(ib), [&](std::int32_t c) { visit(c, ib); });
}

// Grids are made before others are destroyed, so slots freed in this pass cannot serve its own
// creations.
void refine_coarse() {
  if (verbose) std::printf("  Entering refine_coarse\n");
  authorize_coarse();
  std::int32_t ngrid_to_make = 0;
  for (std::int32_t c = 1; c <= ncoarse; ++c)
    if (flag2(c) == 1 && flag1(c) == 1 && son(c) == 0) ++ngrid_to_make;
  // Stops unless at least one slot would remain. The free list thus never runs empty during
  // creation, and free_tail keeps naming a real slot for kill_grid to append to.
  if (free_count - ngrid_to_make <= 0) stop_no_free_memory();
  for_base_boxes([](std::int32_t c, int ib) {
    if (flag2(c) == 1 && flag1(c) == 1 && son(c) == 0) make_grid_coarse(c, ib, ib > 0);
  });
  verbose_count("Make ", ngrid_to_make);
  std::int32_t ngrid_to_kill = 0;
  for_base_boxes([&](std::int32_t c, int ib) {
    if (flag1(c) == 0 && son(c) > 0) {
      BatchVector<std::int32_t> cell;
      cell(1) = c;
      kill_grid(cell, 1, 1, ib, ib > 0);
      ++ngrid_to_kill;
    }
  });
  verbose_count("Kill ", ngrid_to_kill);
  update_level_stats(1);
}

// The lists of a level in refinement order: own grids at position myid, ghost grids of every
// other process, then the boundary regions.
template <typename Visit>
static void for_level_lists(int ilevel, Visit visit) {
  for (int icpu = 1; icpu <= ncpu + nboundary; ++icpu) {
    const Communicator& list = icpu == myid  ? active(ilevel)
                               : icpu <= ncpu ? reception(icpu, ilevel)
                                              : bnd_grids(icpu - ncpu, ilevel);
    const int ibound = icpu > ncpu ? icpu - ncpu : 0;
    // Cuts the list into batches: with nvector = 32, a list of 70 grids is visited as 32, 32 and
    // 6. An empty list is not visited at all.
    for (std::int32_t start = 1; start <= list.ngrid; start += nvector) {
      const int n = static_cast<int>(std::min<std::int32_t>(nvector, list.ngrid - start + 1));
      BatchVector<std::int32_t> ind_grid;
      for (int i = 1; i <= n; ++i) ind_grid(i) = list.igrid(start + i - 1);
      visit(ind_grid, n, ibound);
    }
  }
}

void refine_fine(int ilevel) {
  if (ilevel == nlevelmax) return;
  // This total covers all processes, so they all leave together and the collective calls further
  // down stay matched.
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering refine_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  authorize_fine(ilevel);

  // In the shrink phase nothing is created, and flag2 instead of flag1 decides below which
  // children go.
  if (!shrink_phase) {
    std::int32_t ngrid_to_make = 0;
    for_level_lists(ilevel, [&](const BatchVector<std::int32_t>& ind_grid, int n, int ibound) {
      // One cell position at a time, because make_grid_fine takes a single ind for its whole
      // batch.
      for (int ind = 1; ind <= twotondim; ++ind) {
        BatchVector<std::int32_t> grids, cells;
        int ngrid = 0;
        for (int i = 1; i <= n; ++i) {
          const std::int32_t c = cell_index(ind, ind_grid(i));
          if (flag2(c) == 1 && flag1(c) == 1 && son(c) == 0) {
            ++ngrid;
            grids(ngrid) = ind_grid(i);
            cells(ngrid) = c;
          }
        }
        ngrid_to_make += ngrid;
        // Checked for each batch, since free_count falls as batches are made. As on the base
        // level, one slot has to stay free.
        if (ngrid >= free_count) stop_no_free_memory();
        if (ngrid > 0) make_grid_fine(grids, cells, ind, ilevel + 1, ngrid, ibound, ibound > 0);
      }
    });
    verbose_count("Make ", ngrid_to_make);
  }

  std::int32_t ngrid_to_kill = 0;
  for_level_lists(ilevel, [&](const BatchVector<std::int32_t>& ind_grid, int n, int ibound) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      BatchVector<std::int32_t> cells;
      int ngrid = 0;
      for (int i = 1; i <= n; ++i) {
        const std::int32_t c = cell_index(ind, ind_grid(i));
        const bool kill = shrink_phase ? son(c) > 0 && flag2(c) == 0 : son(c) > 0 && flag1(c) == 0;
        if (kill) cells(++ngrid) = c;
      }
      if (ngrid == 0) continue;
      kill_grid(cells, ilevel + 1, ngrid, ibound, ibound > 0);
      ngrid_to_kill += ngrid;
    }
  });
  verbose_count("Kill ", ngrid_to_kill);
  // Refreshes the total that refine_fine tests when it is called for the next level.
  update_level_stats(ilevel + 1);
}

void refine() {
  if (verbose) std::printf(" Entering refine\n");
  refine_coarse();
  build_comm(1);
  make_virtual_fine_int(cpu_map, 1);
  // Pass ilevel creates and destroys grids of level ilevel + 1, so the loop ends one level before
  // the finest. The rebuilt communicators of ilevel + 1 supply the lists which the next pass
  // walks.
  for (int ilevel = 1; ilevel <= nlevelmax - 1; ++ilevel) {
    refine_fine(ilevel);
    build_comm(ilevel + 1);
    make_virtual_fine_int(cpu_map, ilevel + 1);
  }
  if (verbose) std::printf(" Complete refine\n");
}

}  // namespace orvane
