// The density field that the clump finder searches: one real per cell, read by cell index. It
// views either the gravity source density (particle densities) or one column of the fluid
// state, without copying; an empty view means that the run has no such field.
#pragma once

#include <cstdint>

namespace orvane {

struct CellDensity {
  const double* values = nullptr;  // the value of cell 1 (cells are numbered from 1)
  double operator()(std::int32_t cell) const { return values[cell - 1]; }
  bool exists() const { return values != nullptr; }
};

}  // namespace orvane
