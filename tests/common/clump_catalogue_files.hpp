// The clump finder's catalogue files read back by the tests: the rows of clump_NNNNN.txtCCCCC and
// halo_NNNNN.txtCCCCC of every process, with the header and the width of every row checked.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {

inline const std::string clump_header =
    "   index  halo   lev   parent      ncell    peak_x             peak_y             peak_z             rho-  "
    "             rho+               rho_av             mass_cl            relevance   ";
inline const std::string halo_header =
    "     index      ncell    peak_x             peak_y             peak_z             rho+               mass"
    "      ";

struct CatalogueRow {
  long g = 0, halo = 0, parent = 0, ncell = 0;
  std::string lev;
  // Clumps: peak x, y, z, rho-, rho+, rho_av, mass, relevance; haloes: x, y, z, rho+, mass.
  double v[8] = {};
};

// The rows of the `kind` ("clump" or "halo") files of snapshot `number` of processes 1..nproc,
// in `dir`; `particle_based` clump rows have no halo column.
inline std::vector<CatalogueRow> read_catalogue(const std::filesystem::path& dir, const std::string& kind,
                                                int number, int nproc, bool particle_based = false) {
  const bool halo = kind == "halo";
  std::vector<CatalogueRow> rows;
  for (int p = 1; p <= nproc; ++p) {
    const std::filesystem::path file =
        dir / ("output_" + title(number)) / (kind + "_" + title(number) + ".txt" + title(p));
    const std::vector<std::string> lines = lines_of(file_bytes(file));
    EXPECT_FALSE(lines.empty()) << file;
    if (lines.empty()) continue;
    EXPECT_EQ(lines[0], halo ? halo_header : clump_header) << file;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      const std::string& s = lines[k];
      EXPECT_EQ(s.size(), halo ? 116u : particle_based ? 185u : 194u) << file << ": " << s;
      CatalogueRow r;
      if (halo) {
        std::istringstream in(s);
        in >> r.g >> r.ncell;
        for (int i = 0; i < 5; ++i) in >> r.v[i];
      } else if (particle_based && s.size() == 185) {
        r.g = std::stol(s.substr(0, 8));
        r.lev = s.substr(9, 2);
        r.parent = std::stol(s.substr(12, 10));
        r.ncell = std::stol(s.substr(23, 10));
        std::istringstream reals(s.substr(33));
        for (double& v : r.v) reals >> v;
      } else if (s.size() == 194) {
        r.g = std::stol(s.substr(0, 8));
        r.halo = std::stol(s.substr(9, 8));
        r.lev = s.substr(18, 2);
        r.parent = std::stol(s.substr(21, 10));
        r.ncell = std::stol(s.substr(32, 10));
        std::istringstream reals(s.substr(42));
        for (double& v : r.v) reals >> v;
      }
      rows.push_back(r);
    }
  }
  return rows;
}

}  // namespace orvane::test
