// The source density of the Poisson equation on one level: the gas and the analytic density of
// the level and of every finer level, laid in as one pseudo-particle per cell and level, plus the
// particles held in the level's grids, and at the base level the total mass and its first
// moments (multipole) and the mean density. As side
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

// The particles of the level's own and ghost grids (tracers left out) deposited by cloud-in-cell
// into rho, coarse_rho and the count in phi; at levelmin their mass and moments are added to
// multipole (this process's share). Ghost contributions reach their owners by rho_fine's
// reverse exchanges.
void rho_from_current_level(int ilevel);

// Mass and mass-weighted centre (user units) of every own cell of the level, the cells below
// it included, into unew(cell, 1..4); copied to the ghost cells. Collective.
void multipole_fine(int ilevel);

// rho cleared on the level's own, ghost and boundary grids, then, with hydro, every own cell's
// multipole deposited by cloud-in-cell; at levelmin the moments are added to multipole.
// Collective only through its callers' exchanges.
void cic_from_multipole(int ilevel);

}  // namespace orvane
