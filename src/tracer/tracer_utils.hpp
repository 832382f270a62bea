// Monte-Carlo gas tracers (family 0) sit exactly at cell centres. These are the position
// conversion of the tracer code, the two mesh queries of the tracer move, the countdown of the
// hold counters and the grid hooks that keep the tracers at centres when grids are made or
// destroyed (registered with the mesh only when MC_tracer is set).
#pragma once

#include <array>
#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// Position conversion, set once by initialize_skip_loc: a position in user units is
// (coarse-cell coordinate - skip_loc) * box_scale. box_period is the periodic length of each
// axis in user units (box_nx, ny or nz coarse cells).
inline bool skip_loc_unset = true;
inline std::int32_t box_nx = 0;
inline double box_scale = 0.0;
inline std::array<double, 3> skip_loc{};
inline std::array<double, 3> box_period{};

void initialize_skip_loc();
// Centre (user units) of cell ind (1..8) of grid igrid whose cells have size dx (coarse units).
void cellcenter(int ind, std::int32_t igrid, double dx, double x[3]);
// Centre of grid igrid itself (the centre of its father cell), user units.
void gridcenter(std::int32_t igrid, double x[3]);
// Shifts each component of `moved` by its axis's period where it lies more than half a period
// from `old` (a NaN difference shifts down), so that moved - old is the short displacement.
void safe_move(double moved[3], const double old[3]);
// Level of neighbour j (1..6) of a cell relative to the cell: +1 refined, 0 same, -1 coarser.
// grids(0) is the cell's grid, grids(1..6) the same-level grids across its faces; cells(0) the
// cell, cells(1..6) its face neighbours (same level, else the coarser cell covering it).
int relative_level(const std::int32_t grids[7], const std::int32_t cells[7], int j);
// The four cell positions (1..8) of a grid that touch face `face` (1..6).
const std::array<int, 4>& get_cells_on_face(int face);
// Counts down the hold counter of every tracer of the own grids of `ilevel`, not below 0.
void reset_tracer_move_flag(int ilevel);

// The grids son(cells(1..n)) of level `ilevel` are about to be destroyed: every gas tracer inside
// one goes to the centre of its father cell. The tracers are sought in the lists of the grids
// around the father cell's grid, since a tracer that jumped into a grid after the lists were
// made is still listed where it was.
void pre_kill_grid_hook(const BatchVector<std::int32_t>& cells, int ilevel, int n);
// Cells `cells(1..n)` at position ind of the grids parents(1..n) were just refined into grids of
// level `ilevel`: the gas tracers at each cell's centre (sought in the same lists) are dealt to
// its children by density.
void post_make_grid_fine_hook(const BatchVector<std::int32_t>& parents,
                              const BatchVector<std::int32_t>& cells, int ind, int ilevel, int n);

// partp of every gas tracer of the process := the index of the cell it sits in, found from its
// position down from the base grid that lists it. The cell indices the moves and hooks wrote
// are those of the slots at the time; the compaction of the grid slots before a snapshot, a
// migration to another process and the start from the gas (which names no cell) leave them
// stale. Run before the particle file is written, so that the file names each tracer's cell.
void refresh_tracer_cells();

// Registers the two hooks with the mesh's grid steps (MC_tracer), and forgets them.
void register_tracer_hooks();
void forget_tracer_hooks();

}  // namespace orvane
