// The gas of the accretion zones: the cells that the cloud particles of each sink touch with
// their cloud-in-cell weights, summed per sink and level over all processes (volume, mass,
// momentum, thermal energy), and the cell search that finds those cells.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// The eight cloud-in-cell cells of a batch of particles at one level, corner c = 1..8 with
// c - 1 = b1 + 2 b2 + 4 b3 (b = 0 the lower cell of an axis, 1 the upper). A corner is valid
// only when its cell exists at the level and is a leaf; an invalid corner holds the cell index
// of the refined cell, or of the coarser leaf that covers it. Centres (code units) are set for
// valid corners only.
struct CicCells {
  BatchArray<std::int32_t, 8, 1> cell;
  BatchArray<double, 8, 1> weight;
  BatchArray<bool, 8, 1> valid;
  BatchArray<double, 3, 1> centre[8];  // (particle, 1..3) of each corner
};

// The cells of the particles at positions x(j, 1..3) (code units), j = 1..np, whose grid is
// ind_grid(ind_grid_part(j)), at level ilevel. A particle more than 1.5 cells of the level
// outside its grid (or at a position that is not a number) prints "particle outside allowed
// boundary for cic_get_cell" and its block coordinates and stops the run. Without centres the
// corners' centre positions are left unset.
void cic_get_cells(CicCells& cells, const BatchVector<std::int32_t>& ind_grid, const BatchArray<double, 3, 1>& x,
                   const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel, bool centres = true);

// The sinks of a batch of cloud particles (a sink number out of range stops the run, naming
// `routine`) and their eight cells at level ilevel, with or without the corners' centres.
void cloud_batch_cells(CicCells& cells, BatchVector<int>& sink_of, const BatchVector<std::int32_t>& ind_grid,
                       const BatchVector<std::int32_t>& ind_part, const BatchVector<std::int32_t>& ind_grid_part, int ng,
                       int np, int ilevel, const char* routine, bool centres);

// Adds the gas of the valid cells of one batch of cloud particles to the per-process sums of
// their sinks.
void collect_acczone_avg_np(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                            const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel);

// The zone sums of every sink at level ilevel, over all processes, into the per-level arrays
// (nothing below levelmin). Collective.
void collect_acczone_avg(int ilevel);

}  // namespace orvane
