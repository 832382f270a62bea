// The header record of grafic initial-condition files, which sets the initial-condition grid of
// each level (n1, n2, n3, dxini, xoff1..3 in amr_commons.hpp).
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// The header record that starts every grafic file (44 bytes): grid size, cell size and offsets,
// the expansion factor of the file and its cosmology (all reals stored as 32-bit).
struct GraficHeader {
  std::int32_t n1 = 0, n2 = 0, n3 = 0;
  float dx = 0, xoff1 = 0, xoff2 = 0, xoff3 = 0, astart = 0, omega_m = 0, omega_l = 0, h0 = 0;
};

// Reads the header of the grafic file `filename`. A missing file stops the run ("File ... does
// not exist", process 1), as does a first record that is not a 44-byte header or holds a grid
// size below 1 or a cell size that is not positive (each message names the file).
GraficHeader read_grafic_header(const std::string& filename);

}  // namespace orvane
