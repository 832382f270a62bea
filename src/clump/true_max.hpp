// The sub-cell position of a density maximum: one partial Newton step of a quadratic fit of the
// density on the 27-point stencil around a position, the step limited to just under half a
// stencil spacing. Used for the peak positions of clumps and the birth places of sinks.
#pragma once

namespace orvane {

// x, y, z in code length units (0..boxlen), moved in place; lev sets the spacing 0.5^lev of a
// coarse cell. The density of a stencil point is that of the leaf cell (at most at level lev)
// that holds it: the gas density for ivar_clump != 0 (nothing moves without hydro), rho for 0.
// Reads this process's cells only.
void true_max(double& x, double& y, double& z, int lev);

}  // namespace orvane
