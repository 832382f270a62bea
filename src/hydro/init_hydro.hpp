// The fluid set-up: allocation of the per-cell fluid arrays and their restart from a snapshot,
// the fluid snapshot file, the initial fluid state of a fresh run (analytic regions at the cell
// centres) and the fluid refinement criteria.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "amr/nbors_utils.hpp"
#include "support/batch_array.hpp"

namespace orvane {

// ---- Fluid state and its files ---------------------------------------------------------------
// Allocates and zeroes uold, unew and the optional arrays of the switches that are set, and
// registers them with the load balancer; on a restart fills uold (and the equilibrium arrays)
// from hydro_NNNNN.outCCCCC of snapshot nrestart. Collective on restart.
void init_hydro();

// Writes the fluid file `filename` + CCCCC of this process (every grid it holds, level by
// level, list by list) and, on process 1, the descriptor `filedesc`. Every process calls it.
void backup_hydro(const std::string& filename, const std::string& filedesc);


// Names of the variables of the fluid file, in file order, for the current settings
// (write_conservative, strict_equilibrium): 5 or 7 names.
int hydro_file_variables(const char* names[7]);

// ---- Initial conditions -------------------------------------------------------------------
using CellPositions = BatchArray<double, 3, 1>;  // (1:32, 1:3), user length units
using CellStates = BatchArray<double, 5, 1>;     // (1:32, 1:5)

// Fills every level of a fresh run, finest first, restricting each level into its parents and
// refreshing ghost and boundary cells. Collective.
void init_flow();
// Fills the own cells of one level from the analytic set-up. Collective.
void init_flow_fine(int ilevel);
// With filetype 'quist': the fluid of a level from the gas particles of the store, the shares
// that fell into ghost cells gathered by their owners first; registered by the particle store
// when it is made (null before). Collective.
inline void (*gas_particle_flow_step)(int ilevel) = nullptr;

// Conservative state (density, momenta, total energy) of the cells centred at x(1..nn, 1..3)
// of size dx, from the recipe `condinit_kind`. Rows past nn are not touched.
void condinit(const CellPositions& x, CellStates& u, double dx, int nn);
// Primitive state (density, velocities, pressure) of the region recipe: a floor state overlaid by
// the square and point regions 1..nregion in order.
void region_condinit(const CellPositions& x, CellStates& q, double dx, int nn);
// Density, velocity and pressure of nn cells into density, momentum and total energy.
void primitive_to_conservative(const CellStates& q, CellStates& u, int nn);
// The isothermal gas layer about the mid-plane z = boxlen/2 (primitive state).
void ana_disk_potential_condinit(const CellPositions& x, CellStates& q, double dx, int nn);

// ---- Refinement criteria ------------------------------------------------------------------
// Flags (flag1 = 1) the cells of `ilevel` whose fluid gradients or Jeans length call for more
// resolution, within the level's refinement region; adds the newly flagged cells to nflag.
void hydro_flag(int ilevel);

using BatchStates = BatchArray<double, 5, 1>;  // (1:32, 1:5) conservative or primitive states
// Gradient criteria along one axis: ok(i) |= the jump from the minus neighbour to the cell or
// from the cell to the plus neighbour exceeds a threshold. The states are overwritten with
// primitive variables.
void hydro_refine(BatchStates& uum, BatchStates& uu, BatchStates& uup, BatchVector<std::int32_t>& ok,
                  int nn);
// Jeans criteria of the cells ind_cell(1..nn) of `ilevel`: ok(i) |= the Jeans length is at most
// jeans_refine(ilevel) cells.
void jeans_length_refine(const BatchVector<std::int32_t>& ind_cell, BatchVector<std::int32_t>& ok,
                         int nn, int ilevel);
void collapse_jeans_length_refine(const BatchVector<std::int32_t>& ind_cell,
                                  BatchVector<std::int32_t>& ok, int nn, int ilevel);

}  // namespace orvane
