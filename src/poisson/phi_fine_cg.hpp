// The conjugate-gradient solve of a refined level: the 7-point Laplacian of the level alone, the
// parent potential interpolated as fixed values where the level ends. Columns 1..3 of force of
// the level serve as the residual, the search direction and the product of the operator with it
// until force_fine computes the acceleration again.
#pragma once

namespace orvane {

// Solves for phi on the own cells of level ilevel and exchanges it to the ghost cells; icount (1
// or 2) is the sub-step for the interpolated values. Process 1 prints the line of the solve.
// Collective; nothing when the level is empty or there is no source.
void phi_fine_cg(int ilevel, int icount);

// force(:, 1) and force(:, 2) = b - A phi on the own cells: the residual and the first search
// direction.
void cmp_residual_cg(int ilevel, int icount);

// force(:, 3) = A applied to force(:, 2) on the own cells (0 for a neighbour outside the level
// or in a boundary grid).
void cmp_ap_cg(int ilevel);

}  // namespace orvane
