// The steps that the subsystems add to the mesh's own work on grids. The mesh never names a
// solver: each subsystem registers its steps here when it allocates its state (init_hydro for the
// fluid, and so on), and the mesh runs whatever is registered.
//
// Steps of one kind run in the order of `MeshStepSlot`, whatever the order of registration; that
// enumeration is the one place the order is written down. A slot holds at most one step of each
// kind; registering again replaces it, and clear_mesh_steps forgets them all.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

enum class MeshStepSlot : int {
  run_criteria,  // refinement criteria of the run parameters (mass criterion, geometric region)
  hydro,         // the fluid state of the cells
  gravity,       // density and potential
  particles,     // per-grid particle lists
  tracers,       // tracer particles
  count
};

// New grids of level `ilevel`: ind_grid_son(1..nn) were just created, the i-th under the father
// cell ind_cell(i). Runs at the end of make_grid_fine, also while the load balancer or the
// initial mesh build create grids (the step decides whether its state needs prolongation then).
using NewGridStep = void (*)(const BatchVector<std::int32_t>& ind_grid_son,
                             const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn);
// Grids about to return to the free list: ind_grid(1..nn), already unlinked from their level.
using KilledGridStep = void (*)(const BatchVector<std::int32_t>& ind_grid, int nn);
// Grids of level `ilevel` about to be destroyed, while they are still whole: son(ind_cell(i)),
// i = 1..nn, with its position, cells and particle list. Runs at the start of kill_grid.
using DyingGridStep = void (*)(const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn);
// A refinement criterion of level `ilevel`: sets flag1 on the own cells it selects and adds their
// number to nflag. Collective (every process runs the same steps).
using FlagStep = void (*)(int ilevel);

void register_new_grid_step(MeshStepSlot slot, NewGridStep step);
void register_killed_grid_step(MeshStepSlot slot, KilledGridStep step);
void register_dying_grid_step(MeshStepSlot slot, DyingGridStep step);
void register_flag_step(MeshStepSlot slot, FlagStep step);
void clear_mesh_steps();

// Called by the mesh: every registered step of the kind, in slot order.
void run_new_grid_steps(const BatchVector<std::int32_t>& ind_grid_son,
                        const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn);
void run_killed_grid_steps(const BatchVector<std::int32_t>& ind_grid, int nn);
void run_dying_grid_steps(const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn);
void run_flag_steps(int ilevel);

// Whether the cells of grids made now receive their state from elsewhere: while the load
// balancer builds grids for their new owners (the fill brings the values) or the initial mesh is
// built (the set-up fills every level). New-grid steps that prolongate a state skip it then.
bool new_cells_filled_elsewhere();

}  // namespace orvane
