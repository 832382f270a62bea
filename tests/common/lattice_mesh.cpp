/*
 * Models refinement on dense per-level arrays, so that a test can set it beside the grids the
 * processes really hold. take_mesh copies the distributed mesh into exists_ and refined_ through
 * gather_own; pass then advances that pair without touching the real mesh, flagging from the
 * finest level down and rebuilding from level 1 up. grids and refined_cells report the result.
 * Lattice positions assume a single base cell, which gives level l 2^l cells along each axis.
 */
#include "common/lattice_mesh.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_region.hpp"
#include "common/mesh_fixture.hpp"

namespace orvane::test {

void PrintTo(const Where& w, std::ostream* os) {
  *os << "(" << w.level << ": " << w.i << "," << w.j << "," << w.k << ")";
}

// A centre lies at (i + 0.5) / n, so x n - 0.5 gives back i, and rounding absorbs floating-point
// error: at level 3, x = 0.3125 gives 2.5 - 0.5 = 2.
Where where(std::int32_t cell) {
  int level;
  double x[3];
  cell_geometry(cell, level, x);
  const double n = std::ldexp(1.0, level);
  return {level, std::lround(x[0] * n - 0.5), std::lround(x[1] * n - 0.5), std::lround(x[2] * n - 0.5)};
}

std::vector<Where> gather_own(int ilevel, const std::function<bool(std::int32_t)>& pick) {
  std::vector<long> mine;
  for (std::int32_t i = 1; i <= active(ilevel).ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, active(ilevel).igrid(i));
      if (!pick(c)) continue;
      const Where w = where(c);
      mine.insert(mine.end(), {w.i, w.j, w.k});
    }
  // Positions travel as flat triples of longs; a process without matching cells adds nothing but
  // must still take part. The sort below makes the result independent of how the cells are spread
  // over processes.
  const std::vector<long> all = gather_all(mine);
  std::vector<Where> result;
  for (std::size_t m = 0; m < all.size(); m += 3) result.push_back({ilevel, all[m], all[m + 1], all[m + 2]});
  std::sort(result.begin(), result.end());
  return result;
}

void smooth(Lattice& f, Lattice& exists) {
  // On a fully present lattice of at least 8 cells a side, one flagged cell gains its 6 face
  // neighbours, then the 12 edge cells, then the 8 corners: a full 3x3x3 block.
  for (int t : {1, 2, 2}) {
    Lattice add(f.n);
    for (long k = 0; k < f.n; ++k)
      for (long j = 0; j < f.n; ++j)
        for (long i = 0; i < f.n; ++i) {
          if (!exists.at(i, j, k) || f.at(i, j, k)) continue;
          const int s = f.at(i - 1, j, k) + f.at(i + 1, j, k) + f.at(i, j - 1, k) + f.at(i, j + 1, k) +
                        f.at(i, j, k - 1) + f.at(i, j, k + 1);
          if (s >= t) add.at(i, j, k) = 1;
        }
    for (std::size_t m = 0; m < f.v.size(); ++m) f.v[m] |= add.v[m];
  }
}

// Halving gives the father: i = 5 looks at coarse cells 1 to 3, while i = 0 looks at -1 to 1,
// where at() wraps -1 to the far side.
bool father_block_refined(Lattice& coarse_flags, long i, long j, long k) {
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (!coarse_flags.at(i / 2 + dx, j / 2 + dy, k / 2 + dz)) return false;
  return true;
}

bool in_level_region(int l, long i, long j, long k) {
  const double n = std::ldexp(1.0, l);
  return in_refine_region((i + 0.5) / n, (j + 0.5) / n, (k + 0.5) / n, l);
}

LatticeMesh::LatticeMesh(bool nesting, CellCriterion criterion)
    : nesting_(nesting), criterion_(std::move(criterion)), refined_(nlevelmax + 1), exists_(nlevelmax + 1) {
  for (int l = 1; l <= nlevelmax; ++l) {
    refined_[l] = Lattice(1 << l);
    exists_[l] = Lattice(1 << l);
  }
}

void LatticeMesh::take_mesh() {
  for (int l = 1; l <= nlevelmax; ++l) {
    exists_[l] = Lattice(1 << l);
    refined_[l] = Lattice(1 << l);
    for (const Where& w : gather_own(l, [](std::int32_t) { return true; })) exists_[l].at(w.i, w.j, w.k) = 1;
    for (const Where& w : gather_own(l, [](std::int32_t c) { return son(c) > 0; }))
      refined_[l].at(w.i, w.j, w.k) = 1;
  }
}

void LatticeMesh::pass() {
  std::vector<Lattice> flags(nlevelmax + 1);
  flags[nlevelmax] = Lattice(1 << nlevelmax);
  // Each level reads the flags of the next finer one, hence the descending order; the finest
  // level's flags stay zero. All levels see the mesh as it stood before the pass, so the new state
  // is built in locals and stored only at the end.
  for (int l = nlevelmax - 1; l >= 1; --l) flags[l] = flag_level(l, flags[l + 1]);
  // Refinement from the base level down: the base cell is always refined; a cell present
  // before the pass keeps or gets its child grid by its flag; new grids have unflagged cells.
  std::vector<Lattice> exists(nlevelmax + 1), refined(nlevelmax + 1);
  exists[1] = Lattice(2);
  exists[1].v.assign(8, 1);
  for (int l = 1; l <= nlevelmax; ++l) {
    refined[l] = Lattice(1 << l);
    if (l < nlevelmax)
      for (std::size_t m = 0; m < refined[l].v.size(); ++m)
        refined[l].v[m] = exists[l].v[m] && exists_[l].v[m] && flags[l].v[m];
    if (l < nlevelmax) exists[l + 1] = children(refined[l]);
  }
  exists_ = exists;
  refined_ = refined;
}

std::vector<std::int64_t> LatticeMesh::grids() const {
  std::vector<std::int64_t> g(nlevelmax + 1, 0);
  g[1] = exists_[1].count() > 0 ? 1 : 0;
  for (int l = 1; l < nlevelmax; ++l) g[l + 1] = refined_[l].count();
  return g;
}

std::vector<std::vector<Where>> LatticeMesh::refined_cells() const {
  std::vector<std::vector<Where>> all;
  for (int l = 1; l < nlevelmax; ++l) {
    std::vector<Where> cells;
    // A copy, because at() is not const.
    Lattice r = refined_[l];
    for (long k = 0; k < r.n; ++k)
      for (long j = 0; j < r.n; ++j)
        for (long i = 0; i < r.n; ++i)
          if (r.at(i, j, k)) cells.push_back({l, i, j, k});
    // The loops run with i fastest, whereas Where orders by i first.
    std::sort(cells.begin(), cells.end());
    all.push_back(cells);
  }
  return all;
}

Lattice LatticeMesh::children(Lattice& parents) {
  Lattice c(2 * parents.n);
  for (long k = 0; k < c.n; ++k)
    for (long j = 0; j < c.n; ++j)
      for (long i = 0; i < c.n; ++i) c.at(i, j, k) = parents.at(i / 2, j / 2, k / 2);
  return c;
}

Lattice LatticeMesh::flag_level(int l, Lattice& finer_flags) {
  const int n = 1 << l;
  Lattice f(n);
  Lattice& exists = exists_[l];
  if (exists.count() == 0) return f;
  if (l < levelmin) return exists;
  // Keep-refined rule: a refined cell whose child grid holds a refined or flagged cell.
  for (long k = 0; k < n; ++k)
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < n; ++i) {
        if (!refined_[l].at(i, j, k)) continue;
        bool keep = false;
        for (int c = 0; c < 8; ++c) {
          // The bits of c are the x, y and z offsets: c = 5 gives (1, 0, 1).
          const long ci = 2 * i + (c & 1), cj = 2 * j + ((c >> 1) & 1), ck = 2 * k + (c >> 2);
          keep = keep || finer_flags.at(ci, cj, ck) || (l + 1 < nlevelmax && refined_[l + 1].at(ci, cj, ck));
        }
        f.at(i, j, k) = keep;
      }
  // Runs before the criteria, so only kept cells spread here; cells the criteria select spread
  // only through the nexpand calls.
  smooth(f, exists);
  // The criteria on the cells present.
  for (long k = 0; k < n; ++k)
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < n; ++i)
        if (exists.at(i, j, k) && criterion_(l, i, j, k)) f.at(i, j, k) = 1;
  for (int e = 0; e < nexpand(l); ++e) smooth(f, exists);
  // Comes last so that no expansion can bring back a flag removed here; it tests the coarser
  // level's refinement from before the pass, not its new flags.
  if (nesting_ && l > levelmin) {
    Lattice& coarse = refined_[l - 1];
    for (long k = 0; k < n; ++k)
      for (long j = 0; j < n; ++j)
        for (long i = 0; i < n; ++i)
          if (exists.at(i, j, k) && !father_block_refined(coarse, i, j, k)) f.at(i, j, k) = 0;
  }
  return f;
}

}  // namespace orvane::test
