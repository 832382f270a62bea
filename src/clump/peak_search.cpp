/*
 * Finds the peaks of a density field and hands their ids to the other test cells. A precomputed
 * table per stencil shape maps each probe to a father-block entry and child octants, so that cells
 * of one grid share their descents through the mesh. count_peaks runs the neighbour search in
 * batches and stores, for each test cell, its densest dominating neighbour or -1. flag_peaks turns
 * each -1 into a new id in flag2, and propagate_flag copies ids along the stored neighbours, so
 * the three must run in that order.
 */
#include "clump/peak_search.hpp"

#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/nbors_utils.hpp"

namespace orvane {

namespace {

NeighbourStencil make_stencil(bool coarser, bool finer) {
  NeighbourStencil s;
  auto block = [&s](int dlevel, const double* steps, int nsteps) {
    for (int k = 0; k < nsteps; ++k)
      for (int j = 0; j < nsteps; ++j)
        for (int i = 0; i < nsteps; ++i) {
          s.dlevel[s.nprobe] = dlevel;
          s.offset[s.nprobe][0] = steps[i];
          s.offset[s.nprobe][1] = steps[j];
          s.offset[s.nprobe][2] = steps[k];
          ++s.nprobe;
        }
  };
  const double coarse[2] = {-1.0, 1.0}, same[3] = {-1.0, 0.0, 1.0},
               fine[4] = {-0.75, -0.25, 0.25, 0.75};
  // The coarser probes must come first: the lattice walk tests dlevel[0] for -1 and then starts
  // the same-level probes at index 8. The possible sizes are 27, 35 (8+27), 91 (27+64) and 99,
  // which the unrolled loops rely on.
  if (coarser) block(-1, coarse, 2);
  block(0, same, 3);
  if (finer) block(1, fine, 4);
  return s;
}

ProbeTable make_table(bool coarser, bool finer) {
  ProbeTable t;
  t.stencil = make_stencil(coarser, finer);
  for (int o = 0; o < 8; ++o)
    for (int p = 0; p < t.stencil.nprobe; ++p) {
      int f = 1, c = 1, g = 1, same = 0, fine = 64;
      for (int d = 0; d < 3; ++d) {
        // Example on one axis: octant bit 1 and offset 1 give u = 4.5, so n = 4, father 2, child
        // bit 0 and same-level coordinate 3. The finer extreme, bit 1 and offset 0.75, gives u =
        // 4.25 and finer coordinate 5. All these values are exact in binary, so the truncations
        // are reliable.
        const double u = 2.5 + ((o >> d) & 1) + t.stencil.offset[p][d];
        const int n = static_cast<int>(u);
        const int fd = n / 2;
        const int stride = d == 0 ? 1 : d == 1 ? 3 : 9;
        f += fd * stride;
        c += (n - 2 * fd) << d;
        g += static_cast<int>(2.0 * (u - n)) << d;
        same += (n - 1) * (d == 0 ? 1 : d == 1 ? 4 : 16);
        fine += static_cast<int>(2.0 * (u - 1.75)) * (d == 0 ? 1 : d == 1 ? 6 : 36);
      }
      t.father_entry[o][p] = f;
      t.child[o][p] = c;
      t.grandchild[o][p] = g;
      const int q = t.stencil.dlevel[p] == 1 ? fine : same;
      t.point[o][p] = q;
      t.slot[o][p] = t.stencil.dlevel[p] == -1 ? q : q + 64;
      // Several probes of different octants write the same point, always with equal values, since
      // u follows from q alone. Entries are stored from 0 here to index the local arrays of
      // resolve_grid, whereas father_entry counts from 1.
      t.point_entry[q] = t.father_entry[o][p] - 1;
      t.point_child[q] = t.child[o][p];
      t.point_grandchild[q] = t.grandchild[o][p];
    }
  t.npoint = finer ? probe_points : 64;
  return t;
}

}  // namespace

const ProbeTable& probe_table(int ilevel) {
  static const ProbeTable tables[4] = {make_table(false, false), make_table(false, true),
                                       make_table(true, false), make_table(true, true)};
  // The index must match the order of the initialiser: twice the coarser flag plus the finer flag.
  // The tables are static, so the reference that StencilPoints keeps stays valid.
  return tables[2 * (ilevel > levelmin) + (ilevel < nlevelmax)];
}

NeighbourStencil neighbour_stencil(int ilevel) { return probe_table(ilevel).stencil; }

StencilPoints::StencilPoints(const BatchVector<std::int32_t>& ind_cell, int np, int ilevel)
    : table_(probe_table(ilevel)) {
  BatchVector<std::int32_t> fathers;
  int nblock = 0;
  std::int32_t previous_grid = 0;
  for (int i = 1; i <= np; ++i) {
    octant_[i - 1] = cell_octant(ind_cell(i)) - 1;
    const std::int32_t grid = cell_grid(ind_cell(i));
    // A block is a run of consecutive cells, not a grid: cells of grids 7, 7, 9, 7 get blocks 1,
    // 1, 2, 3. Unsorted batches stay correct but repeat descents, and reach the whole-grid
    // threshold less often. Block 0 is left free to mean none.
    if (grid != previous_grid) fathers(++nblock) = father(grid);
    previous_grid = grid;
    block_[i - 1] = nblock;
    ++block_cells_[nblock];
  }
  get3cubefather(fathers, cube_, nblock, ilevel);
  for (int b = 0; b <= nblock; ++b) lattice_base_[b] = -1;
}

StencilPoints::StencilPoints(const BatchVector<std::int32_t>& ind_cell, int np, int ilevel,
                             StencilLattice& lattice)
    : StencilPoints(ind_cell, np, ilevel) {
  if (!lattice.exists()) return;
  lattice_ = &lattice;
  for (int i = 1; i <= np; ++i) {
    const int b = block_[i - 1];
    // The lattice is asked once per block, at the block's first cell.
    if (i == 1 || block_[i - 2] != b)
      lattice_base_[b] = lattice.take_grid(cell_grid(ind_cell(i)), cube_, b);
  }
}

template <bool Labels>
void StencilPoints::resolve_grid(int b, const CellDensity& xx) {
  constexpr double none = -std::numeric_limits<double>::infinity();
  std::int32_t cell_base[9];  // ncoarse + (k - 1) * ngridmax: cell k of a grid, less the grid
  for (int k = 1; k <= 8; ++k) cell_base[k] = ncoarse + (k - 1) * ngridmax;
  // The father-level cells and their child grids, each read once.
  std::int32_t fathers[27], grids[27];
  for (int e = 0; e < 27; ++e) {
    fathers[e] = cube_(b, e + 1);
    grids[e] = fathers[e] == 0 ? 0 : son(fathers[e]);
  }
  several_labels_ = false;
  only_label_ = 0;
  // The cell that holds point q, as descend_from_father finds it, and the relative level that
  // accepts it (2: none, where it is on no leaf); its density and label then.
  auto resolve = [&](int q, int& dl, double& d, std::int32_t& label) {
    const int e = table_.point_entry[q];
    std::int32_t cell = fathers[e];
    // The relative level starts at -1 for the father-level cell, becomes 0 in its child grid and 1
    // in the grid below; a cell refined even further gives 2, as does an absent father.
    dl = cell == 0 ? 2 : -1;
    if (grids[e] != 0) {
      cell = cell_base[table_.point_child[q]] + grids[e];
      dl = 0;
      const std::int32_t below = son(cell);
      if (below != 0) {
        cell = cell_base[table_.point_grandchild[q]] + below;
        dl = son(cell) == 0 ? 1 : 2;
      }
    }
    grid_point_cell_[q] = cell;
    d = none;
    label = 0;
    if (dl == 2) return;
    d = xx(cell);
    if (!Labels) return;
    label = flag2(cell);
    // Comparing with the latest label is enough, because several_labels_ stays set once two
    // differ. A finer leaf met at a 4x4x4 point counts too, although no slot accepts it; that can
    // only forgo the early return in for_each_other_label, not drop a label.
    if (label != 0 && label != only_label_) {
      several_labels_ = several_labels_ || only_label_ != 0;
      only_label_ = label;
    }
  };
  // A point of the 4x4x4 block is seen by the coarser probes (slot q) and the same-level ones
  // (slot 64 + q); a point of the 6x6x6 block by the finer ones (slot 64 + q).
  for (int q = 0; q < 64; ++q) {
    int dl;
    double d;
    std::int32_t label;
    resolve(q, dl, d, label);
    // At most one of the point's two slots gets a density. If point 10 lies on a same-level leaf,
    // slot 74 holds it and slot 10 stays at -infinity.
    slot_density_[q] = dl == -1 ? d : none;
    slot_density_[q + 64] = dl == 0 ? d : none;
    if (Labels) {
      slot_label_[q] = dl == -1 ? label : 0;
      slot_label_[q + 64] = dl == 0 ? label : 0;
    }
  }
  for (int q = 64; q < table_.npoint; ++q) {
    int dl;
    double d;
    std::int32_t label;
    resolve(q, dl, d, label);
    slot_density_[q + 64] = dl == 1 ? d : none;
    if (Labels) slot_label_[q + 64] = dl == 1 ? label : 0;
  }
  slot_block_ = b;
  slot_labels_ = Labels;
}
// for_each_other_label is a template in the header and calls this instance from other translation
// units, which cannot see the definition.
template void StencilPoints::resolve_grid<true>(int b, const CellDensity& xx);

namespace {

// The first of the slots' densities, in probe order, above running_max and every one before
// it (-1: none); N, the stencil's size, known when compiled, lets the loop unroll.
template <int N>
int densest_slot(const double* density, const int* slots, double running_max) {
  int densest = -1;
#pragma GCC unroll 99
  for (int p = 0; p < N; ++p) {
    const double d = density[slots[p]];
    // The strict comparison keeps the first of equal densities in probe order, as peakcheck does.
    if (d > running_max) {
      running_max = d;
      densest = slots[p];
    }
  }
  return densest;
}

}  // namespace

std::int32_t StencilPoints::densest_probe(int i, const CellDensity& xx, double running_max) {
  const int b = block_[i - 1];
  // Slots already resolved with labels serve here as well; the reverse does not hold, so
  // for_each_other_label also checks slot_labels_.
  if (b != slot_block_) resolve_grid<false>(b, xx);
  const int* slots = table_.slot[octant_[i - 1]];
  int densest;
  switch (table_.stencil.nprobe) {
    case 27: densest = densest_slot<27>(slot_density_, slots, running_max); break;
    case 35: densest = densest_slot<35>(slot_density_, slots, running_max); break;
    case 91: densest = densest_slot<91>(slot_density_, slots, running_max); break;
    default: densest = densest_slot<99>(slot_density_, slots, running_max); break;
  }
  // Converts a slot back to its point: slot 10 is point 10, slots 74 and 130 are points 10 and 66.
  // The winning slot beat running_max, so its cell was accepted.
  return densest < 0 ? -1 : grid_point_cell_[densest < 64 ? densest : densest - 64];
}

void peakcheck(const CellDensity& xx, StencilPoints& points, int i, bool& dominated,
               double& running_max, std::int32_t& densest) {
  points.for_each_probe(i, [&](int, std::int32_t cell, bool accepted) {
    if (!accepted) return;
    const double d = xx(cell);
    if (d > running_max) {
      dominated = true;
      running_max = d;
      densest = cell;
    }
  });
}

void resolve_stencil(const BatchVector<std::int32_t>& ind_cell, int np, int ilevel,
                     ResolvedStencil& resolved) {
  StencilPoints points(ind_cell, np, ilevel);
  resolved.nprobe = points.nprobe();
  for (int i = 1; i <= np; ++i) {
    LookupCells& probe = resolved.cell[i - 1];
    bool* accepted = resolved.accepted[i - 1];
    points.for_each_probe(i, [&](int p, std::int32_t cell, bool ok) {
      probe(p + 1) = cell;
      accepted[p] = ok;
    });
  }
}

// A stable counting sort by grid, with grids in order of first appearance. Test cells 1 to 4 in
// grids 7, 9, 7, 9 give counts 2, 2, starts 0, 2 and by_grid_ 1, 3, 2, 4.
void GridBatches::order_run(std::int32_t first, std::int32_t last) {
  if (run_slot_.size() != static_cast<std::size_t>(ngridmax) + 1)
    run_slot_.assign(static_cast<std::size_t>(ngridmax) + 1, -1);
  run_grids_.clear();
  grid_count_.clear();
  for (std::int32_t t = first; t <= last; ++t) {
    const std::int32_t g = cell_grid(test_cell_index(t));
    std::int32_t& slot = run_slot_[static_cast<std::size_t>(g)];
    if (slot < 0) {
      slot = static_cast<std::int32_t>(run_grids_.size());
      run_grids_.push_back(g);
      grid_count_.push_back(0);
    }
    ++grid_count_[static_cast<std::size_t>(slot)];
  }
  grid_first_.resize(run_grids_.size());
  std::int32_t next = 0;
  for (std::size_t g = 0; g < run_grids_.size(); ++g) {
    grid_first_[g] = next;
    next += grid_count_[g];
  }
  by_grid_.resize(static_cast<std::size_t>(next));
  std::vector<std::int32_t> fill(grid_first_);
  for (std::int32_t t = first; t <= last; ++t) {
    const std::int32_t slot = run_slot_[static_cast<std::size_t>(cell_grid(test_cell_index(t)))];
    by_grid_[static_cast<std::size_t>(fill[static_cast<std::size_t>(slot)]++)] = t;
  }
  // Resets only the entries this run touched, which restores the all -1 state the next run needs
  // without a pass over ngridmax entries.
  for (const std::int32_t g : run_grids_) run_slot_[static_cast<std::size_t>(g)] = -1;
}

void neighborsearch(const CellDensity& xx, const BatchVector<std::int32_t>& ind_cell,
                    BatchVector<std::int32_t>& ind_max, int np, std::int32_t& count, int ilevel) {
  StencilPoints points(ind_cell, np, ilevel);
  for (int i = 1; i <= np; ++i) {
    const std::int32_t self = ind_cell(i);
    bool dominated = false;
    // The threshold keeps near-equal cells from dominating each other: a cell of density 100 needs
    // a neighbour above 100.01. The cell is itself among the probes, and with a positive density
    // it cannot pass its own threshold.
    double running_max = peak_dominance * xx(self);
    std::int32_t densest = self;
    if (points.whole_grid(i)) {
      densest = points.densest_probe(i, xx, running_max);
      dominated = densest != -1;
    } else {
      peakcheck(xx, points, i, dominated, running_max, densest);
    }
    ind_max(i) = dominated ? densest : -1;
    if (!dominated) ++count;
  }
}

void count_peaks(const CellDensity& xx, std::int32_t& npeaks_found) {
  GridBatches batches;
  batches.for_each([&](const BatchVector<std::int32_t>& cells,
                       const BatchVector<std::int32_t>& numbers, int n, int level) {
    BatchVector<std::int32_t> densest;
    neighborsearch(xx, cells, densest, n, npeaks_found, level);
    // Batches visit cells regrouped by grid, so results go back through the test-cell number, not
    // the batch position.
    for (int i = 1; i <= n; ++i) test_cell_max_nbor(numbers(i)) = densest(i);
  });
}

void flag_peaks(const CellDensity& xx, std::int32_t& ipeak) {
  const std::int32_t first = first_peak_id_per_cpu(myid);
  for (std::int32_t k = 1; k <= test_cell_count; ++k) {
    const std::int32_t t = test_cell_order(k);
    if (test_cell_max_nbor(t) != -1) continue;
    ++ipeak;
    // ipeak has already been advanced, so if it enters equal to first, the first peak gets local
    // slot 1.
    const std::int32_t cell = test_cell_index(t), local = ipeak - first;
    flag2(cell) = ipeak;
    peak_density(local) = xx(cell);
    peak_cell(local) = cell;
    peak_level(local) = test_cell_level(t);
  }
}

// The sweep updates flag2 in place, so an id can pass down several links at once. For a chain
// where C points to B and B to peak P, the order B, C needs one sweep and C, B needs two. Peaks
// are skipped and keep their ids; a sweep that leaves nmove unchanged altered no flag.
void propagate_flag(std::int32_t& nmove) {
  for (std::int32_t k = 1; k <= test_cell_count; ++k) {
    const std::int32_t t = test_cell_order(k);
    const std::int32_t m = test_cell_max_nbor(t);
    if (m == -1) continue;
    const std::int32_t cell = test_cell_index(t);
    if (flag2(m) != flag2(cell)) ++nmove;
    flag2(cell) = flag2(m);
  }
}

}  // namespace orvane
