// The multigrid Poisson solve of one level: V-cycles of red-black Gauss-Seidel smoothing over a
// hierarchy of coarser levels built for the solve, with the level's edge folded into the
// right-hand side, and the safe mode that slow convergence switches on.
#pragma once

namespace orvane {

// Solves for phi on every cell of level ilevel (icount: the sub-step, 1 or 2, for the first
// guess and the boundary values). Collective. Leaves the residual, right-hand side and mask in
// force(:, 1..3) and the scan flags in flag2; updates safe_mode, solves_left and
// coarsest_mg_level.
void multigrid_fine(int ilevel, int icount);

// force(:, 3) = 1 on the level's own and ghost grids, -1 on its boundary grids.
void make_fine_mask(int ilevel);
// force(:, 2) of the own cells: the source, minus the potential of the neighbours outside the
// solved region taken at the zero of the linearly interpolated mask (the parent level's
// interpolated potential where the level has no grid). Reads the scan flags of the level
// (set_scan_flag_fine), set after its mask.
void make_fine_bc_rhs(int ilevel, int icount);

// The coarse half of the V-cycle on coarse level l and below, down to coarsest_mg_level; `safe`
// is the safe mode of the level being solved. Collective.
void recursive_multigrid_coarse(int l, bool safe);

}  // namespace orvane
