// Synthetic grafic files for the tests of the initial-condition headers.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/record_file.hpp"

namespace orvane::test {

struct GraficFields {
  std::int32_t n1, n2, n3;
  float dx, xoff1, xoff2, xoff3, astart, omega_m, omega_l, h0;
};

// A grafic file in `dir` under `name`: the header record (`header_bytes` of it, 44 in a sound
// file) and one plane record after it, as a real file would have.
inline void write_grafic(const std::filesystem::path& dir, const std::string& name,
                         const GraficFields& h, std::size_t header_bytes = 44) {
  std::filesystem::create_directories(dir);
  unsigned char record[48] = {};
  const std::int32_t sizes[3] = {h.n1, h.n2, h.n3};
  const float reals[8] = {h.dx, h.xoff1, h.xoff2, h.xoff3, h.astart, h.omega_m, h.omega_l, h.h0};
  std::memcpy(record, sizes, sizeof sizes);
  std::memcpy(record + sizeof sizes, reals, sizeof reals);
  RecordWriter w((dir / name).string());
  w.write_bytes(record, header_bytes);
  const float plane[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  w.write_array(plane, 4);
  w.close();
}

// Header of a 128^3 grid of 0.5 Mpc cells at the origin, (0.3, 0.7, H0 = 70), at `a`.
inline GraficFields lcdm_header(float a) {
  return {128, 128, 128, 0.5f, 0.0f, 0.0f, 0.0f, a, 0.3f, 0.7f, 70.0f};
}

}  // namespace orvane::test
