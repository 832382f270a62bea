// Self-gravitating gas end to end: a Jeans mode that grows as cosh(sigma t) or oscillates at
// omega, against linear theory, with the same gas on 1, 2 and 4 processes and 1 and 4 threads;
// the collapse of a refined uniform sphere in an outflow box, its potential energy at the start
// against the quadrature of the sphere's field and its energy error; the same sphere run 4 coarse
// steps straight on and 2 + restart + 2, writing the same files; a smaller sphere refined to
// level 6, its potential by multigrid and by conjugate gradient; and a damaged gravity file
// stopping the restart before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/record_layout.hpp"
#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"
#include "support/record_file.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double fourpi = 12.5663706;  // 4 pi G of the code, G = 1

// Gas of density 1 + 1e-3 cos(2 pi x) at rest, adiabatic (P = rho^gamma cs2 / gamma), on the
// grafic files of a uniform level, and its parameter file.
std::string jeans_run(const ScratchDirectory& dir, int level, double cs2, const std::string& extra) {
  const int n = 1 << level;
  const double gamma = 1.4;
  const GraficField gas = [&](int v, int i1, int, int) -> float {
    const double rho = 1.0 + 1e-3 * std::cos(2.0 * M_PI * (i1 - 0.5) / n);
    return v == 1 ? static_cast<float>(rho) : v == 5 ? static_cast<float>(std::pow(rho, gamma) * cs2 / gamma) : 0.0f;
  };
  const char* names[] = {"ic_d", "ic_u", "ic_v", "ic_w", "ic_p"};
  const int size[3] = {n, n, n};
  const float zero[3] = {0, 0, 0};
  for (int v = 1; v <= 5; ++v) write_grafic_field(dir.path() / "ic" / names[v - 1], v, size, 8.0f / n, zero, gas);
  const std::string l = std::to_string(level);
  return "&RUN_PARAMS hydro=.true. poisson=.true. " + extra + " /\n&AMR_PARAMS levelmin=" + l + " levelmax=" + l +
         " ngridmax=6000 boxlen=1.0 /\n&INIT_PARAMS filetype='grafic' initfile(1)='ic' /\n"
         "&HYDRO_PARAMS gamma=1.4 courant_factor=0.8 /\n&POISSON_PARAMS epsilon=1e-6 /\n";
}

// (t, epot) of every main step: the potential energy of the coarse step that started at t.
std::vector<std::pair<double, double>> energies(const std::string& output) {
  std::vector<std::pair<double, double>> out;
  double t = 0.0;
  static const std::regex main_step(R"( Main step=\s*\d+ .*epot=\s*(\S+))"), fine_step(R"( Fine step=\s*\d+ t=\s*(\S+))");
  for (const std::string& line : lines_of(output)) {
    std::smatch m;
    if (std::regex_search(line, m, main_step)) out.emplace_back(t, std::stod(m[1]));
    if (std::regex_search(line, m, fine_step)) t = std::stod(m[1]);
  }
  return out;
}

struct JeansCase {
  const char* name;
  double cs2;  // c_s^2 k^2 = 2 pi G rho0 or 6 pi G rho0 with k = 2 pi
  double tend;
  bool grows;
};

// sigma = (4 pi G rho0 - cs^2 k^2)^1/2 = 2.507 and omega = (cs^2 k^2 - 4 pi G rho0)^1/2 = 2.507:
// the rate follows from the amplitude at the end, sqrt(epot/epot0) (epot goes as its square).
void expect_jeans_rate(const JeansCase& c) {
  const double rate = std::sqrt(2.0 * M_PI);
  ScratchDirectory dir("jeans_mode");
  dir.write("run.nml", jeans_run(dir, 5, c.cs2, "nstepmax=1000 /\n&OUTPUT_PARAMS foutput=100000 tout=" +
                                                   std::to_string(c.tend)));
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  const auto e = energies(r.output);
  ASSERT_GE(e.size(), 10u) << r.output;
  const double amplitude = std::sqrt(e.back().second / e.front().second), t = e.back().first;
  ASSERT_GT(t, 0.9 * c.tend);
  const double measured = c.grows ? std::acosh(amplitude) / t : std::acos(amplitude) / t;
  EXPECT_NEAR(measured / rate, 1.0, 0.03) << "amplitude " << amplitude << " at t = " << t;
}

TEST(SelfGravity, JeansModeGrowsAtItsRate) { expect_jeans_rate({"growing", 1.0 / (2.0 * M_PI), 0.8, true}); }
TEST(SelfGravity, JeansModeOscillatesAtItsFrequency) {
  expect_jeans_rate({"oscillating", 3.0 / (2.0 * M_PI), 0.5, false});
}

// The density values of the own grids in every fluid file of snapshot `n`, sorted.
std::vector<double> sorted_densities(const fs::path& dir, int n, int nproc) {
  std::vector<double> all;
  char num[16];
  std::snprintf(num, sizeof num, "%05d", n);
  for (int p = 1; p <= nproc; ++p) {
    char cpu[16];
    std::snprintf(cpu, sizeof cpu, "%05d", p);
    const std::string bytes = bytes_of(dir / ("output_" + std::string(num)) / ("hydro_" + std::string(num) + ".out" + cpu));
    const std::vector<RecordPlace> rec = records_of(bytes);
    // After the 6 header records: per list (processes 1..nproc of each level) the level and
    // count, then 5 records per position; the own grids are list p.
    std::size_t k = 6;
    for (long list = 0; k + 1 < rec.size(); ++list) {
      const std::int32_t count = get<std::int32_t>(bytes, rec[k + 1].payload());
      k += 2;
      if (count == 0) continue;
      const bool own = list % nproc == p - 1;
      for (int ind = 0; ind < 8; ++ind, k += 5)
        for (std::int32_t i = 0; i < count && own; ++i) all.push_back(get<double>(bytes, rec[k].payload() + 8 * i));
    }
  }
  std::sort(all.begin(), all.end());
  return all;
}

TEST(SelfGravity, JeansModeIsTheSameOnEveryProcessAndThreadCount) {
  struct Count {
    int nproc, nthreads;
  };
  std::vector<double> reference;
  for (const Count c : {Count{1, 1}, Count{2, 4}, Count{4, 1}}) {
    SCOPED_TRACE(testing::Message() << c.nproc << " processes, " << c.nthreads << " threads");
    ScratchDirectory dir("jeans_counts");
    dir.write("run.nml", jeans_run(dir, 4, 1.0 / (2.0 * M_PI), "nstepmax=8 /\n&OUTPUT_PARAMS foutput=8"));
    const auto r = run_orvane(ORVANE_THREADED_EXE, c.nproc, {"run.nml"}, dir.path(), c.nthreads);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<double> rho = sorted_densities(dir.path(), 2, c.nproc);
    ASSERT_FALSE(rho.empty());
    if (reference.empty()) {
      reference = rho;
      // The mode did grow: the extremes moved away from 1 +- 1e-3.
      EXPECT_GT(reference.back(), 1.0 + 1.0001e-3);
      continue;
    }
    ASSERT_EQ(rho.size(), reference.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < rho.size(); ++k) worst = std::max(worst, std::fabs(rho[k] - reference[k]));
    // The amplitude of 1e-3 agrees to 1e-10 of itself.
    EXPECT_LT(worst, 1e-13);
  }
}

// The collapse example, smaller: levels 4 to `top` and a background of 1e-6.
std::string sphere(const std::string& run_extra, const std::string& output, int top = 6) {
  std::string text = file_bytes(fs::path(ORVANE_SOURCE_DIR) / "namelist" / "collapse.nml");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"levelmin=5", "levelmin=4"},
                                 {"levelmax=8", "levelmax=" + std::to_string(top)},
                                 {"ngridmax=60000", "ngridmax=20000"},
                                 {"d_region=1e-3,1.0", "d_region=1e-6,1.0"},
                                 {"foutput=1000\ntout=0.2,0.43", output},
                                 {"nremap=5", "nremap=2\n" + run_extra}}) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// -(1/8 pi G) of the integral over the unit box of the squared field of a uniform sphere of
// density 1 and radius R at its centre: the inside part in closed form, the outside by the
// midpoint rule.
double sphere_field_energy(double R) {
  const double M = 4.0 / 3.0 * M_PI * R * R * R;
  double integral = 4.0 * M_PI * M * M / (5.0 * R);
  const int n = 160;
  const double h = 1.0 / n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const double x = (i + 0.5) * h - 0.5, y = (j + 0.5) * h - 0.5, z = (k + 0.5) * h - 0.5;
        const double r2 = x * x + y * y + z * z;
        if (r2 > R * R) integral += M * M / (r2 * r2) * h * h * h;
      }
  return -integral / (2.0 * fourpi);
}

TEST(SelfGravity, CollapsingSphereKeepsItsEnergy) {
  ScratchDirectory dir("collapse");
  dir.write("collapse.nml", sphere("nstepmax=6", "foutput=1000"));
  const auto r = run_orvane(ORVANE_THREADED_EXE, 4, {"collapse.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  const auto e = energies(r.output);
  ASSERT_EQ(e.size(), 6u) << r.output;
  EXPECT_NEAR(e.front().second / sphere_field_energy(0.2), 1.0, 0.02);
  // The energy error stays small as the sphere falls in.
  static const std::regex econs(R"( Main step=.* econs=\s*(\S+))");
  int lines = 0;
  for (const std::string& line : lines_of(r.output)) {
    std::smatch m;
    if (!std::regex_search(line, m, econs)) continue;
    ++lines;
    EXPECT_LT(std::fabs(std::stod(m[1])), 5e-2) << line;
  }
  EXPECT_EQ(lines, 6);
}

// A sphere of radius 0.1 (density 1 in 1e-6) in the outflow box, refined by mass to level 6,
// its level 6 solved by multigrid and by conjugate gradient (cg_levelmin 6): the potential of the
// first step against -M/r outside and the uniform sphere's inside, and the two solvers against each
// other; the conjugate gradient's lines report e/e1 below epsilon.
TEST(SelfGravity, RefinedSphereHasItsPotentialByEitherSolver) {
  const double R = 0.1, M = 4.0 / 3.0 * M_PI * R * R * R, central = -1.5 * M / R;
  std::vector<std::vector<GravityCell>> solved;
  for (const std::string solver : {"", "\ncg_levelmin=6"}) {
    SCOPED_TRACE(solver.empty() ? "multigrid" : "conjugate gradient");
    ScratchDirectory dir("refined_sphere");
    std::string text = sphere("nstepmax=1", "foutput=1");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"10.0,0.4", "10.0,0.2"},
                                   {"epsilon=1e-4", "epsilon=1e-4" + solver}})
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    dir.write("sphere.nml", text);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"sphere.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    if (!solver.empty()) {
      static const std::regex cg_line(R"(==> Level=\s+6 Step=\s*\d+ Error=\s*\S+\s+(\S+))");
      int lines = 0;
      for (const std::string& line : lines_of(r.output)) {
        std::smatch m;
        if (!std::regex_search(line, m, cg_line)) continue;
        ++lines;
        EXPECT_LT(std::stod(m[1]), 1e-4) << line;
      }
      EXPECT_GT(lines, 0) << r.output;
    }
    // Snapshot 1 holds the potential from before the first solve; snapshot 2, at t = 1e-3, that
    // of the first coarse step, when the sphere has moved by less than 1e-6.
    solved.push_back(read_gravity_cells(dir.path(), 2, Layout{2, 6, 6, {1.0, 1.0, 1.0}, 1.0}));
    long inside = 0, outside = 0;
    for (const GravityCell& c : solved.back()) {
      const double r = std::hypot(c.x[0] - 0.5, c.x[1] - 0.5, c.x[2] - 0.5);
      if (c.level == 6 && r < R - 1.0 / 64) {
        EXPECT_NEAR(c.phi, -M * (3.0 * R * R - r * r) / (2.0 * R * R * R), 0.02 * std::fabs(central)) << r;
        ++inside;
      } else if (r > 2.0 * R) {
        EXPECT_NEAR(c.phi, -M / r, 0.02 * M / r) << r;
        ++outside;
      }
    }
    EXPECT_GT(inside, 500);
    EXPECT_GT(outside, 1000);
  }
  // The same cells in the same order: both runs build the same mesh on the same processes.
  ASSERT_EQ(solved[0].size(), solved[1].size());
  int level6 = 0;
  for (std::size_t i = 0; i < solved[0].size(); ++i) {
    if (solved[0][i].level != 6) continue;
    ++level6;
    EXPECT_NEAR(solved[0][i].phi, solved[1][i].phi, 0.01 * std::fabs(central));
  }
  EXPECT_GT(level6, 1000);
}

std::vector<std::string> main_step_lines(const std::string& output, int from) {
  std::vector<std::string> out;
  static const std::regex main_step(R"( Main step=\s*(\d+) )");
  for (const std::string& line : lines_of(output)) {
    std::smatch m;
    if (std::regex_search(line, m, main_step) && std::stoi(m[1]) >= from) out.push_back(line);
  }
  return out;
}

// Levels 4 and 5, so that load balancing (every 2 steps) moves refined grids.
TEST(SelfGravity, RestartedSphereWritesTheSameFiles) {
  for (int nproc : {1, 4}) {
    SCOPED_TRACE(testing::Message() << nproc << " processes");
    const std::string out = "foutput=2\nwrite_conservative=.true.\nread_conservative=.true.";
    ScratchDirectory straight("gravity_restart_straight"), again("gravity_restart_again");
    straight.write("collapse.nml", sphere("nstepmax=4", out, 5));
    auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"collapse.nml"}, straight.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto lines_straight = main_step_lines(r.output, 3);
    fs::copy(straight.path() / "output_00002", again.path() / "output_00002", fs::copy_options::recursive);
    again.write("collapse.nml", sphere("nstepmax=4\nnrestart=2", out, 5));
    r = run_orvane(ORVANE_THREADED_EXE, nproc, {"collapse.nml"}, again.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(main_step_lines(r.output, 3), lines_straight);
    EXPECT_EQ(lines_straight.size(), 2u);
    const fs::path a = straight.path() / "output_00003", b = again.path() / "output_00003";
    EXPECT_EQ(bytes_of(a / "safe_mode_00003.txt"), bytes_of(b / "safe_mode_00003.txt"));
    EXPECT_FALSE(bytes_of(a / "safe_mode_00003.txt").empty());
    for (int p = 1; p <= nproc; ++p) {
      char cpu[16];
      std::snprintf(cpu, sizeof cpu, "%05d", p);
      for (const std::string kind : {"amr", "hydro", "grav"}) {
        const std::string name = kind + "_00003.out" + cpu;
        SCOPED_TRACE(name);
        const std::string bytes = bytes_of(a / name);
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == bytes_of(b / name));
      }
    }
  }
}

// Gravity files of process 2 that do not fit the snapshot's mesh stop the restart on both
// processes, naming the file, before any snapshot is written.
TEST(SelfGravity, DamagedGravityFileStopsTheRestart) {
  ScratchDirectory dir("gravity_damaged");
  dir.write("collapse.nml", sphere("nstepmax=1", "foutput=1", 5));
  auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"collapse.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path file = dir.path() / "output_00001" / "grav_00001.out00002";
  const std::string good = bytes_of(file);
  const auto records = records_of(good);
  const std::int32_t levels = get<std::int32_t>(good, records[2].payload());
  const std::string name = "output_00001/grav_00001.out00002";
  struct Case {
    const char* what;
    std::size_t record;  // the header record changed
    std::int32_t value;
    std::string message;
  };
  const Case cases[] = {
      {"another variable count", 2, 7, " File poisson.tmp is not compatible\n Found   = 7\n Expected= 4\n"},
      {"a level fewer than the mesh file", 3, levels - 1,
       " Error reading file " + name + ", record 3: levels " + std::to_string(levels - 1) +
           ", the mesh file's is " + std::to_string(levels) + "\n"},
      {"another process count", 1, 3,
       " Error reading file " + name + ", record 1: process count 3, the mesh file's is 2\n"},
  };
  dir.write("collapse.nml", sphere("nstepmax=2\nnrestart=1", "foutput=1", 5));
  fs::remove_all(dir.path() / "output_00002");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    put<std::int32_t>(bytes, records[c.record - 1].payload(), c.value);
    write_bytes(file, bytes);
    r = run_orvane(ORVANE_THREADED_EXE, 2, {"collapse.nml"}, dir.path(), 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "output_00002"));
  }
}

}  // namespace
}  // namespace orvane::test
