#include "amr/grafic_header.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "amr/amr_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

// The header reads take no turns within I/O groups.
static_assert(IOGROUPSIZE == 0, "the initial-condition header reads do not pass the I/O token");

GraficHeader read_grafic_header(const std::string& filename) {
  std::error_code ec;
  if (!std::filesystem::exists(filename, ec)) {
    if (myid == 1) std::printf(" File %s does not exist\n", filename.c_str());
    clean_stop();
  }
  RecordReader in(filename);
  print_root("Reading file " + filename);
  GraficHeader h;
  static_assert(sizeof h == 44, "the grafic header record holds 3 int32 and 8 real32 values");
  in.read_bytes(&h, sizeof h);
  // The loaders use the sizes as array extents and the cell size as a divisor.
  if (h.n1 < 1 || h.n2 < 1 || h.n3 < 1 || !(h.dx > 0.0f) || !std::isfinite(h.dx)) {
    std::printf(
        " Error: file %s does not hold a valid grafic header: n1= %d n2= %d n3= %d dx= %s\n",
        filename.c_str(), h.n1, h.n2, h.n3, free_real(h.dx).c_str());
    clean_stop();
  }
  return h;
}

}  // namespace orvane
