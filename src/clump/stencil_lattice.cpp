#include "clump/stencil_lattice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/peak_search.hpp"

namespace orvane {

namespace {

// A level's box of father-level positions may hold this many times its grids (plus a few for
// small levels) before the lattice costs more memory than it saves walking.
constexpr std::int64_t lattice_room = 4, lattice_spare = 4096;

// The lattice's arrays, kept from walk to walk (one lattice is in use at a time): a walk does
// not fault their pages in again.
struct LatticeStorage {
  std::vector<std::int32_t> father, coarse_label, point_label;
  std::vector<double> coarse_density, point_density;
};
LatticeStorage& lattice_storage() {
  static LatticeStorage storage;
  return storage;
}

}  // namespace

void StencilLattice::prepare(int ilevel, const CellDensity& xx) {
  if (ilevel == level_) return;
  level_ = ilevel;
  xx_ = xx;
  exists_ = false;
  const Communicator& own = active(ilevel);
  if (ilevel < nlevelmax || own.ngrid == 0) return;
  scale_ = std::ldexp(1.0, ilevel - 1);
  int upper[3];
  for (int d = 0; d < 3; ++d) {
    lower_[d] = std::numeric_limits<int>::max();
    upper[d] = std::numeric_limits<int>::min();
  }
  for (std::int32_t i = 1; i <= own.ngrid; ++i)
    for (int d = 0; d < 3; ++d) {
      const int q = static_cast<int>(xg(own.igrid(i), d + 1) * scale_);
      lower_[d] = std::min(lower_[d], q);
      upper[d] = std::max(upper[d], q);
    }
  // One position more on every side: the father blocks of the grids at the edge.
  std::int64_t volume = 1;
  for (int d = 0; d < 3; ++d) {
    lower_[d] -= 1;
    size_[d] = upper[d] - lower_[d] + 2;
    volume *= size_[d];
  }
  if (volume > lattice_room * own.ngrid + lattice_spare) return;
  exists_ = true;
  for (int e = 0; e < 27; ++e)
    entry_offset_[e] = (e % 3 - 1) + size_[0] * ((e / 3) % 3 - 1 + size_[1] * (e / 9 - 1));
  const ProbeTable& table = probe_table(ilevel);
  for (int o = 0; o < 8; ++o)
    for (int p = 0; p < table.stencil.nprobe; ++p) {
      const int eo = entry_offset_[table.father_entry[o][p] - 1];
      offset_[o][p] = table.stencil.dlevel[p] == -1 ? eo : 8 * eo + table.child[o][p] - 1;
    }
  const std::size_t n = static_cast<std::size_t>(volume);
  LatticeStorage& storage = lattice_storage();
  storage.father.assign(n, -1);
  father_ = storage.father.data();
  coarse_ = table.stencil.dlevel[0] == -1;
  auto take = [n](auto& array, std::size_t per_position) {
    if (array.size() < per_position * n) array.resize(per_position * n);
    return array.data();
  };
  point_density_ = take(storage.point_density, 8);
  if (coarse_) coarse_density_ = take(storage.coarse_density, 1);
  point_label_ = take(storage.point_label, 8);
  if (coarse_) coarse_label_ = take(storage.coarse_label, 1);
}

int StencilLattice::take_grid(std::int32_t grid, const Cube27& cube, int b) {
  int place = 0;
  for (int d = 2; d >= 0; --d) {
    const int q = static_cast<int>(xg(grid, d + 1) * scale_) - lower_[d];
    if (q < 1 || q > size_[d] - 2) return -1;
    place = place * size_[d] + q;
  }
  for (int e = 0; e < 27; ++e) {
    const int q = place + entry_offset_[e];
    const std::int32_t seen = father_[q], mine = cube(b, e + 1);
    if (seen == mine) continue;
    if (seen != -1) return -1;
    fill(q, mine);
  }
  return place;
}

// The cell a probe finds at each point of position q and the level that accepts it, as the
// descent from the father-level cell does: the father cell itself where it has no child grid
// (a coarser probe accepts it), else the child at the point, which a same-level probe accepts
// when it is a leaf; nothing where the father cell is absent.
void StencilLattice::fill(int q, std::int32_t father) {
  constexpr double none = -std::numeric_limits<double>::infinity();
  const std::size_t k = static_cast<std::size_t>(q);
  father_[k] = father;
  const CellDensity& xx = xx_;
  const std::int32_t grid = father == 0 ? 0 : son(father);
  if (coarse_) {
    const bool leaf = father != 0 && grid == 0;
    coarse_density_[k] = leaf ? xx(father) : none;
    coarse_label_[k] = leaf ? flag2(father) : 0;
  }
  for (int c = 0; c < 8; ++c) {
    const std::size_t point = 8 * k + static_cast<std::size_t>(c);
    const std::int32_t cell = grid == 0 ? father : cell_index(c + 1, grid);
    const bool leaf = grid != 0 && son(cell) == 0;
    point_density_[point] = leaf ? xx(cell) : none;
    point_label_[point] = leaf ? flag2(cell) : 0;
  }
}

}  // namespace orvane
