/*
 * Marks in flag1 the cells of each level that are to be refined, working from the finest level
 * down to the base mesh, because a coarse cell's flag depends on the flags its child grid already
 * holds. On one level the flags start from the existing tree, grow by smoothing, take the
 * refinement criteria, grow again and may finally be cut back by the nesting rule. flag2 is
 * scratch space for the smoothing. Steps that change flags on own cells end by refreshing the
 * ghost and boundary copies, which the next neighbour count reads.
 */
#include "amr/flag_utils.hpp"

#include <cstdio>

#include "amr/boundary_regions.hpp"
#include "amr/mesh_steps.hpp"
#include "amr/refine_region.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// The ghost copies of the level's flags take their owners' values, then the boundary cells
// take the values of the cells they mirror or continue.
static void refresh_copies(int ilevel) {
  // Ghosts come first because a boundary cell may copy from a ghost cell, which must already hold
  // its owner's value.
  make_virtual_fine_int(flag1, ilevel);
  if (has_boundaries) make_boundary_flag(ilevel);
}

// Sets flag1 on the cells of the batch's grids for which `pick` holds; returns their number.
template <typename Pick>
static int flag_cells_where(const BatchVector<std::int32_t>& ind_grid, int n, Pick pick) {
  // A picked cell counts even if its flag1 was already 1, so callers clear the flags first or let
  // `pick` reject flagged cells; otherwise nflag would count it twice.
  int count = 0;
  for (int ind = 1; ind <= twotondim; ++ind)
    for (int i = 1; i <= n; ++i) {
      const std::int32_t c = cell_index(ind, ind_grid(i));
      if (pick(c)) {
        flag1(c) = 1;
        ++count;
      }
    }
  return count;
}

static void verbose_step(int step) {
  if (verbose) std::printf("  ==> end step %d %d\n", step, nflag);
}

// ---- Flag driver ----------------------------------------------------------------------------

void flag_fine(int ilevel, int icount) {
  if (ilevel == nlevelmax) return;
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering flag_fine for level %s\n", fmt_i(ilevel, 2).c_str());

  init_flag(ilevel);
  verbose_step(1);
  // In both cases init_flag has already given the final flags: all cells below levelmin, or the
  // present tree during load balancing.
  if (ilevel < levelmin || balance_phase != 0) return;

  smooth_fine(ilevel);
  verbose_step(2);

  // The registered refinement criteria (the run's mass criterion, then the solvers' own), unless
  // the resolution cap keeps the level unrefined.
  if (!resolution_capped(ilevel)) {
    run_flag_steps(ilevel);
    refresh_copies(ilevel);
  }
  verbose_step(3);

  for (int i = 1; i <= nexpand(ilevel); ++i) smooth_fine(ilevel);
  verbose_step(4);
  if (verbose) std::printf("   ==> Flag %s cells\n", fmt_i(nflag, 6).c_str());

  // With nsubcycle(ilevel - 1) = 2, the rule runs for icount 1 and is skipped for icount 2, the
  // value flag() passes.
  if (ilevel > levelmin && icount < nsubcycle(ilevel - 1)) ensure_ref_rules(ilevel);
}

void init_flag(int ilevel) {
  nflag = 0;
  const Communicator& own = active(ilevel);
  sum_over_batches(own, [](const BatchVector<std::int32_t>& ind_grid, int n) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= n; ++i) flag1(cell_index(ind, ind_grid(i))) = 0;
    return 0;
  });

  if (balance_phase != 0) {
    nflag += static_cast<std::int32_t>(
        sum_over_batches(own, [](const BatchVector<std::int32_t>& ind_grid, int n) {
          return flag_cells_where(ind_grid, n, [](std::int32_t c) { return son(c) > 0; });
        }));
  } else if (ilevel < levelmin) {
    sum_over_batches(own, [](const BatchVector<std::int32_t>& ind_grid, int n) {
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= n; ++i) flag1(cell_index(ind, ind_grid(i))) = 1;
      return 0;
    });
    nflag += twotondim * own.ngrid;
  } else {
    test_flag(ilevel);
  }

  // Serves all three branches, since test_flag changes own cells only.
  refresh_copies(ilevel);
}

void test_flag(int ilevel) {
  nflag += static_cast<std::int32_t>(
      sum_over_batches(active(ilevel), [](const BatchVector<std::int32_t>& ind_grid, int n) {
        return flag_cells_where(ind_grid, n, [](std::int32_t c) {
          const std::int32_t child = son(c);
          if (child <= 0) return false;
          for (int k = 1; k <= twotondim; ++k) {
            const std::int32_t cc = cell_index(k, child);
            // Reads flags of level ilevel + 1, so that level must be flagged before this one.
            if (son(cc) > 0 || flag1(cc) == 1) return true;
          }
          return false;
        });
      }));
}

void flag_coarse() {
  if (verbose) std::printf("  Entering flag_coarse\n");
  for (std::int32_t c = 0; c <= ncoarse; ++c) flag1(c) = 0;
  nflag = 0;
  for (int k = coarse_kmin; k <= coarse_kmax; ++k)
    for (int j = coarse_jmin; j <= coarse_jmax; ++j)
      for (int i = coarse_imin; i <= coarse_imax; ++i) {
        // i, j and k count from 0 and cells from 1: with nx = ny = 3, cell (1, 1, 1) is 1 + 1 + 3
        // + 9 = 14.
        flag1(1 + i + j * nx + k * nx * ny) = 1;
        ++nflag;
      }
  if (verbose) std::printf("   ==> Flag %s cells\n", fmt_i(nflag, 6).c_str());
  make_virtual_coarse_int(flag1);
  if (has_boundaries) make_boundary_coarse();
}

void flag() {
  if (verbose) print_root("Entering flag");
  for (int ilevel = nlevelmax - 1; ilevel >= 1; --ilevel) flag_fine(ilevel, 2);
  flag_coarse();
  if (verbose) print_root("Complete flag");
}

// ---- Smoothing and nesting rules ------------------------------------------------------------

void smooth_fine(int ilevel) {
  if (ilevel == nlevelmax) return;
  if (level_stats(1, ilevel) == 0) return;
  // A lone flagged cell away from any edge of the level grows to a full 3x3x3 cube: threshold 1
  // adds its 6 face neighbours (7 cells), the first 2 adds the 12 cells touching two of those
  // (19), the second 2 adds the 8 corners (27).
  constexpr int threshold[3] = {1, 2, 2};
  flag1(0) = 0;
  const Communicator& own = active(ilevel);
  for (int pass = 0; pass < 3; ++pass) {
    sum_over_batches(own, [](const BatchVector<std::int32_t>& ind_grid, int n) {
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= n; ++i) flag2(cell_index(ind, ind_grid(i))) = 0;
      return 0;
    });
    // Counting reads flag1 only and writes flag2 of the batch's own cells.
    const int t = threshold[pass];
    sum_over_batches(own, [t](const BatchVector<std::int32_t>& ind_grid, int n) {
      GridNbors igridn;
      getnborgrids(ind_grid, igridn, n);
      for (int ind = 1; ind <= twotondim; ++ind) count_nbors(igridn, ind, t, n);
      return 0;
    });
    // Flagging waits until all batches have counted; setting flag1 during the count would make the
    // result depend on batch order.
    nflag += static_cast<std::int32_t>(
        sum_over_batches(own, [](const BatchVector<std::int32_t>& ind_grid, int n) {
          // Cells flagged already drop out of the pass's finds; the others found are flagged.
          return flag_cells_where(ind_grid, n, [](std::int32_t c) {
            if (flag1(c) == 1) flag2(c) = 0;
            return flag2(c) == 1;
          });
        }));
    refresh_copies(ilevel);
  }
}

void ensure_ref_rules(int ilevel) {
  sum_over_batches(active(ilevel), [ilevel](const BatchVector<std::int32_t>& ind_grid, int n) {
    BatchVector<std::int32_t> ind_cell{};
    for (int i = 1; i <= n; ++i) ind_cell(i) = father(ind_grid(i));
    Cube27 cube;
    get3cubefather(ind_cell, cube, n, ilevel);
    for (int i = 1; i <= n; ++i) {
      bool complete = true;
      // The index test comes first, so son is not looked up for a missing cell. One missing or
      // unrefined cell among the 27 clears all flags of the grid, and nflag is not lowered for
      // them.
      for (int m = 1; m <= 27 && complete; ++m) complete = cube(i, m) > 0 && son(cube(i, m)) > 0;
      if (!complete)
        for (int ind = 1; ind <= twotondim; ++ind) flag1(cell_index(ind, ind_grid(i))) = 0;
    }
    return 0;
  });
  refresh_copies(ilevel);
}

}  // namespace orvane
