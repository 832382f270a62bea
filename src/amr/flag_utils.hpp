// Refinement flags: the flag driver of a level, of the base mesh and of the whole tree, the
// smoothing and nesting rules, and the neighbour-counting kernels of the smoothing and
// authorisation passes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/grid_batches.hpp"
#include "amr/nbors_utils.hpp"

namespace orvane {

// Cells flagged on this process during the current flagging of one level (set to 0 by
// init_flag and flag_coarse; every step that sets a flag from 0 to 1 adds what it changed).
inline std::int32_t nflag = 0;

// Flags the cells of level `ilevel`; `icount` is the caller's sub-step counter (1 or 2).
void flag_fine(int ilevel, int icount);
// Flags every base cell of the box, then the base cells of the boundary regions.
void flag_coarse();
// Flags every level, finest first, then the base mesh.
void flag();
// Clears the level's flags and applies the keep-refined rule (or the full refinement below
// levelmin, or the present tree while load balancing), then refreshes ghosts and boundaries.
void init_flag(int ilevel);
// Keep-refined rule: a refined own cell stays flagged while its child grid holds a refined or
// flagged cell.
void test_flag(int ilevel);
// Grows the flagged region of the level by neighbour counting, in three passes.
void smooth_fine(int ilevel);
// Clears the flags of every grid whose father's 3x3x3 neighbourhood is not fully refined.
void ensure_ref_rules(int ilevel);

// For the cells at position `ind` of the batch whose grids and neighbour grids are `igridn`:
// count_nbors sets flag2 := 1 where at least `threshold` face neighbours have flag1 set;
// count_nbors2 sets flag1 := 1 where at least `threshold` face neighbours have flag2 set.
void count_nbors(const GridNbors& igridn, int ind, int threshold, int ngrid);
void count_nbors2(const GridNbors& igridn, int ind, int threshold, int ngrid);

}  // namespace orvane
