// The brute-force flag model of the tests: cells of the mesh by level and lattice position, and
// the flagging and refinement of the periodic unit box followed pass by pass on the lattice of
// every level from positions alone (the keep-refined rule, the smoothing, the cells a criterion
// selects, the expansions and the nesting rule).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <tuple>
#include <vector>

namespace orvane::test {

// A cell of the mesh by level and lattice position (in cells of its level over the base mesh).
struct Where {
  int level;
  long i, j, k;
  bool operator<(const Where& o) const {
    return std::tie(level, i, j, k) < std::tie(o.level, o.i, o.j, o.k);
  }
  bool operator==(const Where& o) const {
    return level == o.level && i == o.i && j == o.j && k == o.k;
  }
};

void PrintTo(const Where& w, std::ostream* os);

Where where(std::int32_t cell);

// The positions of the own cells of `ilevel` that satisfy `pick`, gathered from all processes
// and sorted. Collective.
std::vector<Where> gather_own(int ilevel, const std::function<bool(std::int32_t)>& pick);

// ---- Brute force on the lattice of a level of the periodic unit box ----------------------

struct Lattice {
  int n = 0;  // cells along each axis
  std::vector<char> v;
  explicit Lattice(int cells = 0) : n(cells), v(static_cast<std::size_t>(cells) * cells * cells, 0) {}
  char& at(long i, long j, long k) {
    i = (i % n + n) % n;
    j = (j % n + n) % n;
    k = (k % n + n) % n;
    return v[(k * n + j) * n + i];
  }
  std::int64_t count() const { return std::count(v.begin(), v.end(), 1); }
};

// One smoothing call: three passes with thresholds 1, 2, 2 over face neighbours, only cells
// that exist can be flagged, every pass counting the flags as they stood before it.
void smooth(Lattice& f, Lattice& exists);

// Whether the 3x3x3 block of level-(l-1) cells around the father of cell (i, j, k) of level l
// is refined.
bool father_block_refined(Lattice& coarse_flags, long i, long j, long k);

// Whether the refinement criteria select the existing cell (i, j, k) of level l.
using CellCriterion = std::function<bool(int l, long i, long j, long k)>;

// The criterion of a mass rule that selects every cell, narrowed to the refinement region of
// the level: the cell centre lies inside it.
bool in_level_region(int l, long i, long j, long k);

// The mesh that flagging and refinement make, followed pass by pass on the lattice of every
// level of the periodic unit box from positions alone. Per level l: `refined` the cells with a
// child grid, `exists` the cells present (children of the refined cells of level l-1).
class LatticeMesh {
 public:
  explicit LatticeMesh(bool nesting, CellCriterion criterion = in_level_region);

  // The model's mesh becomes the mesh the processes hold now. Collective.
  void take_mesh();

  // One flagging of every level (finest first), then one refinement pass.
  void pass();

  // Grids of every level (index 1..nlevelmax).
  std::vector<std::int64_t> grids() const;

  std::vector<std::vector<Where>> refined_cells() const;

 private:
  static Lattice children(Lattice& parents);
  // The flags of level l, given the flags just set on level l+1.
  Lattice flag_level(int l, Lattice& finer_flags);

  bool nesting_;
  CellCriterion criterion_;
  std::vector<Lattice> refined_, exists_;
};

}  // namespace orvane::test
