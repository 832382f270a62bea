// The initial mesh of a fresh start, and the initial refinement map read from the
// initial-condition directories.
#pragma once

namespace orvane {

// Builds the uniform levels up to levelmin, then refines level by level under the criteria.
void init_refine();
// Refines the whole hierarchy again now that particles exist (not for grafic files); with gas
// carried as particles, removes them afterwards (remove_gas_particles).
void init_refine_2();
// Gathers every particle into the level-1 grids, deletes the gas particles (kill_gas_part),
// hands the others back down the tree, frees the gas-particle arrays and clears gas_part_mode.
// Collective.
void remove_gas_particles();

// Reads the ic_refmap file of every level from levelmin up into new_cpu_map (the map value at
// each own cell centre, truncated to an integer) and copies it to the ghost cells. Collective.
void init_refmap();
void init_refmap_fine(int ilevel);

}  // namespace orvane
