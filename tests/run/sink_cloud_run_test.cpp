// Whole runs with sinks on the mesh: the cloud particles of each sink, the gas of its accretion
// zone, its Bondi rate and the report of every coarse step, levels 5 and 6 of a periodic unit box
// (the finest sink cell 1/64, the cloud lattice 1/128, the cloud radius 4/64).
// - A sink of 0.065 at rest in uniform gas (density 1, pressure 1, flowing at 0.2 along x), no
//   gravity: 2109 cloud particles carrying msink between them, the zone averages of the gas, the
//   Bondi rate 4 pi r_B^2 rho v_eff / alpha(1/2), and the same report on 1 and 4 processes and
//   1 and 4 threads.
// - The masses of the clouds: an outer shell without mass, a massive radius beyond the cloud,
//   direct-force sinks, a sink whose cloud crosses a periodic face.
// - In a uniform analytic field a sink falls as x0 + v0 t + g t^2 / 2 with its clouds centred
//   on it, over steps of varying length: its acceleration is the mean over its clouds.
// - Two sinks that merge: the merged one is cleaned from the table and the clouds rebuilt.
// - Processes that hold different numbers of sinks stop at the cloud creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double dx_min = 1.0 / 64.0;
constexpr int cloud_family = 3;

std::string five_digits(int n) {
  std::string s = std::to_string(n);
  return std::string(5 - std::min<std::size_t>(5, s.size()), '0') + s;
}

// A periodic unit box of 32^3 cells (levels 5 and 6, no refinement criterion), one coarse step
// by default, a snapshot at every step.
std::string params(const std::string& run, const std::string& sinks, const std::string& more = "") {
  return "&RUN_PARAMS\nsink=.true.\nncontrol=1\nnstepmax=1\n" + run +
         "\n/\n&AMR_PARAMS\nlevelmin=5\nlevelmax=6\nngridmax=12000\nnparttot=20000\nboxlen=1.0\n/\n"
         "&OUTPUT_PARAMS\nfoutput=1\n/\n&REFINE_PARAMS\n/\n&SINK_PARAMS\nmass_sink_seed=1.0\n" +
         sinks + "\n/\n" + more;
}

const std::string uniform_gas =
    "&INIT_PARAMS\nnregion=1\nregion_type='square'\nx_center=0.5\ny_center=0.5\nz_center=0.5\n"
    "length_x=10.0\nlength_y=10.0\nlength_z=10.0\nexp_region=10.0\nd_region=1.0\nu_region=0.2\n"
    "p_region=1.0\n/\n&HYDRO_PARAMS\n/\n";

// Columns of the sink table rows (comma separated, the id first) of a snapshot.
std::vector<std::vector<double>> sink_rows(const fs::path& dir, int number) {
  const std::string name = five_digits(number);
  std::vector<std::vector<double>> out;
  const auto lines = lines_of(file_bytes(dir / ("output_" + name) / ("sink_" + name + ".csv")));
  for (std::size_t k = 2; k < lines.size(); ++k) {
    std::vector<double> row;
    std::stringstream in(lines[k]);
    for (std::string field; std::getline(in, field, ',');) row.push_back(std::stod(field));
    out.push_back(row);
  }
  return out;
}

// Column numbers of the table (0: id).
enum Column { c_mass = 1, c_x = 2, c_v = 5, c_rate = 12, c_rho = 14, c_cs2 = 15, c_eth = 16, c_vgas = 17 };

// The cloud particles of a snapshot.
std::vector<Record> clouds(const fs::path& dir, int number, int nproc) {
  std::vector<Record> out;
  for (const auto& [id, rec] : read_snapshot_records(dir, number, nproc))
    if (rec.family == cloud_family) out.push_back(rec);
  return out;
}

int header_clouds(const fs::path& dir, int number) {
  const std::string name = five_digits(number);
  for (const auto& line : lines_of(file_bytes(dir / ("output_" + name) / ("header_" + name + ".txt"))))
    if (line.find(" cloud ") != std::string::npos && line.find("tracer") == std::string::npos)
      return std::stoi(line.substr(line.find("cloud") + 5));
  return -1;
}

// The lattice points of one sink within `radius` finest cells (the half-cell lattice).
int lattice_points(double radius) {
  int n = 0;
  for (int k = -8; k <= 8; ++k)
    for (int j = -8; j <= 8; ++j)
      for (int i = -8; i <= 8; ++i) n += std::sqrt(0.25 * (i * i + j * j + k * k)) <= radius;
  return n;
}

// The last sink report of a log: the three summary lines, the rules, the header and the rows.
std::vector<std::string> last_report(const std::string& log, int rows) {
  const auto lines = lines_of(log);
  auto at = std::find(lines.rbegin(), lines.rend(), " Number of sink = " + std::to_string(rows));
  if (at == lines.rend()) return {};
  const auto first = at.base() - 1;
  if (lines.end() - first < 7 + rows) return {};
  return std::vector<std::string>(first, first + 7 + rows);
}

// Bondi's alpha at x = 1/2, between the table points 0.01 * 200^(36/50) and 0.01 * 200^(37/50)
// (alpha 4.94699 and 4.44279 as single-precision numbers), log-linear.
double alpha_half() {
  const double x0 = 0.01 * std::pow(200.0, 36.0 / 50.0), x1 = 0.01 * std::pow(200.0, 37.0 / 50.0);
  const double a0 = static_cast<float>(4.94699), a1 = static_cast<float>(4.44279);
  return a0 * std::pow(a1 / a0, std::log(0.5 / x0) / std::log(x1 / x0));
}

TEST(SinkCloudRun, SinkInUniformGas) {
  struct Case {
    int nproc, nthreads;
  };
  const double m = 0.065;
  std::vector<std::string> reference;
  for (const Case c : {Case{1, 1}, Case{4, 1}, Case{1, 4}, Case{4, 4}}) {
    SCOPED_TRACE(std::to_string(c.nproc) + " processes, " + std::to_string(c.nthreads) + " threads");
    ScratchDirectory dir("sink_in_gas");
    dir.write("run.nml", params("hydro=.true.", "", uniform_gas));
    dir.write("ic_sink", " 0.065 0 0 0 0 0 0 0 0 0 0 0\n");
    const auto r = run_orvane(ORVANE_THREADED_EXE, c.nproc, {"run.nml"}, dir.path(), c.nthreads);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(header_clouds(dir.path(), 2), 2109);
    const auto cl = clouds(dir.path(), 2, c.nproc);
    ASSERT_EQ(cl.size(), 2109u);
    double sum = 0.0;
    for (const Record& p : cl) sum += p.p.m;
    EXPECT_NEAR(sum, m, 1e-13);

    const auto rows = sink_rows(dir.path(), 2);
    ASSERT_EQ(rows.size(), 1u);
    const auto& s = rows[0];
    EXPECT_NEAR(s[c_rho], 1.0, 1e-13);
    EXPECT_NEAR(s[c_cs2], 1.0, 1e-13);
    EXPECT_NEAR(s[c_eth], 2.5, 1e-13);
    EXPECT_NEAR(s[c_vgas], 0.2, 1e-13);
    EXPECT_NEAR(s[c_vgas + 1], 0.0, 1e-13);
    EXPECT_NEAR(s[c_vgas + 2], 0.0, 1e-13);
    // v_eff^2 = c^2 + |u - v_sink|^2 = 1.04; r_B = G m / v_eff^2 = 1/16 = r_acc, so x = 1/2.
    // The program takes 4 pi as 12.5663706.
    const double v_eff = std::sqrt(1.04), r_b = m / 1.04;
    const double rate = 12.5663706 * r_b * r_b * 1.0 * v_eff / alpha_half();
    EXPECT_NEAR(s[c_rate] / rate, 1.0, 1e-12);

    const auto report = last_report(r.output, 1);
    ASSERT_EQ(report.size(), 8u) << r.output;
    const std::string s2 = " " + std::string(141, '=');
    EXPECT_EQ(report[3], s2);
    EXPECT_EQ(report[4],
              "   Id     M[Msol]          x             y             z         vx[km/s]      vy[km/s]      "
              "vz[km/s]     spin/spmax    Mdot[Msol/y]   age[yr]");
    EXPECT_EQ(report[5], s2);
    EXPECT_EQ(report[7], s2);
    EXPECT_EQ(report[6].substr(0, 33), "    1   6.50000E+07   5.00000E-01");
    if (reference.empty())
      reference = report;
    else
      EXPECT_EQ(report, reference);
  }
}

TEST(SinkCloudRun, CloudMasses) {
  struct Case {
    const char* what;
    std::string sinks;
    double x;          // offset of the sink from the box centre along x
    double massive;    // radius within which the clouds carry mass, finest cells (0: none)
  };
  const double m = 0.03;
  const Case cases[] = {
      {"defaults", "", 0.0, 4.0},
      {"massive radius beyond the cloud", "ir_cloud_massive=6", 0.0, 4.0},
      {"massless outer shell", "ir_cloud_massive=2", 0.0, 2.0},
      {"direct force", "mass_sink_direct_force=0", 0.0, 0.0},
      {"across the periodic face", "", -0.49, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("sink_cloud_masses");
    dir.write("run.nml", params("", c.sinks, "&INIT_PARAMS\n/\n"));
    dir.write("ic_sink", " 0.03 " + std::to_string(c.x) + " 0.01 0 0 0 0 0 0 0 0 0\n");
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const auto cl = clouds(dir.path(), 2, 2);
    ASSERT_EQ(cl.size(), 2109u);
    const double xs[3] = {0.5 + c.x, 0.51, 0.5};
    const int nmassive = c.massive > 0.0 ? lattice_points(c.massive) : 0;
    double sum = 0.0, far = 0.0;
    int with_mass = 0, across = 0;
    for (const Record& p : cl) {
      double r2 = 0.0;
      for (int d = 0; d < 3; ++d) {
        double dd = p.p.x[d] - xs[d];
        dd -= std::round(dd);  // periodic
        r2 += dd * dd;
      }
      const double dist = std::sqrt(r2) / dx_min;
      far = std::max(far, dist);
      across += p.p.x[0] > 0.5;
      sum += p.p.m;
      if (p.p.m > 0.0) {
        ++with_mass;
        EXPECT_LE(dist, c.massive + 1e-9);
        EXPECT_DOUBLE_EQ(p.p.m, m / nmassive);
      } else {
        EXPECT_GT(dist, c.massive - 1e-9);
      }
    }
    EXPECT_LE(far, 4.0 + 1e-9);
    EXPECT_EQ(with_mass, nmassive);
    EXPECT_NEAR(sum, nmassive > 0 ? m : 0.0, 1e-13);
    if (c.x < -0.4) {
      EXPECT_GT(across, 0);  // points beyond the face x = 0 lie near x = 1
    }
  }
}

TEST(SinkCloudRun, FallInUniformField) {
  ScratchDirectory dir("sink_fall");
  const double g = -0.8, x0 = 0.55, v0 = 0.3, vy = 0.1;
  dir.write("run.nml", params("poisson=.true.\nnstepmax=20", "",
                              "&INIT_PARAMS\n/\n&POISSON_PARAMS\nself_gravity=.false.\n"
                              "gravity_force_ana_type=1\ngravity_force_ana_params=-0.8,0.0,0.0\n/\n"));
  dir.write("ic_sink", " 0.03 0.05 0 0 0.3 0.1 0 0 0 0 0 0\n");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<double> steps;
  double t_prev = 0.0;
  for (int n = 2; n <= 21; ++n) {
    SCOPED_TRACE(n);
    const double t = snapshot_time(dir.path(), n);
    steps.push_back(t - t_prev);
    t_prev = t;
    const auto rows = sink_rows(dir.path(), n);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0][c_x], x0 + v0 * t + 0.5 * g * t * t, 1e-13);
    EXPECT_NEAR(rows[0][c_x + 1], 0.5 + vy * t, 1e-13);
    // The table holds the velocity of the middle of the last step.
    EXPECT_NEAR(rows[0][c_v], v0 + g * (t - 0.5 * steps.back()), 1e-13);
    EXPECT_NEAR(rows[0][c_v + 1], vy, 1e-13);
    // The clouds, made anew at the end of the step and moved with the sink, centred on it.
    const auto cl = clouds(dir.path(), n, 2);
    ASSERT_EQ(cl.size(), 2109u);
    double mean[3] = {0, 0, 0};
    for (const Record& p : cl)
      for (int d = 0; d < 3; ++d) mean[d] += p.p.x[d] / cl.size();
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(mean[d], rows[0][c_x + d], 1e-13);
  }
  // The steps shrink as the sink speeds up.
  EXPECT_LT(*std::min_element(steps.begin(), steps.end()), 0.9 * steps.front());
}

TEST(SinkCloudRun, MergedSinkIsCleaned) {
  ScratchDirectory dir("sink_merge");
  dir.write("run.nml", params("", "", "&INIT_PARAMS\n/\n"));
  dir.write("ic_sink", " 0.02 0 0 0 0 0 0 0 0 0 0 0\n 0.01 0.008 0 0 0 0 0 0 0 0 0 0\n");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  const auto lines = lines_of(r.output);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " Clean 1 merged sinks"), 1) << r.output;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " Cleaning 2"), 1) << r.output;
  const auto rows = sink_rows(dir.path(), 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], 1);
  EXPECT_NEAR(rows[0][c_mass], 0.03, 1e-15);
  const auto cl = clouds(dir.path(), 2, 2);
  EXPECT_EQ(cl.size(), 2109u);
  double sum = 0.0;
  for (const Record& p : cl) sum += p.p.m;
  EXPECT_NEAR(sum, 0.03, 1e-13);
}

TEST(SinkCloudRun, SinkNumberMismatchStops) {
  ScratchDirectory dir("sink_mismatch");
  const auto r = run_orvane(ORVANE_SINK_PROBE_EXE, 2, {}, dir.path());
  EXPECT_EQ(r.status, 2) << r.output;
  const auto lines = lines_of(r.output);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " Sink number mismatch! 1 2"), 1) << r.output;
}

}  // namespace
}  // namespace orvane::test
