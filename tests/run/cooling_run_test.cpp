// The cooling step end to end: gas at rest in a periodic box cooling as an independent RK4
// integration of dT2/dt = -(2X/3kB) nH Lambda(T2) on the snapshot's own cooling table says, on
// one and four processes (identical cell values), with an error that doubles with the Courant
// factor; five regions of static gas each on its own curve, on one and four threads (identical
// files); a dense cube expanding on the polytrope; the interstellar-medium cooling settling on
// its equilibrium without a table; a cosmological run from grafic gas files rebuilding its table
// once per coarse step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "cooling/cooling_ism.hpp"
#include "support/record_file.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

const double scale_nh = 30.986283224149634, scale_t2 = 517443.9041578151;
const double scale_t = 1.0 / std::sqrt(6.770254178782395e-23 * 6.67408e-8);

std::string snap(int n) {
  char s[16];
  std::snprintf(s, sizeof s, "%05d", n);
  return s;
}

// Density and pressure of every cell of the finest level of a uniform mesh, over the process
// files.
struct Cell {
  double d, p;
};
std::vector<Cell> cells_of(const fs::path& dir, int num, int nproc) {
  std::vector<Cell> out;
  for (int p = 1; p <= nproc; ++p) {
    RecordReader in((dir / ("hydro_" + snap(num) + ".out" + snap(p))).string());
    std::int32_t ncpu, nvar, ndim, nlevelmax, nboundary;
    in.read_array(&ncpu, 1);
    in.read_array(&nvar, 1);
    in.read_array(&ndim, 1);
    in.read_array(&nlevelmax, 1);
    in.read_array(&nboundary, 1);
    double gamma;
    in.read_array(&gamma, 1);
    for (int l = 1; l <= nlevelmax; ++l)
      for (int b = 1; b <= ncpu + nboundary; ++b) {
        std::int32_t level, ncache;
        in.read_array(&level, 1);
        in.read_array(&ncache, 1);
        if (ncache == 0) continue;
        std::vector<double> v(static_cast<std::size_t>(ncache) * 40);
        for (int k = 0; k < 40; ++k) in.read_array(v.data() + k * ncache, ncache);
        // Only the process's own grids of the finest level: refined cells hold restrictions
        // of the step's start, ghost copies are not refreshed after the cooling of static gas.
        if (l < nlevelmax || b != p) continue;
        for (int ind = 0; ind < 8; ++ind)
          for (int i = 0; i < ncache; ++i)
            out.push_back({v[(ind * 5 + 0) * ncache + i], v[(ind * 5 + 4) * ncache + i]});
      }
  }
  return out;
}

double snapshot_time(const fs::path& dir, int num) {
  std::ifstream in(dir / ("info_" + snap(num) + ".txt"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("time", 0) == 0) return std::stod(line.substr(line.find('=') + 1));
  return -1.0;
}

// The net cooling rate per nH^2 interpolated from a cooling file as the solver reads it.
struct Table {
  int nn = 0, nt = 0;
  std::vector<double> nh, t2, f[10];
  explicit Table(const fs::path& path) {
    RecordReader in(path.string());
    std::int32_t n[2];
    in.read_array(n, 2);
    nn = n[0];
    nt = n[1];
    nh.resize(nn);
    t2.resize(nt);
    in.read_array(nh.data(), nn);
    in.read_array(t2.data(), nt);
    for (auto& a : f) {
      a.resize(static_cast<std::size_t>(nn) * nt);
      in.read_array(a.data(), a.size());
    }
  }
  double lambda(double tau, double n) const {
    const double dln = (nn - 1) / (nh[nn - 1] - nh[0]), dlt = (nt - 1) / (t2[nt - 1] - t2[0]);
    const double h = 1.0 / dlt;
    const double fh = std::min(std::max(std::log10(n), nh[0]), nh[nn - 1]);
    const int i = std::min(std::max(static_cast<int>((fh - nh[0]) * dln) + 1, 1), nn - 1);
    const double w1 = (fh - nh[i - 1]) * dln, w2 = (nh[i] - fh) * dln;
    const double ft = std::log10(tau);
    const int j = std::min(std::max(static_cast<int>((ft - t2[0]) * dlt) + 1, 1), nt - 1);
    const double yy = ft - t2[j - 1];
    double r[5];
    for (int q = 0; q < 5; ++q) {
      auto at = [&](const std::vector<double>& a, int ii, int jj) { return a[(ii - 1) + (jj - 1) * nn]; };
      const double fa = w2 * at(f[q], i, j) + w1 * at(f[q], i + 1, j);
      const double fb = w2 * at(f[q], i, j + 1) + w1 * at(f[q], i + 1, j + 1);
      const double pa = w2 * at(f[q + 5], i, j) + w1 * at(f[q + 5], i + 1, j);
      const double pb = w2 * at(f[q + 5], i, j + 1) + w1 * at(f[q + 5], i + 1, j + 1);
      const double b = 3 * (fb - fa) / (h * h) - (2 * pa + pb) / h, g = (pa + pb) / (h * h) - 2 * (fb - fa) / (h * h * h);
      r[q] = std::pow(10.0, fa + pa * yy + b * yy * yy + g * yy * yy * yy);
    }
    return r[0] - r[1] + (r[2] - r[3]) / n;  // no metals
  }
  // T2 after `seconds` from t2_0 at density n, by RK4 in 4000 steps.
  double rk4(double t2_0, double n, double seconds) const {
    const double c = 2.0 * 0.76 / (3.0 * 1.380649e-16) * n;
    auto f_ = [&](double tau) { return -c * n * lambda(tau, n) / n; };
    double tau = t2_0, h = seconds / 4000.0;
    for (int k = 0; k < 4000; ++k) {
      const double k1 = f_(tau), k2 = f_(tau + 0.5 * h * k1), k3 = f_(tau + 0.5 * h * k2), k4 = f_(tau + h * k3);
      tau += h / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4);
    }
    return tau;
  }
};

std::string read_text(const fs::path& p) { return file_bytes(p); }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each cell against the RK4 curve that starts at the T2 of its density (nH -> T2 at t = 0);
// returns the relative error T2/T2_rk4 - 1 of the cell farthest from its curve.
double expect_on_curves(const fs::path& out, int num, int nproc, const std::map<double, double>& start) {
  const Table table(out / ("cooling_" + snap(num) + ".out"));
  const double seconds = snapshot_time(out, num) * scale_t;
  EXPECT_GT(seconds, 0.0);
  std::map<double, double> curve;
  for (const auto& [nh, t2] : start) curve[nh] = table.rk4(t2, nh, seconds);
  const auto cells = cells_of(out, num, nproc);
  EXPECT_FALSE(cells.empty());
  double worst = 0.0;
  for (const Cell& c : cells) {
    const double nh = c.d * scale_nh;
    auto it = start.lower_bound(nh * (1 - 1e-9));
    if (it == start.end() || std::fabs(it->first / nh - 1.0) >= 1e-9) {
      ADD_FAILURE() << "a cell of density nH = " << nh << " that no region has";
      return 1.0;
    }
    const double error = c.p / c.d * scale_t2 / curve[it->first] - 1.0;
    EXPECT_NEAR(error, 0.0, 2e-3) << nh;
    if (std::fabs(error) > std::fabs(worst)) worst = error;
  }
  return worst;
}

const fs::path box_file = fs::path(ORVANE_SOURCE_DIR) / "namelist" / "cooling_box.nml";

// The solver is first order in the step: the error against the RK4 curve halves with the
// Courant factor.
TEST(CoolingRun, HotGasBoxFollowsTheRk4CurveOnThreadsAndProcesses) {
  std::vector<Cell> reference;
  std::map<double, double> error;  // by Courant factor
  struct Case {
    int nproc, nthreads;
    const char* courant;
  };
  for (const Case k : {Case{1, 1, "0.1"}, Case{4, 1, "0.1"}, Case{1, 1, "0.2"}}) {
    SCOPED_TRACE(std::to_string(k.nproc) + " processes, " + std::to_string(k.nthreads) + " threads, courant_factor " +
                 k.courant);
    ScratchDirectory dir("cooling_box");
    dir.write("box.nml", replaced(read_text(box_file), "courant_factor=0.1", std::string("courant_factor=") + k.courant));
    const auto r = run_orvane(ORVANE_THREADED_EXE, k.nproc, {"box.nml"}, dir.path(), k.nthreads);
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path out = dir.path() / "output_00002";
    const double e = expect_on_curves(out, 2, k.nproc, {{0.1, 1e6}});
    // Every cell at the same T2, the same on every process count.
    const auto cells = cells_of(out, 2, k.nproc);
    for (const Cell& c : cells) EXPECT_EQ(std::memcmp(&c, &cells[0], sizeof c), 0);
    const double cfl = std::stod(k.courant);
    if (error.count(cfl) == 0) {
      error[cfl] = e;
      if (cfl == 0.1) reference = cells;
    } else {
      EXPECT_EQ(std::memcmp(&cells[0], &reference[0], sizeof(Cell)), 0);
    }
    // The internal energy joins the main-step line.
    const auto lines = lines_of(r.output);
    bool eint = false;
    for (const auto& l : lines) eint = eint || (l.rfind(" Main step=", 0) == 0 && l.find(" eint=") != std::string::npos);
    EXPECT_TRUE(eint);
    EXPECT_EQ(r.output.find("Computing new cooling table"), std::string::npos);
  }
  EXPECT_NEAR(error[0.2] / error[0.1], 2.0, 0.2) << error[0.2] << " at 0.2, " << error[0.1] << " at 0.1";
}

// Five slabs of gas that does not move, each with its density and temperature.
TEST(CoolingRun, FiveRegionsOfStaticGasEachOnItsCurve) {
  const double nh[5] = {0.01, 0.03, 0.1, 0.2, 0.3}, t2[5] = {5e5, 1e6, 3e6, 5e6, 1e7};
  std::string regions = "nregion=5\n";
  std::map<double, double> start;
  for (int k = 0; k < 5; ++k) {
    const std::string i = std::to_string(k + 1);
    char line[400];
    std::snprintf(line, sizeof line,
                  "region_type(%s)='square' x_center(%s)=%.2f y_center(%s)=0.5 z_center(%s)=0.5 "
                  "length_x(%s)=0.2 length_y(%s)=10 length_z(%s)=10 exp_region(%s)=10 d_region(%s)=%.17g "
                  "p_region(%s)=%.17g\n",
                  i.c_str(), i.c_str(), 0.1 + 0.2 * k, i.c_str(), i.c_str(), i.c_str(), i.c_str(), i.c_str(),
                  i.c_str(), i.c_str(), nh[k] / scale_nh, i.c_str(), nh[k] / scale_nh * t2[k] / scale_t2);
    regions += line;
    start[nh[k]] = t2[k];
  }
  std::string text = read_text(box_file);
  const std::size_t a = text.find("nregion=1"), b = text.find("/", a);
  text.replace(a, b - a, regions);
  text = replaced(text, "hydro=.true.", "hydro=.true.\nstatic_gas=.true.");
  text = replaced(text, "tout=0.5", "tout=0.1");
  // Two processes share the table build; the cells differ, so that a work vector shared
  // between threads would show.
  std::string files[2][2];
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ScratchDirectory dir("cooling_regions");
    dir.write("regions.nml", text);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"regions.nml"}, dir.path(), threads);
    ASSERT_EQ(r.status, 0) << r.output;
    expect_on_curves(dir.path() / "output_00002", 2, 2, start);
    for (int p = 1; p <= 2; ++p)
      files[threads == 4][p - 1] = read_text(dir.path() / "output_00002" / ("hydro_00002.out0000" + std::to_string(p)));
  }
  EXPECT_TRUE(files[0][0] == files[1][0] && files[0][1] == files[1][1]);
}

// A cube of nH = 10 in gas of nH = 0.1, both at 1e4 K, expanding under the polytrope of index
// 5/3 from d1 = 1 cm^-3: every cell of the last snapshot on T2 = t2_eos (nH/d1)^(2/3).
TEST(CoolingRun, DenseCubeOnThePolytrope) {
  std::string text = read_text(box_file);
  const std::size_t a = text.find("nregion=1"), b = text.find("/", a);
  char regions[800];
  std::snprintf(regions, sizeof regions,
                "nregion=2\nregion_type(1)='square' x_center(1)=0.5 y_center(1)=0.5 z_center(1)=0.5 "
                "length_x(1)=10 length_y(1)=10 length_z(1)=10 exp_region(1)=10 d_region(1)=%.17g p_region(1)=%.17g\n"
                "region_type(2)='square' x_center(2)=0.5 y_center(2)=0.5 z_center(2)=0.5 "
                "length_x(2)=0.3 length_y(2)=0.3 length_z(2)=0.3 exp_region(2)=10 d_region(2)=%.17g p_region(2)=%.17g\n",
                0.1 / scale_nh, 0.1 / scale_nh * 1e4 / scale_t2, 10.0 / scale_nh, 10.0 / scale_nh * 1e4 / scale_t2);
  text.replace(a, b - a, regions);
  text = replaced(text, "ncontrol=10", "ncontrol=1\nnstepmax=6");
  text = replaced(text, "levelmin=4\nlevelmax=4", "levelmin=3\nlevelmax=3");
  text = replaced(text, "foutput=100000", "foutput=3");
  text = replaced(text, "cooling=.true.",
                  "barotropic_eos=.true.\nbarotropic_eos_form='polytrope'\npolytrope_rho(1)=2.1849e-24\n"
                  "polytrope_index(1)=1.6666666666666667\nt_eos=1e4");
  ScratchDirectory dir("cooling_polytrope");
  dir.write("cube.nml", text);
  const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"cube.nml"}, dir.path(), 2);
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path out = dir.path() / "output_00003";
  ASSERT_TRUE(fs::exists(out)) << r.output;
  EXPECT_FALSE(fs::exists(out / "cooling_00003.out"));
  const double d1 = 0.76 * 6.022141003613887e23 * 2.1849e-24;
  double lo = 1e300, hi = 0.0;
  for (const Cell& c : cells_of(out, 3, 1)) {
    const double nh = c.d * scale_nh;
    lo = std::min(lo, nh);
    hi = std::max(hi, nh);
    EXPECT_NEAR(c.p / c.d * scale_t2 / (1e4 * std::pow(nh / d1, 2.0 / 3.0)), 1.0, 1e-9) << nh;
  }
  EXPECT_GT(hi / lo, 2.0);  // the cube is still there, spreading
  EXPECT_LT(hi, 10.0);
}

// The root of cooling_low(T, nH) between 50 and 1000 K, by bisection.
double ism_equilibrium(double nh) {
  double lo = 50.0, hi = 1000.0;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (cooling_low(mid, nh) > 0.0 ? lo : hi) = mid;
  }
  return lo;
}

// nH = 10 from 5000 K: every cell on the root of cooling_low at its density, no table, no
// cooling file, no warning. The example's 8^3 box; and a 16^3 box of eight coarse steps at a
// density (nH = 10 to 1e-9) whose sub-steps reach a net rate of exactly zero, which must leave
// the cell where it is, on 1, 2 and 4 processes.
TEST(CoolingRun, InterstellarMediumCoolingSettles) {
  const std::string example = read_text(fs::path(ORVANE_SOURCE_DIR) / "namelist" / "ism_cooling.nml");
  std::string box = replaced(example, "levelmin=3\nlevelmax=3\nngridmax=200", "levelmin=4\nlevelmax=4\nngridmax=1000");
  box = replaced(box, "ncontrol=1", "ncontrol=1\nnstepmax=8");
  box = replaced(box, "foutput=100000\ntout=0.5", "foutput=8");
  box = replaced(box, "d_region(1)=0.32272344274599374", "d_region(1)=0.32272344");
  struct Case {
    const char* what;
    const std::string& text;
    int nproc;
  };
  const Case cases[] = {{"example", example, 1}, {"16^3 box", box, 1}, {"16^3 box", box, 2}, {"16^3 box", box, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(c.nproc) + " processes");
    ScratchDirectory dir("cooling_ism");
    dir.write("ism.nml", c.text);
    const auto r = run_orvane(ORVANE_THREADED_EXE, c.nproc, {"ism.nml"}, dir.path(), 2);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Computing cooling model"), std::string::npos);
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output.substr(0, 2000);
    const fs::path out = dir.path() / "output_00002";
    ASSERT_TRUE(fs::exists(out)) << r.output;
    EXPECT_FALSE(fs::exists(out / "cooling_00002.out"));
    const auto cells = cells_of(out, 2, c.nproc);
    EXPECT_FALSE(cells.empty());
    for (const Cell& cell : cells) {
      const double nh = cell.d * scale_nh;
      EXPECT_NEAR(nh / 10.0, 1.0, 1e-8);
      EXPECT_NEAR(cell.p / cell.d * scale_t2 / ism_equilibrium(nh), 1.0, 1e-6);
    }
  }
}

// A cosmological run from grafic gas files of level 4 (z = 49, density contrasts up to 10 %) on
// two processes: process 1 alone announces the new table of every coarse step, once at levelmin
// however many steps the finer level takes. The hot-gas box shows that a run without cosmo
// never does.
TEST(CoolingRun, CosmologicalRunRebuildsTheTableOncePerCoarseStep) {
  const char* names[] = {"ic_deltab", "ic_velcx", "ic_velcy", "ic_velcz", "ic_tempb"};
  const int n16[3] = {16, 16, 16};
  const float zero[3] = {0, 0, 0};
  const GraficField field = [](int v, int i1, int i2, int i3) -> float {
    return v == 1 ? 0.1f * std::sin(0.4f * i1 + 0.7f * i2 + 0.9f * i3) : 0.0f;
  };
  ScratchDirectory dir("cooling_cosmo");
  for (int v = 1; v <= 5; ++v) write_grafic_field(dir.path() / "L4" / names[v - 1], v, n16, 0.5f, zero, field);
  dir.write("cosmo.nml",
            "&RUN_PARAMS hydro=.true. cosmo=.true. nstepmax=3 /\n"
            "&AMR_PARAMS levelmin=4 levelmax=5 ngridmax=4000 /\n"
            "&OUTPUT_PARAMS foutput=100 /\n&INIT_PARAMS filetype='grafic' initfile(1)='L4' /\n"
            "&REFINE_PARAMS err_grad_d=0.15 /\n"
            "&HYDRO_PARAMS gamma=1.6666666666666667 courant_factor=0.5 /\n&COOLING_PARAMS cooling=.true. /\n");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"cosmo.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  // Level 5, refined on the density gradient, takes two steps per coarse step.
  long steps = 0, fine_steps = 0, tables = 0, refined = 0;
  for (const auto& l : lines_of(r.output)) {
    steps += l.rfind(" Main step=", 0) == 0;
    fine_steps += l.rfind(" Fine step=", 0) == 0;
    tables += l == " Computing new cooling table";
    refined += l.rfind(" Level  5 has", 0) == 0;
  }
  EXPECT_EQ(steps, 3) << r.output;
  EXPECT_EQ(refined, 3) << r.output;
  EXPECT_GE(fine_steps, 2 * steps) << r.output;
  EXPECT_EQ(tables, 3) << r.output;
}

}  // namespace
}  // namespace orvane::test
