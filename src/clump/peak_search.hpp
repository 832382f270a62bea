// Peaks of the clump finder and their patches: the neighbour search that finds, for a batch of
// cells of one level, every leaf cell touching each of them (same level, one coarser, one
// finer); the peak test on them, the numbering of the peaks of this process and the
// steepest-ascent sweeps that hand peak ids down the ascent chains.
// One thread per process; nothing here communicates.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "clump/cell_lookup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/density_field.hpp"
#include "clump/stencil_lattice.hpp"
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

// The probes of a stencil resolved for each octant o (0..7) of the batch cell in its grid: the
// father-block entry (1..27) that holds the probe point, the octant of the point in that
// cell's child grid and the octant in the child grid below. The point's coordinate along an
// axis, from the lower corner of the father block in cells of the batch level, is
// u = 2.5 + (octant bit) + offset.
struct ProbeTable {
  NeighbourStencil stencil;
  int father_entry[8][lookup_rows];
  int child[8][lookup_rows];
  int grandchild[8][lookup_rows];
  // The point of each probe among the points the stencils of the 8 cells of a grid reach: 64
  // at the centres of the 4x4x4 cells of the grid's level around the grid (the same-level and
  // the coarser probes), 216 at the centres of the 6x6x6 finer cells (the finer probes).
  int point[8][lookup_rows];
  // Where a grid's points are resolved all at once: the number of points the stencil reaches
  // (64, or 280 with the finer probes), each point's father-block entry (0..26) and octants,
  // and each probe's slot: its point once per relative level that accepts there (the coarser
  // probes' points 0..63, the same-level probes' 64..127, the finer probes' 128..343).
  int npoint = 0;
  int point_entry[64 + 216], point_child[64 + 216], point_grandchild[64 + 216];
  int slot[8][lookup_rows];
};
constexpr int probe_points = 64 + 216;
constexpr int probe_slots = 64 + probe_points;
const ProbeTable& probe_table(int ilevel);

// The stencil of level ilevel for the batch cells ind_cell(1..np), resolved probe by probe
// through the cells' father blocks (one per run of batch cells of one grid): the cells of one
// grid share the descent to each point their probes have in common.
class StencilPoints {
 public:
  StencilPoints(const BatchVector<std::int32_t>& ind_cell, int np, int ilevel);
  // The same for the saddle walk, with its lattice of the level (prepared for it): a grid the
  // lattice takes reads its points and their peak ids there.
  StencilPoints(const BatchVector<std::int32_t>& ind_cell, int np, int ilevel,
                StencilLattice& lattice);
  int nprobe() const { return table_.stencil.nprobe; }
  // visit(p, cell, accepted) for the probes p = 0..nprobe-1 of batch cell i (1..np) in stencil
  // order: the cell that holds the probe (0 where its father-level cell is absent), accepted
  // when that cell is a leaf of the probe's own level.
  template <typename Visit>
  void for_each_probe(int i, Visit visit);

  // Whether the points of the grid of batch cell i are in the lattice, or the grid has so many
  // cells in the batch that its points are best resolved all at once (one descent per point,
  // each density and label read once), for the walks below, instead of probe by probe.
  bool whole_grid(int i) const {
    const int b = block_[i - 1];
    return lattice_base_[b] >= 0 || block_cells_[b] >= whole_grid_cells;
  }
  // For batch cell i of such a grid: the cell of the first accepted probe, in stencil order,
  // denser than running_max and than every accepted probe before it, or -1 when there is none.
  std::int32_t densest_probe(int i, const CellDensity& xx, double running_max);
  // For batch cell i of such a grid and its peak id own_id (not 0): offer(other, density) for
  // every accepted probe, in stencil order, whose cell has a peak id other than 0 and own_id.
  template <typename Offer>
  void for_each_other_label(int i, const CellDensity& xx, std::int32_t own_id, Offer offer);

 private:
  // Below this many cells of a grid in the batch, the probes of the cells reach too few of the
  // grid's points for resolving all of them to pay.
  static constexpr int whole_grid_cells = 3;
  const ProbeTable& table_;
  int octant_[nvector], block_[nvector];
  int block_cells_[nvector + 1] = {};
  Cube27 cube_;
  const StencilLattice* lattice_ = nullptr;
  int lattice_base_[nvector + 1];  // per block, its base in the lattice (-1: not there)
  // The grid whose points the slots hold (0: none), and whether with labels.
  int slot_block_ = 0;
  bool slot_labels_ = false;
  std::int32_t grid_point_cell_[probe_points];  // the cell of each point of that grid
  // Per slot: the density of the point's cell where the slot's level accepts it, else
  // -infinity, which no density exceeds; its peak id there (flag2), else 0.
  double slot_density_[probe_slots];
  std::int32_t slot_label_[probe_slots];
  // The non-zero peak id of the grid's accepted slots when they hold at most one (0: none): a
  // cell of that id has no other id near.
  bool several_labels_ = false;
  std::int32_t only_label_ = 0;
  template <bool Labels>
  void resolve_grid(int b, const CellDensity& xx);
  int point_block_[probe_points] = {};  // the block whose descent a point holds (0: none)
  std::int32_t point_cell_[probe_points];
  // The relative level a probe must have to accept the point: that of the leaf the point lands
  // on, or 2, which no probe has, when the point is on no leaf.
  int point_accepts_[probe_points];
};

template <typename Visit>
void StencilPoints::for_each_probe(int i, Visit visit) {
  const int o = octant_[i - 1], b = block_[i - 1];
  const int* points = table_.point[o];
  const int* dlevel = table_.stencil.dlevel;
  // A probe is accepted when it lands on a leaf of its own block's level: each touching leaf is
  // then seen exactly once.
  for (int p = 0; p < table_.stencil.nprobe; ++p) {
    const int q = points[p];
    if (point_block_[q] != b) {
      int dl;
      descend_from_father(cube_(b, table_.father_entry[o][p]), table_.child[o][p],
                          table_.grandchild[o][p], point_cell_[q], dl);
      point_accepts_[q] = point_cell_[q] != 0 && son(point_cell_[q]) == 0 ? dl : 2;
      point_block_[q] = b;
    }
    visit(p, point_cell_[q], point_accepts_[q] == dlevel[p]);
  }
}

template <typename Offer>
void StencilPoints::for_each_other_label(int i, const CellDensity& xx, std::int32_t own_id,
                                         Offer offer) {
  const int b = block_[i - 1];
  if (lattice_base_[b] >= 0) {
    // The coarser probes, then the same-level ones: the stencil order.
    const int base = lattice_base_[b];
    const int* offsets = lattice_->offsets(octant_[i - 1]);
    auto walk = [&](const double* density, const std::int32_t* label, int first, auto count) {
#pragma GCC unroll 27
      for (int p = first; p < first + decltype(count)::value; ++p) {
        const std::int32_t other = label[offsets[p]];
        if (other != 0 && other != own_id) offer(other, density[offsets[p]]);
      }
    };
    int first = 0;
    if (table_.stencil.dlevel[0] == -1) {
      walk(lattice_->coarse_density() + base, lattice_->coarse_label() + base, 0,
           std::integral_constant<int, 8>{});
      first = 8;
    }
    walk(lattice_->point_density() + 8 * base, lattice_->point_label() + 8 * base, first,
         std::integral_constant<int, 27>{});
    return;
  }
  if (b != slot_block_ || !slot_labels_) resolve_grid<true>(b, xx);
  if (!several_labels_ && (only_label_ == 0 || only_label_ == own_id)) return;
  const int* slots = table_.slot[octant_[i - 1]];
  // The stencil's size known when compiled lets the loop unroll.
  auto walk = [&](auto nprobe) {
#pragma GCC unroll 99
    for (int p = 0; p < decltype(nprobe)::value; ++p) {
      const int s = slots[p];
      const std::int32_t other = slot_label_[s];
      if (other != 0 && other != own_id) offer(other, slot_density_[s]);
    }
  };
  switch (table_.stencil.nprobe) {
    case 27: walk(std::integral_constant<int, 27>{}); break;
    case 35: walk(std::integral_constant<int, 35>{}); break;
    case 91: walk(std::integral_constant<int, 91>{}); break;
    default: walk(std::integral_constant<int, 99>{}); break;
  }
}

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


// The peak test of batch cell i over its probes (stencil order): every accepted probe denser
// than the running maximum becomes the densest cell and sets the dominated flag.
void peakcheck(const CellDensity& xx, StencilPoints& points, int i, bool& dominated,
               double& running_max, std::int32_t& densest);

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
