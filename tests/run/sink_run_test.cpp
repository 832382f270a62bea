// Whole runs with sinks and no gas: two direct-force sinks of mass 0.5 on the circular orbit of
// the softened pair (separation 0.3, softening 2/128), levels 6 and 7 of a periodic unit box.
// - Kepler: over 240 coarse steps (two orbits) the period is that of the softened pair at the
//   mean separation, angular momentum and momentum are kept to round-off, the energy to the
//   half-step lag of the velocities, and the tables are the same bytes on 1 and 4 processes and
//   1 and 4 threads; the start-up prints the sinks it read.
// - A run restarted at step 120 writes the same tables as the run straight on.
// - Bad initial sinks stop at start-up, before any snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double mass = 0.5, eps = 2.0 / 128.0;
const std::string ic_sink =
    " 0.5  -0.15 0.0 0.0   0.0 -0.9110180859080788 0.0   0.0 0.0 0.0   0.0 0.0\n"
    " 0.5   0.15 0.0 0.0   0.0  0.9110180859080788 0.0   0.0 0.0 0.0   0.0 0.0\n";

// The mesh stays as built (static): no refinement criterion is set, and flagging 64^3 cells
// every step would only cost time.
std::string params(const std::string& run, const std::string& sinks = "mass_sink_direct_force=0") {
  return "&RUN_PARAMS\nsink=.true.\nstatic=.true.\nncontrol=1000\n" + run +
         "\n/\n&AMR_PARAMS\nlevelmin=6\nlevelmax=7\nngridmax=40000\nnparttot=20000\nboxlen=1.0\n/\n"
         "&OUTPUT_PARAMS\nfoutput=10\n/\n&INIT_PARAMS\n/\n&REFINE_PARAMS\n/\n&SINK_PARAMS\n"
         "mass_sink_seed=1.0\n" +
         sinks + "\n/\n";
}

struct SinkState {
  double t, x[2][3], v[2][3];
};

std::string five_digits(int n) {
  std::string s = std::to_string(n);
  return std::string(5 - std::min<std::size_t>(5, s.size()), '0') + s;
}

// Columns of a table row (comma separated, the id first).
std::vector<double> columns(const std::string& row) {
  std::vector<double> out;
  std::stringstream in(row);
  for (std::string field; std::getline(in, field, ',');) out.push_back(std::stod(field));
  return out;
}

// Time and the two sinks of every snapshot of a run directory, in snapshot order.
std::vector<SinkState> read_states(const fs::path& dir) {
  std::vector<SinkState> out;
  for (int n = 1;; ++n) {
    const std::string name = five_digits(n);
    const fs::path snap = dir / ("output_" + name);
    if (!fs::exists(snap)) break;
    SinkState s{};
    for (const auto& line : lines_of(file_bytes(snap / ("info_" + name + ".txt"))))
      if (line.rfind("time", 0) == 0) s.t = std::stod(line.substr(line.find('=') + 1));
    const auto rows = lines_of(file_bytes(snap / ("sink_" + name + ".csv")));
    EXPECT_EQ(rows.size(), 4u) << snap;
    if (rows.size() != 4) break;
    for (int k = 0; k < 2; ++k) {
      const auto c = columns(rows[2 + k]);
      EXPECT_EQ(c[0], k + 1);
      EXPECT_EQ(c[1], mass);
      EXPECT_EQ(c.back(), 6);  // the level of the last update
      for (int d = 0; d < 3; ++d) {
        s.x[k][d] = c[2 + d];
        s.v[k][d] = c[5 + d];
      }
    }
    out.push_back(s);
  }
  return out;
}

// The sink tables of every snapshot of a run directory, by snapshot number.
std::vector<std::string> tables(const fs::path& dir, int first = 1) {
  std::vector<std::string> out;
  for (int n = first;; ++n) {
    const std::string name = five_digits(n);
    const fs::path f = dir / ("output_" + name) / ("sink_" + name + ".csv");
    if (!fs::exists(f)) break;
    out.push_back(file_bytes(f));
  }
  return out;
}

TEST(SinkRun, KeplerOrbitOfTheSoftenedPair) {
  struct Case {
    int nproc, nthreads;
  };
  std::vector<std::string> reference;
  for (const Case c : {Case{1, 1}, Case{4, 1}, Case{1, 4}}) {
    SCOPED_TRACE(std::to_string(c.nproc) + " processes, " + std::to_string(c.nthreads) + " threads");
    ScratchDirectory dir("sink_kepler");
    dir.write("run.nml", params("nstepmax=240"));
    dir.write("ic_sink", ic_sink);
    const auto r = run_orvane(ORVANE_THREADED_EXE, c.nproc, {"run.nml"}, dir.path(), c.nthreads);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto all = tables(dir.path());
    ASSERT_GE(all.size(), 25u);
    if (reference.empty()) {
      reference = all;
      const auto lines = lines_of(r.output);
      const auto at = std::find(lines.begin(), lines.end(), " Looking for file ic_sink: ic_sink");
      ASSERT_LE(at + 6, lines.end()) << r.output;
      EXPECT_EQ(std::vector<std::string>(at + 1, at + 6),
                (std::vector<std::string>{
                    " sinks read from file ic_sink" + std::string(73, ' '),
                    "   Id           M             x             y             z            vx       "
                    "     vy            vz            lx            ly            lz       ",
                    std::string(150, '='),
                    "       1     0.50000E+00   0.35000E+00   0.50000E+00   0.50000E+00   0.00000E+00"
                    "  -0.91102E+00   0.00000E+00   0.00000E+00   0.00000E+00   0.00000E+00",
                    "       2     0.50000E+00   0.65000E+00   0.50000E+00   0.50000E+00   0.00000E+00"
                    "   0.91102E+00   0.00000E+00   0.00000E+00   0.00000E+00   0.00000E+00"}));

      const auto states = read_states(dir.path());
      ASSERT_GE(states.size(), 25u);
      // Orbital phase of the separation, unwrapped, fitted by a line: its slope is 2 pi / period.
      std::vector<double> ts, phase;
      double rsum = 0.0, last = 0.0, turns = 0.0;
      for (const auto& s : states) {
        const double dx = s.x[1][0] - s.x[0][0], dy = s.x[1][1] - s.x[0][1];
        double a = std::atan2(dy, dx);
        if (!phase.empty() && a < last - 3.0) turns += 1.0;
        last = a;
        ts.push_back(s.t);
        phase.push_back(a + 6.283185307179586 * turns);
        rsum += std::sqrt(dx * dx + dy * dy);
      }
      const double n = static_cast<double>(ts.size());
      double st = 0, sp = 0, stt = 0, stp = 0;
      for (std::size_t i = 0; i < ts.size(); ++i) {
        st += ts[i];
        sp += phase[i];
        stt += ts[i] * ts[i];
        stp += ts[i] * phase[i];
      }
      const double omega = (n * stp - st * sp) / (n * stt - st * st);
      const double rbar = rsum / n;
      const double kepler = 6.283185307179586 * std::pow(rbar * rbar + eps * eps, 0.75) / std::sqrt(2.0 * mass);
      EXPECT_GT(ts.back(), 1.9 * kepler);  // two orbits
      EXPECT_NEAR(6.283185307179586 / omega / kepler, 1.0, 3e-4);

      auto lz = [](const SinkState& s) {
        double l = 0.0;
        for (int k = 0; k < 2; ++k) l += mass * ((s.x[k][0] - 0.5) * s.v[k][1] - (s.x[k][1] - 0.5) * s.v[k][0]);
        return l;
      };
      auto energy = [](const SinkState& s) {
        double e = 0.0, r2 = 0.0;
        for (int k = 0; k < 2; ++k)
          for (int d = 0; d < 3; ++d) e += 0.5 * mass * s.v[k][d] * s.v[k][d];
        for (int d = 0; d < 3; ++d) r2 += (s.x[1][d] - s.x[0][d]) * (s.x[1][d] - s.x[0][d]);
        return e - mass * mass / std::sqrt(r2 + eps * eps);
      };
      const double l0 = lz(states.front()), e0 = energy(states.front());
      for (const auto& s : states) {
        EXPECT_NEAR(lz(s) / l0, 1.0, 1e-12) << s.t;
        EXPECT_NEAR(energy(s) / e0, 1.0, 2e-3) << s.t;
        for (int d = 0; d < 3; ++d) EXPECT_NEAR(mass * (s.v[0][d] + s.v[1][d]), 0.0, 1e-12) << s.t;
      }
    } else {
      EXPECT_EQ(all, reference);
    }
  }
}

TEST(SinkRun, RestartWritesTheSameTables) {
  ScratchDirectory straight("sink_straight"), restarted("sink_restarted");
  for (const ScratchDirectory* d : {&straight, &restarted}) d->write("ic_sink", ic_sink);
  straight.write("run.nml", params("nstepmax=240"));
  restarted.write("run.nml", params("nstepmax=120"));
  auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, straight.path());
  ASSERT_EQ(r.status, 0) << r.output;
  r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, restarted.path());
  ASSERT_EQ(r.status, 0) << r.output;
  // Snapshot 13 is step 120; the restart reads no ic_sink_restart and prints only that it
  // looked for one.
  restarted.write("run.nml", params("nstepmax=240"));
  r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml", "13"}, restarted.path());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" Looking for file ic_sink_restart: ic_sink_restart\n"), std::string::npos);
  EXPECT_EQ(r.output.find("sinks read from file"), std::string::npos);
  const auto a = tables(straight.path(), 13), b = tables(restarted.path(), 13);
  ASSERT_GE(a.size(), 13u);
  EXPECT_EQ(a, b);
}

// The one frame (due at t = 0.01, reached in coarse step 2) carries the table of the snapshot
// of the same step, beside the first projection's maps only.
TEST(SinkRun, MovieFramesCarryTheTable) {
  ScratchDirectory dir("sink_movie");
  std::string nml = params("nstepmax=3");
  nml.replace(nml.find("foutput=10"), 10, "foutput=1");
  dir.write("run.nml", nml +
                           "&MOVIE_PARAMS movie=.true. imovout=1 tstartmov=0 tendmov=0.01 "
                           "proj_axis='zx' nw_frame=8 nh_frame=8 movie_vars_txt='dm' /\n");
  dir.write("ic_sink", ic_sink);
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string frame = file_bytes(dir.path() / "movie1/sink_00001.txt");
  EXPECT_EQ(lines_of(frame).size(), 4u);
  EXPECT_EQ(frame, file_bytes(dir.path() / "output_00003/sink_00003.csv"));
  EXPECT_NE(frame, file_bytes(dir.path() / "output_00002/sink_00002.csv"));
  EXPECT_TRUE(fs::exists(dir.path() / "movie2/info_00001.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "movie2/sink_00001.txt"));
}

TEST(SinkRun, StartUpRefusals) {
  struct Case {
    const char* what;
    std::string sinks;
    std::string ic;  // the text of ic_sink; empty: ic_sink is a directory
    std::string line;
  };
  const Case cases[] = {
      {"a bad record", "mass_sink_direct_force=0", ic_sink + " 1 2 3 4 5 6 7 8 9 x 1 2\n",
       " Error in sink file ic_sink, record 3: a value is not a finite number"},
      {"a negative mass", "mass_sink_direct_force=0", ic_sink + " -0.25 0 0 0 0 0 0 0 0 0 0 0\n",
       " Error in sink file ic_sink, record 3: the mass -0.25 is negative"},
      {"a directory", "mass_sink_direct_force=0", "", " File ic_sink is a directory, not a sink file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("sink_refusals");
    dir.write("run.nml", "&RUN_PARAMS\nsink=.true.\nhydro=.true.\n/\n&AMR_PARAMS\nlevelmin=3\n"
                         "levelmax=4\nngridmax=1000\nnparttot=20000\n/\n&INIT_PARAMS\n/\n"
                         "&REFINE_PARAMS\n/\n&HYDRO_PARAMS\n/\n&SINK_PARAMS\nmass_sink_seed=1.0\n" +
                             c.sinks + "\n/\n");
    if (c.ic.empty())
      fs::create_directory(dir.path() / "ic_sink");
    else
      dir.write("ic_sink", c.ic);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.output;
    const auto lines = lines_of(r.output);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "output_00001"));
  }
}

}  // namespace
}  // namespace orvane::test
