// Whole runs of sink formation on the collapse example (namelist/sink_collapse.nml: a dense
// sphere with a central point peak in a periodic box, levels 5 and 6):
// - with self-gravity on 1, 2 and 4 processes: exactly one sink forms, in the first coarse step,
//   within one level-5 cell of the peak and with mass_sink_seed; the FlagFormationSites table
//   shows the clump forming (form 1) and, once the sink exists, blocked (occ 1); at every
//   snapshot the gas of the leaf cells plus the sinks keep their mass to round-off;
// - the same gas moving at (0.3, -0.2, 0.1) without gravity (check_energies off, d_sink 5 since
//   the advected peak spreads): one sink at the moving peak, gas plus sinks keeping mass and momentum at every snapshot;
// - the formation settings whose second pass would read what does not exist stop at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double peak = 0.5078125;  // the point region, at a level-6 cell centre
constexpr double seed = 1e-4;       // mass_sink_seed = 1e5 solar masses in code mass
const double drift[3] = {0.3, -0.2, 0.1};

std::string collapse_params() {
  std::ifstream in(fs::path(ORVANE_SOURCE_DIR) / "namelist" / "sink_collapse.nml");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The sink rows of a snapshot's table, each as its numbers.
std::vector<std::vector<double>> sink_rows(const fs::path& dir, int n) {
  const std::string name = title(n);
  const auto lines = lines_of(file_bytes(dir / ("output_" + name) / ("sink_" + name + ".csv")));
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::vector<double> row;
    std::stringstream in(lines[i]);
    for (std::string field; std::getline(in, field, ',');) row.push_back(std::stod(field));
    rows.push_back(row);
  }
  return rows;
}

struct Totals {
  double mass = 0.0, mom[3] = {0.0, 0.0, 0.0};
};

// Gas of the leaf cells plus the sinks of snapshot n.
Totals totals(const fs::path& dir, int n, int nproc) {
  Totals t;
  for (const Cell& c : read_cells(dir, n, Layout{nproc, 6, 0, {0.0, 0.0, 0.0}, 1.0, 1.6666667})) {
    const double dv = std::pow(0.5, 3 * c.level);
    t.mass += c.d * dv;
    t.mom[0] += c.d * c.u * dv;
    t.mom[1] += c.d * c.v * dv;
    t.mom[2] += c.d * c.w * dv;
  }
  for (const auto& s : sink_rows(dir, n)) {
    t.mass += s[1];
    for (int d = 0; d < 3; ++d) t.mom[d] += s[1] * s[5 + d];
  }
  return t;
}

long count_lines(const std::string& output, const std::string& text) {
  const auto lines = lines_of(output);
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The rows of the FlagFormationSites tables whose occ and form columns are `occ_form`.
long table_rows(const std::string& output, const std::string& occ_form) {
  const auto lines = lines_of(output);
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.size() == 7 + 1 + 10 + 1 + 2 + 1 + 4 + 1 + 12 * 13 + 5 && l.substr(l.size() - 5) == occ_form;
  });
}

void expect_one_new_sink(const std::string& output) {
  EXPECT_EQ(count_lines(output, "Number of new sinks produced="), 1) << output;
  EXPECT_EQ(count_lines(output, " Level =      6 Number of new sinks produced=      1 Total sinks =       1"), 1);
}

const int snapshots = 4;  // the initial one and one after each of three coarse steps

TEST(SinkFormationRun, CollapseFormsOneSinkAtThePeak) {
  for (int nproc : {1, 2, 4}) {
    SCOPED_TRACE(nproc);
    ScratchDirectory dir("sink_collapse_run");
    std::string nml = collapse_params();
    replace(nml, "nstepmax=12", "nstepmax=3");
    replace(nml, "foutput=4", "foutput=1");
    dir.write("run.nml", nml);
    const auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"run.nml"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    expect_one_new_sink(r.output);
    const std::string banner = std::string(56, '=') + " FlagFormationSites " + std::string(115, '=');
    EXPECT_EQ(count_lines(r.output, banner), 9);  // three lines in each of three coarse steps
    EXPECT_EQ(count_lines(r.output, "     ID  relevance lvl Ncell     x "), 3);
    EXPECT_EQ(table_rows(r.output, "0   1"), 1) << r.output;
    EXPECT_GE(table_rows(r.output, "1   0"), 1);
    EXPECT_LT(r.output.find("0   1\n"), r.output.find("1   0\n"));

    EXPECT_TRUE(sink_rows(dir.path(), 1).empty());
    const auto born = sink_rows(dir.path(), 2);
    ASSERT_EQ(born.size(), 1u);
    EXPECT_NEAR(born[0][1], seed, 1e-6 * seed);
    for (int d = 0; d < 3; ++d) EXPECT_LT(std::fabs(born[0][2 + d] - peak), 1.0 / 32.0) << d;
    EXPECT_EQ(sink_rows(dir.path(), snapshots).size(), 1u);
    const Totals start = totals(dir.path(), 1, nproc);
    for (int n = 2; n <= snapshots; ++n) EXPECT_NEAR(totals(dir.path(), n, nproc).mass, start.mass, 1e-11) << n;
  }
}

TEST(SinkFormationRun, MovingBlobKeepsMassAndMomentum) {
  const int nproc = 4;
  ScratchDirectory dir("sink_moving_blob_run");
  std::string nml = collapse_params();
  replace(nml, "poisson=.true.", "poisson=.false.");
  replace(nml, "nstepmax=12", "nstepmax=3");
  replace(nml, "foutput=4", "foutput=1");
  replace(nml, "create_sinks=.true.", "create_sinks=.true.\ncheck_energies=.false.");
  // The advected peak spreads over its neighbours in the first step: a lower threshold.
  replace(nml, "d_sink=10.0", "d_sink=5.0");
  replace(nml, "p_region=0.005,0.005,0.0", "p_region=0.005,0.005,0.0\nu_region=0.3,0.3,0.0\nv_region=-0.2,-0.2,0.0\n"
                                           "w_region=0.1,0.1,0.0");
  dir.write("run.nml", nml);
  const auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"run.nml"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  expect_one_new_sink(r.output);
  const auto born = sink_rows(dir.path(), 2);
  ASSERT_EQ(born.size(), 1u);
  const double tform = born[0][11];
  for (int d = 0; d < 3; ++d) {
    EXPECT_LT(std::fabs(born[0][2 + d] - (peak + drift[d] * tform)), 1.0 / 32.0) << d;
    EXPECT_NEAR(born[0][5 + d], drift[d], 1e-9) << d;
  }
  const Totals start = totals(dir.path(), 1, nproc);
  for (int n = 2; n <= snapshots; ++n) {
    SCOPED_TRACE(n);
    const Totals now = totals(dir.path(), n, nproc);
    EXPECT_NEAR(now.mass, start.mass, 1e-11);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(now.mom[d], start.mom[d], 1e-11) << d;
  }
}

TEST(SinkFormationRun, SecondPassWithoutGravityIsRefused) {
  struct Case {
    const char* what;
    std::string sinks, line;
  };
  const Case cases[] = {
      {"the energy test", "create_sinks=.true.",
       " Error in the namelist: create_sinks=.true. with check_energies=.true. needs poisson=.true."},
      {"the stellar mass", "create_sinks=.true.\ncheck_energies=.false.\nmass_star_agn=1e6",
       " Error in the namelist: create_sinks=.true. with mass_star_agn=1000000 needs poisson=.true."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("sink_formation_refusals");
    std::string nml = collapse_params();
    replace(nml, "poisson=.true.", "poisson=.false.");
    replace(nml, "create_sinks=.true.", c.sinks);
    dir.write("run.nml", nml);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(count_lines(r.output, c.line), 1) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "output_00001"));
  }
}

}  // namespace
}  // namespace orvane::test
