// What the cloud deposits share: the 3x3x3 father block of a batch's grids in block coordinates
// (units of the level's cell, 0..6 from the block's lower corner, the grid itself covering
// [2, 4]), the range test that stops the run on a cloud outside its block, the targets of the
// cloud-in-cell and triangular-shaped clouds, and the lock-free addition of the deposits.
#pragma once

#include <cstdint>

#include "amr/nbors_utils.hpp"
#include "amr/refine_region.hpp"
#include "support/batch_array.hpp"

namespace orvane {

constexpr int cic_targets = 8;
constexpr int tsc_targets = 27;

// Deposit targets of a batch of clouds: cell index (0 where the target cell does not exist at
// the level: its block cell is not refined) and share of the cloud's mass.
template <int N>
struct CloudTargets {
  BatchArray<std::int32_t, N, 1> cell;
  BatchArray<double, N, 1> weight;
};

// Geometry of level `ilevel`: cell width in base-cell units, the base cell in user units, and
// the volume of a cell in user units.
struct LevelGeometry {
  double dx, scale, vol_loc, skip[3];
  explicit LevelGeometry(int ilevel);
};

// Block coordinates x(j, 1..3) of the user-unit positions pos(j, 1..3) of clouds j = 1..np in
// the father block of grid batch_grid(j) (a grid slot).
void block_coordinates(const BatchPositions& pos, const BatchVector<std::int32_t>& batch_grid,
                       const LevelGeometry& geo, int np, BatchPositions& x);

// Stops the run when any block coordinate of the batch lies outside [lo, hi] (a NaN is outside):
// prints `message`, then, axis by axis and cloud by cloud, the three coordinates of a cloud each
// time one of them is out of range.
void cloud_range_test(const BatchPositions& x, int np, double lo, double hi, const char* message);

// grid(k, kg): the child grid of cell kg of the father block of batch entry k, 0 where that
// cell is missing or not refined. A type of its own, so that father blocks are not taken for it.
struct BlockSons {
  Cube27 grid;
};

// The child grids of the father blocks `block` (from get3cubefather) of batch entries 1..n.
void block_son_grids(const Cube27& block, int n, BlockSons& sons);

// The father blocks of grids ind_grid(1..ng) of level ilevel (get3cubefather of their father
// cells) and the child grids of those blocks.
void father_block_sons(const BatchVector<std::int32_t>& ind_grid, int ng, int ilevel, Cube27& block,
                       BlockSons& sons);

// A batch of particles in the father blocks of its grids (particle ind_part(j) lies in grid
// ind_grid(ind_grid_part(j))): the 27 father-level cells of each grid's block, and per particle
// the child grids of those cells, and per particle its position and its block coordinates at
// level ilevel.
struct BatchClouds {
  Cube27 block;
  BlockSons sons;
  BatchPositions pos, x;
};
void gather_clouds(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                   const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
                   BatchClouds& c);
// Only the positions and block coordinates of gather_clouds, for a caller that has the child
// grids of the blocks already.
void gather_positions(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                      const BatchVector<std::int32_t>& ind_grid_part, int np, int ilevel, BatchClouds& c);

// Targets of clouds j = 1..np whose grid is entry slot(j) of a batch whose father blocks have
// the child grids `sons` (from block_son_grids). Coordinates must have passed the range test.
void cic_cloud_targets(const BatchPositions& x, const BatchVector<int>& slot, const BlockSons& sons,
                       int np, CloudTargets<cic_targets>& t);
void tsc_cloud_targets(const BatchPositions& x, const BatchVector<int>& slot, const BlockSons& sons,
                       int np, CloudTargets<tsc_targets>& t);

// value += w as one compare-and-swap loop: safe against other threads adding to the same cell.
inline void atomic_add(double& value, double w) {
  double seen;
  __atomic_load(&value, &seen, __ATOMIC_RELAXED);
  double next = seen + w;
  while (!__atomic_compare_exchange(&value, &seen, &next, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    next = seen + w;
}

// value += w, as a compare-and-swap when `shared` (other threads may add to the same cell), a
// plain addition otherwise: the same result, without the cost of the locked instruction.
inline void add_deposit(double& value, double w, bool shared) {
  if (shared)
    atomic_add(value, w);
  else
    value += w;
}

}  // namespace orvane
