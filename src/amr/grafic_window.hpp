// The part of a grafic initial-condition grid that the own cells of a level fall in: the index
// box of those initial-condition cells, the index of one cell, and the copy of one plane of a
// file into the box. The grafic loaders of the gas and of the particles share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"

namespace orvane {

// Index box [lo..hi] of initial-condition cells along the three axes (1-based).
struct IcBox {
  std::int64_t lo[3], hi[3];
  std::int64_t extent(int d) const { return hi[d] - lo[d] + 1; }
  std::size_t size() const { return static_cast<std::size_t>(extent(0) * extent(1) * extent(2)); }
  // Offset of index (i1, i2, i3) in a box-sized array, i1 fastest.
  std::size_t offset(std::int64_t i1, std::int64_t i2, std::int64_t i3) const {
    return static_cast<std::size_t>(((i3 - lo[2]) * extent(1) + (i2 - lo[1])) * extent(0) + (i1 - lo[0]));
  }
};

struct CellMap {
  double dx;      // cell size of the level in coarse-cell units
  double ratio;   // dxini / dx
  double dxini;   // cell size of the initial-condition grid
  double off[3];  // offsets of the initial-condition grid
  double skip[3]; // corner of the coarse box
  // With `floor_below` a coordinate in (-1, 0) gives index 0 (outside the grid) rather than 1.
  bool floor_below = false;
  // Index along d of the initial-condition cell holding cell position ind of grid igrid. Values
  // far outside any grid are clamped so that they stay representable and fail the box test.
  std::int64_t index(std::int32_t igrid, int ind, int d) const {
    const int bit = ((ind - 1) >> d) & 1;
    const double p = xg(igrid, d + 1) + (bit - 0.5) * dx - skip[d];
    const double q = (p * ratio - off[d]) / dxini;
    const double c = std::max(-4.0e9, std::min(4.0e9, std::isnan(q) ? -4.0e9 : q));
    return static_cast<std::int64_t>(floor_below ? std::floor(c) : std::trunc(c)) + 1;
  }
};

// Copies the part of plane i3 (n1 values per row, i1 fastest) inside the box into `work`.
template <typename T, typename W>
void keep_plane(const std::vector<T>& plane, std::int64_t i3, const IcBox& box, int nx1, std::vector<W>& work) {
  if (i3 < box.lo[2] || i3 > box.hi[2]) return;
  for (std::int64_t i2 = box.lo[1]; i2 <= box.hi[1]; ++i2)
    for (std::int64_t i1 = box.lo[0]; i1 <= box.hi[0]; ++i1)
      work[box.offset(i1, i2, i3)] = static_cast<W>(plane[(i2 - 1) * nx1 + (i1 - 1)]);
}

}  // namespace orvane
