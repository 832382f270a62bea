// The own leaf cells of a snapshot's processes, read from their mesh file together with their
// fluid or gravity files, every record checked against the layout of the file.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Walks the own leaf cells of process p of snapshot n through its mesh file and a companion file
// `kind`_NNNNN.outCCCCC of the same list layout (after the header records that `check_header`
// reads, for every level and list a level record, a count record and, for each cell position,
// `nvalues` records of the list's values): visit(level, centre in user units, the position's
// records, index in the list). Both hold the grids list by list, the mesh file only the lists
// that hold grids. The companion file must end where its layout does.
using LeafVisit = std::function<void(int level, const double x[3], const std::vector<std::vector<double>>& q,
                                     std::int32_t i)>;
inline void walk_leaf_cells(const std::filesystem::path& dir, int n, int p, const Layout& g, const std::string& kind,
                            int nvalues, const std::function<void(RecordReader&)>& check_header,
                            const LeafVisit& visit) {
  const std::string nn = title(n);
  const std::filesystem::path out = dir / ("output_" + nn);
  const std::string amr_name = (out / ("amr_" + nn + ".out" + title(p))).string();
  const std::string values_name = (out / (kind + "_" + nn + ".out" + title(p))).string();
  RecordReader amr(amr_name);
  RecordReader values(values_name);
  const int header_records = 29 + (g.nboundary > 0 ? 3 : 0);
  for (int r = 0; r < header_records; ++r) amr.skip();
  check_header(values);
  for (int l = 1; l <= g.nlevelmax; ++l)
    for (int b = 1; b <= g.nproc + g.nboundary; ++b) {
      EXPECT_EQ(values.read<std::int32_t>(), l);
      const std::int32_t count = values.read<std::int32_t>();
      if (count == 0) continue;
      std::vector<std::int32_t> slots(count);
      amr.read_array(slots.data(), slots.size());
      amr.skip();
      amr.skip();
      std::vector<std::vector<double>> xg(3, std::vector<double>(count));
      for (int d = 0; d < 3; ++d) amr.read_array(xg[d].data(), count);
      for (int r = 0; r < 7; ++r) amr.skip();
      std::vector<std::vector<std::int32_t>> son(8, std::vector<std::int32_t>(count));
      for (int ind = 0; ind < 8; ++ind) amr.read_array(son[ind].data(), count);
      for (int r = 0; r < 16; ++r) amr.skip();
      std::vector<std::vector<double>> q(nvalues, std::vector<double>(count));
      const double dx = std::ldexp(1.0, -l);
      for (int ind = 0; ind < 8; ++ind) {
        for (int v = 0; v < nvalues; ++v) values.read_array(q[v].data(), count);
        if (b != p) continue;  // ghost copies are counted by their owners
        for (std::int32_t i = 0; i < count; ++i) {
          if (son[ind][i] != 0) continue;
          double x[3];
          for (int d = 0; d < 3; ++d) x[d] = (xg[d][i] + (((ind >> d) & 1) - 0.5) * dx - g.skip[d]) * g.scale;
          visit(l, x, q, i);
        }
      }
    }
  EXPECT_TRUE(values.at_end()) << "records past the layout in " << values_name;
}

// The own leaf cells of every process of snapshot `n`, read from the mesh and fluid files
// together, every record of the fluid files checked against the layout of the file.
inline std::vector<Cell> read_cells(const std::filesystem::path& dir, int n, const Layout& g) {
  std::vector<Cell> cells;
  const auto header = [&](RecordReader& hydro) {
    EXPECT_EQ(hydro.read<std::int32_t>(), g.nproc);
    EXPECT_EQ(hydro.read<std::int32_t>(), 5);
    EXPECT_EQ(hydro.read<std::int32_t>(), 3);
    EXPECT_EQ(hydro.read<std::int32_t>(), g.nlevelmax);
    EXPECT_EQ(hydro.read<std::int32_t>(), g.nboundary);
    EXPECT_EQ(hydro.read<double>(), g.gamma);
  };
  for (int p = 1; p <= g.nproc; ++p)
    walk_leaf_cells(dir, n, p, g, "hydro", 5, header, [&](int l, const double x[3], const auto& q, std::int32_t i) {
      cells.push_back(Cell{l, {x[0], x[1], x[2]}, q[0][i], q[1][i], q[2][i], q[3][i], q[4][i]});
    });
  return cells;
}

// A leaf cell of a snapshot's gravity files: level, centre (user units), potential, acceleration.
struct GravityCell {
  int level;
  double x[3];
  double phi, f[3];
};

// The own leaf cells of every process of snapshot `n`, read from the mesh and gravity files.
inline std::vector<GravityCell> read_gravity_cells(const std::filesystem::path& dir, int n, const Layout& g) {
  std::vector<GravityCell> cells;
  const auto header = [&](RecordReader& grav) {
    EXPECT_EQ(grav.read<std::int32_t>(), g.nproc);
    EXPECT_EQ(grav.read<std::int32_t>(), 4);
    EXPECT_EQ(grav.read<std::int32_t>(), g.nlevelmax);
    EXPECT_EQ(grav.read<std::int32_t>(), g.nboundary);
  };
  for (int p = 1; p <= g.nproc; ++p)
    walk_leaf_cells(dir, n, p, g, "grav", 4, header, [&](int l, const double x[3], const auto& q, std::int32_t i) {
      cells.push_back(GravityCell{l, {x[0], x[1], x[2]}, q[0][i], {q[1][i], q[2][i], q[3][i]}});
    });
  return cells;
}

}  // namespace orvane::test
