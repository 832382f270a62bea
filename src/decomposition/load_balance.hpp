// Load balancing: the new decomposition weighed by the work of the leaf cells, the hand-over of
// the grids to their new owners, and the compaction of the grid slots that follows.
//
// Arrays that follow their grids. Besides the mesh tables, every per-cell or per-grid array of a
// solver that must keep its values through a load balance and a compaction is registered once,
// right after it is allocated, with one line:
//     carry_cell_array("uold", uold);        // per cell; a 2-D array carries every column
//     carry_grid_array("grid_part_head", grid_part_head);  // per grid slot
// load_balance forwards the per-cell arrays to the new owners' copies (finest level first, the
// arrays in the order of registration, the columns of each in order), and defrag moves every
// registered array with the grid slots. An array that is released is dropped first with
// drop_carried_array. A routine that the fill must run at a point of that order (the filling of
// the physical boundary cells from the fluid state, say) is registered with add_fill_step.
#pragma once

#include <cstdint>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "support/farray.hpp"

namespace orvane {

// ---- Arrays that follow their grids ---------------------------------------------------------
struct CarriedArray {
  const char* name = "";
  bool per_grid = false;  // indexed by grid slot (1..ngridmax), else by cell index
  FArray<double, 1>* real1 = nullptr;
  FArray<double, 2>* real2 = nullptr;  // (index, column)
  FArray<std::int32_t, 1>* int1 = nullptr;
  void (*fill_step)(int ilevel) = nullptr;  // a step of the fill instead of an array
  int columns() const { return real2 != nullptr ? static_cast<int>(real2->extent(2)) : 1; }
};
inline std::vector<CarriedArray> carried_arrays;

void carry_cell_array(const char* name, FArray<double, 1>& a);
void carry_cell_array(const char* name, FArray<double, 2>& a);
void carry_cell_array(const char* name, FArray<std::int32_t, 1>& a);
void carry_grid_array(const char* name, FArray<std::int32_t, 1>& a);
void carry_grid_array(const char* name, FArray<double, 1>& a);
void carry_grid_array(const char* name, FArray<double, 2>& a);
// A step that the fill runs for every level after the arrays registered before it.
void add_fill_step(const char* name, void (*step)(int ilevel));
// Forgets the registration of `a` (an array of any of the kinds above, or a fill step).
void drop_carried_array(const void* a);

// ---- Particles that follow their grids ----------------------------------------------------
// The particle subsystem registers, when it makes its per-grid lists, the two steps that take
// the particles through a load balance, and the per-grid particle counts that weigh the cells.
// Neither step runs while the initial mesh is built (init_refine_phase).
struct ParticleBalanceSteps {
  void (*gather)() = nullptr;   // before the new decomposition: particles up to the coarsest grids
  void (*scatter)() = nullptr;  // once the grids have their new owners: particles down to them
  const FArray<std::int32_t, 1>* grid_load = nullptr;  // particles per grid slot
  std::int64_t (*cell_work)(int level) = nullptr;       // extra work of a leaf cell (tracers)
};
inline ParticleBalanceSteps particle_balance_steps;
// Registers the steps (all fields empty: forgets them).
void register_particle_balance_steps(const ParticleBalanceSteps& steps);

// ---- New decomposition --------------------------------------------------------------------
// Work multiplier of each level: niter_cost(levelmin) = 1 and niter_cost(l) = niter_cost(l-1) *
// nsubcycle(l-1) with cost_weighting (1 without); 0 below levelmin. Refilled by cmp_new_cpu_map.
inline FixedArray<std::int64_t, MAXLEVEL> niter_cost(0);
// Base work of a leaf cell of a grid, to which every particle of its grid adds one; a leaf base
// cell costs nothing.
constexpr std::int64_t leaf_cell_work = 80;

// Fills niter_cost; with cost_weighting and more than 32 levels above levelmin every process
// prints the warning the multiplier had when it was a 32-bit integer (it is 64-bit here, held at
// 2^40 at most, so that the cost sums stay exact).
void fill_niter_cost();

// The new domain bounds from this process's own leaf cells: key[p] and cost[p], p = 0..n-1,
// sorted by key, where the first count[0] cells lie in this process's first domain (myid), the
// next count[1] in its second (myid + ncpu), and so on for `overload` domains. Every domain gets
// the same share of the total cost; each bound is the upper key of the cell after which the
// running total first exceeds the domain's target. Writes bounds(0..ndomain) on every process,
// non-decreasing, from key_all_min to key_all_max; with no cost at all the bounds are `bound_key`.
// Collective.
void cut_domains(const double* key, const std::int64_t* cost, const std::int32_t* count,
                 FArray<double, 1>& bounds);

// new_cpu_map of every base cell and of every cell of the grids held here (ghosts by exchange),
// and the new decomposition: bound_key_new, or the bisection tree and bisec_box2_min/max.
// Collective.
void cmp_new_cpu_map();

// ---- Hand-over and compaction -------------------------------------------------------------
// Moves every cell to the owner cmp_new_cpu_map gives it, with its grid and the carried arrays;
// the mesh stays the same mesh. Nothing happens on one process. Collective.
void load_balance();

// Renumbers the grid slots in list order (level by level; per level the lists of processes
// 1..ncpu, then the boundary regions) so that the grids fill slots 1..N, moves the mesh tables and
// the carried arrays with them, makes the free list N+1..ngridmax and rebuilds the communication
// lists. Collective through build_comm only.
void defrag();

}  // namespace orvane
