// Peaks of the clump finder and their patches: the neighbour search that finds, for a batch of
// cells of one level, every leaf cell touching each of them (same level, one coarser, one
// finer); the peak test on them, the numbering of the peaks of this process and the
// steepest-ascent sweeps that hand peak ids down the ascent chains.
// One thread per process; nothing here communicates.
#pragma once

#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/cell_lookup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/density_field.hpp"
#include "support/batch_array.hpp"

namespace orvane {

// A neighbour dominates a cell only when it is denser than this factor times the cell.
constexpr double peak_dominance = 1.0001;

// The probes of the neighbour stencil of a level: the 8 diagonal probes one level coarser
// (above levelmin), the 27 of the level, the 64 one level finer (below nlevelmax); x fastest.
struct NeighbourStencil {
  int nprobe = 0;
  int dlevel[lookup_rows];  // level of each probe relative to the batch level
  double offset[lookup_rows][3];  // from the cell centre, in cells of the batch level
};
NeighbourStencil neighbour_stencil(int ilevel);

// The probes of the stencil of a level resolved for each cell of a batch: cell[i-1](p) the cell
// that holds probe p of batch cell i (0 where its father-level cell is absent), accepted[i-1][p-1]
// when that cell is a leaf of the probe's own level.
struct ResolvedStencil {
  int nprobe = 0;
  LookupCells cell[nvector];
  bool accepted[nvector][lookup_rows];
};

// The stencil of level ilevel resolved for the batch cells ind_cell(1..np) through their father
// blocks: the accepted probes of a cell are the leaves touching it (itself included, across
// coarse-fine faces, edges and corners), each exactly once.
void resolve_stencil(const BatchVector<std::int32_t>& ind_cell, int np, int ilevel,
                     ResolvedStencil& resolved);

// The peak test of the neighbour search for the batch cells ind_cell(1..np) of level ilevel:
// ind_max(i) = -1 when cell i is a peak, else its densest neighbour, and count grows by the
// number of peaks.
void neighborsearch(const CellDensity& xx, const BatchVector<std::int32_t>& ind_cell,
                    BatchVector<std::int32_t>& ind_max, int np, std::int32_t& count, int ilevel);

// One cell's peak test over its probes 1..nprobe (stencil order): every accepted probe denser
// than the running maximum becomes the densest cell and sets the dominated flag.
void peakcheck(const CellDensity& xx, const LookupCells& probe_cell, bool& dominated,
               const bool* accepted, double& running_max, std::int32_t& densest, int nprobe);

// The test cells regrouped by grid, so that the cells of a grid share one father block and the
// neighbours of a batch lie close together: the stored order (the collecting pass numbers the
// test cells of nvector grids of one level octant by octant) is cut into runs of one level that
// end where the octant falls, each run's cells ordered by grid (cells of a grid in stored
// order), in batches of at most nvector cells that hold whole grids: visit(cells, test-cell
// numbers, n, level). For steps whose result does not depend on the order of the cells.
class GridBatches {
 public:
  template <typename Visit>
  void for_each(Visit visit);

 private:
  // Index of each grid slot in the current run (-1: none), kept at -1 between runs.
  std::vector<std::int32_t> run_slot_;
  std::vector<std::int32_t> grid_first_, grid_count_, by_grid_, run_grids_;
  void order_run(std::int32_t first, std::int32_t last);
};

template <typename Visit>
void GridBatches::for_each(Visit visit) {
  BatchVector<std::int32_t> cells, numbers;
  for (std::int32_t first = 1; first <= test_cell_count;) {
    const int level = test_cell_level(first);
    std::int32_t last = first;
    while (last < test_cell_count && test_cell_level(last + 1) == level &&
           cell_octant(test_cell_index(last + 1)) >= cell_octant(test_cell_index(last)))
      ++last;
    order_run(first, last);
    int n = 0;
    for (std::size_t g = 0; g < run_grids_.size(); ++g) {
      const std::int32_t begin = grid_first_[g], count = grid_count_[g];
      if (n + count > nvector) {
        visit(cells, numbers, n, level);
        n = 0;
      }
      for (std::int32_t k = begin; k < begin + count; ++k) {
        const std::int32_t t = by_grid_[static_cast<std::size_t>(k)];
        cells(++n) = test_cell_index(t);
        numbers(n) = t;
      }
    }
    if (n > 0) visit(cells, numbers, n, level);
    first = last + 1;
  }
}

// test_cell_max_nbor of every test cell; npeaks_found grows by the number of peaks.
void count_peaks(const CellDensity& xx, std::int32_t& npeaks_found);

// Global ids from ipeak+1 on for the peaks of this process in test_cell_order: flag2 of the
// peak cell and the peak's entry in peak_density, peak_cell and peak_level.
void flag_peaks(const CellDensity& xx, std::int32_t& ipeak);

// One sweep: every test cell that is not a peak takes the flag2 of its densest neighbour;
// nmove grows by the number of cells whose flag2 changed.
void propagate_flag(std::int32_t& nmove);

}  // namespace orvane
