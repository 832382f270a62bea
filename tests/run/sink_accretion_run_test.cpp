// Whole runs of sinks accreting uniform gas (no gravity) on levels 3 and 4 of a periodic unit box:
// - threshold, 4 processes, 1 and 4 threads: a sink of 0.01 moving with gas of density 2 (d_sink
//   1) takes c_acc (rho - d_sink) times its whole cloud volume in the first coarse step; at every
//   snapshot the gas of the leaf cells plus the sinks keep their mass and momentum to round-off;
//   the tables are the same bytes on 1 and 4 threads;
// - Bondi, 2 processes: a sink at rest in gas at rest takes the Bondi rate of the uniform zone
//   times the first step; 4 steps and 2 + restart + 2 write the same table and fluid files (of
//   conservative variables), and
//   the zone is measured from the start (no warning);
// - the accretion settings that define no amounts stop at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"
#include "sink/accretion_rate.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double rho0 = 2.0, p0 = 0.5, m0 = 0.01;
const double cloud_volume = 2109.0 * std::pow(0.5 / 16.0, 3);  // finest sink cell 1/16

std::string five_digits(int n) {
  std::string s = std::to_string(n);
  return std::string(5 - std::min<std::size_t>(5, s.size()), '0') + s;
}

std::string params(const std::string& run, const std::string& gas, const std::string& sinks,
                   const std::string& output = "") {
  return "&RUN_PARAMS\nhydro=.true.\nsink=.true.\nncontrol=1\n" + run +
         "\n/\n&AMR_PARAMS\nlevelmin=3\nlevelmax=4\nngridmax=4000\nnparttot=20000\nboxlen=1.0\n/\n"
         "&OUTPUT_PARAMS\nfoutput=1\n" + output + "\n/\n&INIT_PARAMS\nnregion=1\nregion_type='square'\nx_center=0.5\n"
         "y_center=0.5\nz_center=0.5\nlength_x=10.0\nlength_y=10.0\nlength_z=10.0\nexp_region=10.0\n"
         "d_region=2.0\np_region=0.5\n" +
         gas + "\n/\n&HYDRO_PARAMS\ngamma=1.4\n/\n&REFINE_PARAMS\n/\n&SINK_PARAMS\nmass_sink_seed=1.0\n" + sinks +
         "\n/\n";
}

// The first sink of a snapshot's table.
std::vector<double> sink_row(const fs::path& dir, int n) {
  const std::string name = five_digits(n);
  const auto rows = lines_of(file_bytes(dir / ("output_" + name) / ("sink_" + name + ".csv")));
  std::vector<double> out;
  if (rows.size() < 3) return out;
  std::stringstream in(rows[2]);
  for (std::string field; std::getline(in, field, ',');) out.push_back(std::stod(field));
  return out;
}

double snapshot_time(const fs::path& dir, int n) {
  const std::string name = five_digits(n);
  for (const auto& line : lines_of(file_bytes(dir / ("output_" + name) / ("info_" + name + ".txt"))))
    if (line.rfind("time", 0) == 0) return std::stod(line.substr(line.find('=') + 1));
  return -1.0;
}

// Gas plus sink mass and momentum of a snapshot.
struct Totals {
  double mass = 0.0, mom[3] = {0.0, 0.0, 0.0};
};

Totals totals(const fs::path& dir, int n, int nproc) {
  Totals t;
  for (const Cell& c : read_cells(dir, n, Layout{nproc, 4, 0, {0.0, 0.0, 0.0}, 1.0})) {
    const double dv = std::pow(0.5, 3 * c.level);
    t.mass += c.d * dv;
    t.mom[0] += c.d * c.u * dv;
    t.mom[1] += c.d * c.v * dv;
    t.mom[2] += c.d * c.w * dv;
  }
  const auto s = sink_row(dir, n);
  t.mass += s[1];
  for (int d = 0; d < 3; ++d) t.mom[d] += s[1] * s[5 + d];
  return t;
}

TEST(SinkAccretionRun, ThresholdKeepsMassAndMomentum) {
  const std::string gas = "u_region=0.3\nv_region=-0.2\nw_region=0.1";
  std::string tables[2];
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ScratchDirectory dir("sink_threshold_run");
    dir.write("run.nml", params("nstepmax=3", gas, "accretion_scheme='threshold'\nd_sink=1.0"));
    dir.write("ic_sink", " 0.01 0.1 -0.2 0.3   0.3 -0.2 0.1   0 0 0   0 0\n");
    const auto r = run_orvane(ORVANE_THREADED_EXE, 4, {"run.nml"}, dir.path(), threads);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto first = sink_row(dir.path(), 2);
    ASSERT_FALSE(first.empty());
    const double want = 0.75 * (rho0 - 1.0) * cloud_volume;
    EXPECT_NEAR(first[1] - m0, want, 1e-12 * want);
    const Totals start = totals(dir.path(), 1, 4);
    EXPECT_NEAR(start.mass, rho0 + m0, 1e-12);
    for (int n = 2; n <= 4; ++n) {
      SCOPED_TRACE(n);
      const Totals now = totals(dir.path(), n, 4);
      EXPECT_NEAR(now.mass, start.mass, 1e-12);
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(now.mom[d], start.mom[d], 1e-12);
    }
    EXPECT_GT(sink_row(dir.path(), 4)[1], first[1]);
    tables[threads == 4] = file_bytes(dir.path() / "output_00004/sink_00004.csv");
  }
  EXPECT_EQ(tables[0], tables[1]);
}

TEST(SinkAccretionRun, BondiRestartsExactly) {
  ScratchDirectory straight("sink_bondi_straight"), restarted("sink_bondi_restart");
  const std::string sinks = "accretion_scheme='bondi'\nd_sink=100.0";
  // Fluid files of conservative variables: the restart starts from the very same state.
  const std::string exact = "write_conservative=.true.\nread_conservative=.true.";
  for (const ScratchDirectory* d : {&straight, &restarted}) d->write("ic_sink", " 0.01 0.1 -0.2 0.3   0 0 0   0 0 0   0 0\n");
  straight.write("run.nml", params("nstepmax=4", "", sinks, exact));
  restarted.write("run.nml", params("nstepmax=2", "", sinks, exact));
  auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, straight.path());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("something might be going wrong here..."), std::string::npos) << r.output;
  // The rate of the uniform zone: sound speed squared gamma-1 times the specific energy, the
  // Bondi radius G m / cs^2 (G = 1), the accretion radius 4 finest sink cells.
  const double cs2 = p0 / rho0, r_b = m0 / cs2;
  const double rate = std::sqrt(cs2) * 12.5663706 * r_b * r_b * rho0 / bondi_alpha(4.0 / 16.0 / r_b * 0.5);
  const double dt = snapshot_time(straight.path(), 2) - snapshot_time(straight.path(), 1);
  EXPECT_NEAR(sink_row(straight.path(), 2)[1] - m0, rate * dt, 1e-12 * rate * dt);

  r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, restarted.path());
  ASSERT_EQ(r.status, 0) << r.output;
  restarted.write("run.nml", params("nstepmax=4", "", sinks, exact));
  r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml", "3"}, restarted.path());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("something might be going wrong here..."), std::string::npos) << r.output;
  for (const char* f : {"sink_00005.csv", "hydro_00005.out00001", "hydro_00005.out00002"})
    EXPECT_EQ(file_bytes(straight.path() / "output_00005" / f), file_bytes(restarted.path() / "output_00005" / f))
        << f;
  EXPECT_FALSE(file_bytes(straight.path() / "output_00005/hydro_00005.out00001").empty());
}

TEST(SinkAccretionRun, AmountlessSettingsStop) {
  struct Case {
    const char* what;
    std::string sinks, line;
  };
  const Case cases[] = {
      // A threshold from the Jeans length of a negative temperature.
      {"threshold without a density", "accretion_scheme='threshold'\n/\n&SF_PARAMS\nt2_star=-10.0",
       " Error in the namelist: accretion_scheme='threshold' needs a positive density threshold, but d_sink="},
      {"injection neither by mass nor by volume", "accretion_scheme='bondi'\nd_sink=100.0\nagn_inj_method='energy'",
       " Error in the namelist: agn_inj_method='energy' is not one of mass, volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("sink_accretion_refusals");
    dir.write("run.nml", params("nstepmax=1", "", c.sinks));
    dir.write("ic_sink", " 0.01 0.1 -0.2 0.3   0 0 0   0 0 0   0 0\n");
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.output;
    const auto lines = lines_of(r.output);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }),
              1)
        << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "output_00001"));
  }
}

}  // namespace
}  // namespace orvane::test
