#include "clump/peak_search.hpp"

#include "amr/amr_commons.hpp"
#include "amr/nbors_utils.hpp"

namespace orvane {

namespace {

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
};
constexpr int probe_points = 64 + 216;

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
      t.point[o][p] = t.stencil.dlevel[p] == 1 ? fine : same;
    }
  return t;
}

const ProbeTable& probe_table(int ilevel) {
  static const ProbeTable tables[4] = {make_table(false, false), make_table(false, true),
                                       make_table(true, false), make_table(true, true)};
  return tables[2 * (ilevel > levelmin) + (ilevel < nlevelmax)];
}

}  // namespace

NeighbourStencil neighbour_stencil(int ilevel) { return probe_table(ilevel).stencil; }

void peakcheck(const CellDensity& xx, const LookupCells& probe_cell, bool& dominated,
               const bool* accepted, double& running_max, std::int32_t& densest, int nprobe) {
  for (int p = 1; p <= nprobe; ++p) {
    if (!accepted[p - 1]) continue;
    const double d = xx(probe_cell(p));
    if (d > running_max) {
      dominated = true;
      running_max = d;
      densest = probe_cell(p);
    }
  }
}

void resolve_stencil(const BatchVector<std::int32_t>& ind_cell, int np, int ilevel,
                     ResolvedStencil& resolved) {
  const ProbeTable& table = probe_table(ilevel);
  const int nprobe = table.stencil.nprobe;
  resolved.nprobe = nprobe;
  // One father block for each run of batch cells of one grid.
  BatchVector<std::int32_t> fathers;
  int octant[nvector], block[nvector];
  int nblock = 0;
  std::int32_t previous_grid = 0;
  for (int i = 1; i <= np; ++i) {
    octant[i - 1] = cell_octant(ind_cell(i)) - 1;
    const std::int32_t grid = cell_grid(ind_cell(i));
    if (grid != previous_grid) fathers(++nblock) = father(grid);
    previous_grid = grid;
    block[i - 1] = nblock;
  }
  Cube27 cube;
  get3cubefather(fathers, cube, nblock, ilevel);
  // The cells of one grid share the descents to the points their probes have in common.
  int point_block[probe_points] = {};  // the block whose descent a point holds (0: none)
  std::int32_t point_cell[probe_points];
  // The relative level a probe must have to accept the point: that of the leaf the point lands
  // on, or 2, which no probe has, when the point is on no leaf.
  int point_accepts[probe_points];
  for (int i = 1; i <= np; ++i) {
    const int o = octant[i - 1], b = block[i - 1];
    LookupCells& probe = resolved.cell[i - 1];
    bool* accepted = resolved.accepted[i - 1];
    const int* points = table.point[o];
    // A probe is accepted when it lands on a leaf of its own block's level: each touching leaf
    // is then seen exactly once.
    for (int p = 0; p < nprobe; ++p) {
      const int q = points[p];
      if (point_block[q] != b) {
        int dlevel;
        descend_from_father(cube(b, table.father_entry[o][p]), table.child[o][p],
                            table.grandchild[o][p], point_cell[q], dlevel);
        point_accepts[q] = point_cell[q] != 0 && son(point_cell[q]) == 0 ? dlevel : 2;
        point_block[q] = b;
      }
      probe(p + 1) = point_cell[q];
      accepted[p] = point_accepts[q] == table.stencil.dlevel[p];
    }
  }
}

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
  for (const std::int32_t g : run_grids_) run_slot_[static_cast<std::size_t>(g)] = -1;
}

void neighborsearch(const CellDensity& xx, const BatchVector<std::int32_t>& ind_cell,
                    BatchVector<std::int32_t>& ind_max, int np, std::int32_t& count, int ilevel) {
  ResolvedStencil resolved;
  resolve_stencil(ind_cell, np, ilevel, resolved);
  for (int i = 1; i <= np; ++i) {
    const std::int32_t self = ind_cell(i);
    bool dominated = false;
    double running_max = peak_dominance * xx(self);
    std::int32_t densest = self;
    peakcheck(xx, resolved.cell[i - 1], dominated, resolved.accepted[i - 1], running_max, densest,
              resolved.nprobe);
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
    for (int i = 1; i <= n; ++i) test_cell_max_nbor(numbers(i)) = densest(i);
  });
}

void flag_peaks(const CellDensity& xx, std::int32_t& ipeak) {
  const std::int32_t first = first_peak_id_per_cpu(myid);
  for (std::int32_t k = 1; k <= test_cell_count; ++k) {
    const std::int32_t t = test_cell_order(k);
    if (test_cell_max_nbor(t) != -1) continue;
    ++ipeak;
    const std::int32_t cell = test_cell_index(t), local = ipeak - first;
    flag2(cell) = ipeak;
    peak_density(local) = xx(cell);
    peak_cell(local) = cell;
    peak_level(local) = test_cell_level(t);
  }
}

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
