// The source density of the Poisson equation on one level: the gas and the analytic density of
// the level and of every finer level, laid in as one pseudo-particle per cell and level, and at
// the base level the total mass and its first moments (multipole) and the mean density. As side
// products it leaves in phi the refinement count of the mass criterion and in new_cpu_map the
// marks of the cells whose count reaches m_refine.
#pragma once

namespace orvane {

// Collective. Nothing without poisson or on a level that is empty everywhere. The multipole pass
// over the finer levels runs at levelmin and at sub-step 2; at sub-step 1 above levelmin the
// level keeps the deposit of the pass its coarser level just made.
void rho_fine(int ilevel, int icount);

// The multipole pass: for every level from nlevelmax down to `ilevel` the cell multipoles (with
// hydro), their deposit into rho and the exchanges of rho. A pass that covers levelmin sets
// multipole to this process's moments (the sum over processes is rho_fine's).
void multipole_pass(int ilevel);

// Mass and mass-weighted centre (user units) of every own cell of the level, the cells below
// it included, into unew(cell, 1..4); copied to the ghost cells. Collective.
void multipole_fine(int ilevel);

// rho cleared on the level's own, ghost and boundary grids, then, with hydro, every own cell's
// multipole deposited by cloud-in-cell; at levelmin the moments are added to multipole.
// Collective only through its callers' exchanges.
void cic_from_multipole(int ilevel);

}  // namespace orvane
