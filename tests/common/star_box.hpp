// The cold dense box of namelist/star_formation.nml and the readers of its outputs shared by
// the end-to-end runs of star formation and supernova feedback: the parameter file and its
// variants, the star logs, the gas totals of a snapshot and the " Level=" lines.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {

constexpr double star_box_gamma = 1.6666666666666667;

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The example with conservative fluid files (read back bit for bit by a restart).
inline std::string box_params() {
  return replaced(file_bytes(std::filesystem::path(ORVANE_SOURCE_DIR) / "namelist" / "star_formation.nml"),
                  "foutput=20", "foutput=20\nwrite_conservative=.true.\nread_conservative=.true.");
}

// The box with a sphere of radius 0.25 refined to level 5 (every cell of the region, by a
// mass criterion of threshold 0), sub-cycled.
inline std::string refined_box_params() {
  return replaced(replaced(box_params(), "levelmax=4", "levelmax=5"), "&HYDRO_PARAMS",
                  "&REFINE_PARAMS\nx_refine=0.5\ny_refine=0.5\nz_refine=0.5\nr_refine=0.5\nm_refine=0\n"
                  "mass_sph=1e-9\n/\n\n"
                  "&HYDRO_PARAMS");
}

struct LogRecord {
  int event, id, level, tag;
  double mass, v[3], gas[5];
};

// Every record of the star logs of snapshot directories 1..3 of `nproc` processes; checks the
// header and the record lengths, and that every process has a log in directories 1 and 2.
inline std::vector<LogRecord> read_logs(const std::filesystem::path& dir, int nproc) {
  std::vector<LogRecord> out;
  for (int n = 1; n <= 3; ++n)
    for (int p = 1; p <= nproc; ++p) {
      const std::filesystem::path path = dir / ("output_" + title(n)) / ("stars_" + title(n) + ".out" + title(p));
      EXPECT_EQ(std::filesystem::exists(path), n < 3) << path;
      if (!std::filesystem::exists(path)) continue;
      const std::vector<std::string> lines = lines_of(file_bytes(path));
      EXPECT_FALSE(lines.empty());
      if (lines.empty()) continue;
      EXPECT_EQ(lines[0], "# event id  ilevel  mp  xp1  xp2  xp3  vp1  vp2  vp3  u1  u2  u3  u4  u5  tag   ");
      for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        EXPECT_EQ(l.size(), 329u) << path << " line " << k + 1;
        // E24.12: a mantissa below 1, twelve digits, then E and a two-digit exponent.
        EXPECT_EQ(l.substr(30, 24).find("0."), 6u) << l;
        EXPECT_EQ(l[50], 'E') << l;
        std::istringstream in(l);
        LogRecord r;
        double x[3];
        in >> r.event >> r.id >> r.level >> r.mass >> x[0] >> x[1] >> x[2] >> r.v[0] >> r.v[1] >>
            r.v[2];
        for (double& g : r.gas) in >> g;
        in >> r.tag;
        EXPECT_FALSE(in.fail()) << l;
        out.push_back(r);
      }
    }
  return out;
}

struct GasTotals {
  double mass = 0, momentum[3] = {0, 0, 0}, energy = 0;
  double momentum_size = 0;  // sum of |momentum| over the cells: the scale of round-off
};

inline GasTotals gas_totals(const std::filesystem::path& dir, int n, int nproc, int nlevelmax) {
  Layout layout{nproc, nlevelmax, 0, {0, 0, 0}, 1.0, star_box_gamma};
  GasTotals g;
  const std::vector<Cell> cells = read_cells(dir, n, layout);
  EXPECT_GE(cells.size(), 4096u);
  for (const Cell& c : cells) {
    const double vol = std::pow(std::ldexp(1.0, -c.level), 3);
    g.mass += c.d * vol;
    g.momentum[0] += c.u * vol;
    g.momentum[1] += c.v * vol;
    g.momentum[2] += c.w * vol;
    g.energy += c.p * vol;
    g.momentum_size += std::sqrt(c.u * c.u + c.v * c.v + c.w * c.w) * vol;
  }
  return g;
}

// " Level=" lines: 72 characters, the running total of the new stars; returns the last total.
inline int check_level_lines(const std::string& output) {
  int total = 0;
  for (const std::string& line : lines_of(output)) {
    if (line.rfind(" Level=", 0) != 0) continue;
    EXPECT_EQ(line.size(), 72u) << line;
    const int nnew = std::stoi(line.substr(23, 6)), tot = std::stoi(line.substr(34, 10));
    EXPECT_EQ(tot, total + nnew) << line;
    total = tot;
  }
  return total;
}

}  // namespace orvane::test
