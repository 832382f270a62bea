// The particle tree across levels: which grid's list holds each particle as the level step goes
// down and up the oct tree. Every routine works on the grids of the level in every process list
// held here (own grids, then the ghost grids of processes 1..ncpu in order) and returns at once
// when the level holds no grid anywhere.
//
// Moves are made in two phases: threads mark particles (particle_move_target, and
// grid_pending_moves of their grids), then apply_tree_moves relinks them on one thread in list
// order, so the lists do not depend on the number of threads.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// Start-up: the free list, the periodic wrap of every position, every particle linked to the
// level-1 grid under its coarse cell, then handed down to levelmin. Collective.
void init_tree();

// Wraps coordinate x (axis d) once into the box, as the tree wraps the particles' positions.
void wrap_into_box(double& x, int d);

// With sinks, which are not in the particle store: the wrap of their positions into the box
// where the tree wraps the particles', and their clouds made anew once init_tree has linked
// the particles; registered by the sinks with their table (null without).
inline void (*sink_wrap_step)() = nullptr;
inline void (*sink_clouds_step)() = nullptr;

// Particles that left the father cell of their grid move to the grid of the same level under the
// father-level cell that now holds them (positions shifted by one box across the periodic edge).
void make_tree_fine(int ilevel);

// Particles of the level's grids in a refined cell move into that cell's son grid.
void kill_tree_fine(int ilevel);

// The level sort from level 1 (make_tree_fine, kill_tree_fine and virtual_tree_fine of every
// level) in one pass, when every particle of every process sits in the level-1 grid igrid of its
// process (0: none) and each one's way down is plain: at most one move to a neighbouring grid on
// level 1 without a periodic shift, then only into son grids, ending in a grid of its process.
// Each then goes straight to that grid, the lists left as the level sort leaves them and the sink
// positions wrapped as it wraps them. Otherwise, on any process, nothing changes and false is
// returned. Collective (one reduction, which also sets free_part_count_min).
bool sort_down_in_one_pass(std::int32_t igrid);

// The lists of the son grids of the level's grids are appended to their fathers' lists (the
// sons keep their lists, stale until kill_tree_fine clears them).
void merge_tree_fine(int ilevel);

// Relinks every marked particle of the level's grids and clears the marks.
void apply_tree_moves(int ilevel);

// Marks the batch's particles for same-level moves; ind_grid_part(j) is the position in
// ind_grid of the grid of particle j. A particle outside the 3x3x3 father block of its grid
// (or at a position that is not a number) stops the run.
void check_tree(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel);

// Marks the batch's particles for moves into the son grids of their cells.
void kill_tree(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
               const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel);

// The particles through a load balance: first up to the level-1 grids, then, once the grids
// have their new owners, down the tree (leaving every ghost grid for its owner) and merged back
// up to levelmin. Collective.
void particles_to_base_grids();
void particles_to_new_owners();

// Sends every particle of a ghost grid of the level to the process that owns the grid, which
// links it into its own copy; the sender frees the slots. Collective.
void virtual_tree_fine(int ilevel);

}  // namespace orvane
