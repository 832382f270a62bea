// The own leaf cells of a snapshot's processes, read from their mesh and fluid files together,
// with every fluid record checked against the layout of the file.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane::test {

// A leaf cell of a snapshot: level, centre (user units), primitive state.
struct Cell {
  int level;
  double x[3];
  double d, u, v, w, p;
};

struct Layout {
  int nproc;
  int nlevelmax;
  int nboundary;
  double skip[3];  // first box index of the base mesh along each axis
  double scale;    // base-cell size in user units
  double gamma = 1.4;
};

// The own leaf cells of every process of snapshot `n`, read from the mesh and fluid files
// together: both hold the grids list by list, the mesh file only the lists that hold grids.
// Every record of the fluid files is checked against the layout of the file.
inline std::vector<Cell> read_cells(const std::filesystem::path& dir, int n, const Layout& g) {
  std::vector<Cell> cells;
  const std::string nn = title(n);
  const std::filesystem::path out = dir / ("output_" + nn);
  for (int p = 1; p <= g.nproc; ++p) {
    const std::string amr_name = (out / ("amr_" + nn + ".out" + title(p))).string();
    const std::string hydro_name = (out / ("hydro_" + nn + ".out" + title(p))).string();
    RecordReader amr(amr_name);
    RecordReader hydro(hydro_name);
    const int header_records = 29 + (g.nboundary > 0 ? 3 : 0);
    for (int r = 0; r < header_records; ++r) amr.skip();
    EXPECT_EQ(hydro.read<std::int32_t>(), g.nproc);
    EXPECT_EQ(hydro.read<std::int32_t>(), 5);
    EXPECT_EQ(hydro.read<std::int32_t>(), 3);
    EXPECT_EQ(hydro.read<std::int32_t>(), g.nlevelmax);
    EXPECT_EQ(hydro.read<std::int32_t>(), g.nboundary);
    EXPECT_EQ(hydro.read<double>(), g.gamma);
    std::uint64_t bytes = 5 * 12 + 16;
    for (int l = 1; l <= g.nlevelmax; ++l)
      for (int b = 1; b <= g.nproc + g.nboundary; ++b) {
        EXPECT_EQ(hydro.read<std::int32_t>(), l);
        const std::int32_t count = hydro.read<std::int32_t>();
        bytes += 24;
        if (count == 0) continue;
        std::vector<std::int32_t> slots(count), ints(count);
        amr.read_array(slots.data(), slots.size());
        amr.skip();
        amr.skip();
        std::vector<std::vector<double>> xg(3, std::vector<double>(count));
        for (int d = 0; d < 3; ++d) amr.read_array(xg[d].data(), count);
        for (int r = 0; r < 7; ++r) amr.skip();
        std::vector<std::vector<std::int32_t>> son(8, std::vector<std::int32_t>(count));
        for (int ind = 0; ind < 8; ++ind) amr.read_array(son[ind].data(), count);
        for (int r = 0; r < 16; ++r) amr.skip();
        std::vector<std::vector<double>> q(5, std::vector<double>(count));
        const double dx = std::ldexp(1.0, -l);
        for (int ind = 0; ind < 8; ++ind) {
          for (int v = 0; v < 5; ++v) hydro.read_array(q[v].data(), count);
          bytes += 5 * (8 + 8u * count);
          if (b != p) continue;  // ghost copies are counted by their owners
          for (std::int32_t i = 0; i < count; ++i) {
            if (son[ind][i] != 0) continue;
            Cell c{l, {}, q[0][i], q[1][i], q[2][i], q[3][i], q[4][i]};
            for (int d = 0; d < 3; ++d)
              c.x[d] = (xg[d][i] + (((ind >> d) & 1) - 0.5) * dx - g.skip[d]) * g.scale;
            cells.push_back(c);
          }
        }
      }
    EXPECT_EQ(std::filesystem::file_size(hydro_name), bytes) << "records past the layout in " << hydro_name;
  }
  return cells;
}

}  // namespace orvane::test
