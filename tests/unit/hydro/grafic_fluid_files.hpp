// Grafic fluid files written by the tests: a 44-byte header and one record per z plane, filled
// from a field given per variable and initial-condition cell.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/record_file.hpp"

namespace orvane::test {

// Value of variable v (1..5) in initial-condition cell (i1, i2, i3).
using GraficField = std::function<float(int v, int i1, int i2, int i3)>;

// Epoch and cosmology of a grafic header.
struct GraficEpoch {
  float astart = 0.02f, omega_m = 0.3f, omega_l = 0.7f, h0 = 70.0f;
};

// The file of variable v for an n[0] x n[1] x n[2] grid of cell size dx at offsets off, with
// `planes` plane records of `plane_values` values each (the whole grid when left at -1).
inline void write_grafic_field(const std::filesystem::path& path, int v, const int n[3], float dx,
                               const float off[3], const GraficField& f, int planes = -1,
                               long plane_values = -1, const GraficEpoch& epoch = {}) {
  std::filesystem::create_directories(path.parent_path());
  unsigned char header[44] = {};
  const std::int32_t sizes[3] = {n[0], n[1], n[2]};
  const float reals[8] = {dx, off[0], off[1], off[2], epoch.astart, epoch.omega_m, epoch.omega_l, epoch.h0};
  std::memcpy(header, sizes, sizeof sizes);
  std::memcpy(header + sizeof sizes, reals, sizeof reals);
  RecordWriter w(path.string());
  w.write_bytes(header, sizeof header);
  std::vector<float> plane(static_cast<std::size_t>(n[0]) * n[1]);
  if (planes < 0) planes = n[2];
  if (plane_values < 0) plane_values = static_cast<long>(plane.size());
  for (int i3 = 1; i3 <= planes; ++i3) {
    for (int i2 = 1; i2 <= n[1]; ++i2)
      for (int i1 = 1; i1 <= n[0]; ++i1) plane[(i2 - 1) * n[0] + (i1 - 1)] = f(v, i1, i2, i3);
    plane.resize(static_cast<std::size_t>(n[0]) * n[1]);
    w.write_array(plane.data(), static_cast<std::size_t>(plane_values));
  }
  w.close();
}

}  // namespace orvane::test
