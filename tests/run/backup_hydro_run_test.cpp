// Whole runs with gas, checked through their snapshots: the fluid files of a 2-process run read
// back record by record beside the mesh files; the Sod shock tube against its exact solution at
// two resolutions and with refinement; the Sedov blast wave, its conservation of mass and energy
// and its shock radius against r = 1.15 (E t^2 / rho)^(1/5); the disc-particle gas refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> matching(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(output))
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Exact solution of the Riemann problem of an ideal gas (gamma 1.4): the density at x/t = s.
double exact_density(double dl, double pl, double dr, double pr, double s) {
  const double g = 1.4;
  const double cl = std::sqrt(g * pl / dl), cr = std::sqrt(g * pr / dr);
  auto f = [&](double p, double dk, double pk, double ck, double& df) {
    if (p > pk) {
      const double a = 2.0 / ((g + 1.0) * dk), b = (g - 1.0) / (g + 1.0) * pk;
      const double q = std::sqrt(a / (p + b));
      df = q * (1.0 - 0.5 * (p - pk) / (p + b));
      return (p - pk) * q;
    }
    const double r = std::pow(p / pk, (g - 1.0) / (2.0 * g));
    df = 1.0 / (dk * ck) * std::pow(p / pk, -(g + 1.0) / (2.0 * g));
    return 2.0 * ck / (g - 1.0) * (r - 1.0);
  };
  double p = 0.5 * (pl + pr);
  for (int it = 0; it < 100; ++it) {
    double dfl, dfr;
    const double h = f(p, dl, pl, cl, dfl) + f(p, dr, pr, cr, dfr);
    const double next = std::max(1e-12, p - h / (dfl + dfr));
    if (std::fabs(next - p) < 1e-14 * p) break;
    p = next;
  }
  double dfl, dfr;
  const double ustar = 0.5 * (f(p, dr, pr, cr, dfr) - f(p, dl, pl, cl, dfl));
  const double gm = (g - 1.0) / (g + 1.0);
  if (s < ustar) {  // left of the contact
    if (p > pl) {
      const double sl = -cl * std::sqrt((g + 1.0) / (2.0 * g) * p / pl + (g - 1.0) / (2.0 * g));
      return s < sl ? dl : dl * (p / pl + gm) / (gm * p / pl + 1.0);
    }
    const double cstar = cl * std::pow(p / pl, (g - 1.0) / (2.0 * g));
    if (s < -cl) return dl;
    if (s > ustar - cstar) return dl * std::pow(p / pl, 1.0 / g);
    return dl * std::pow(2.0 / (g + 1.0) + gm / cl * (-s), 2.0 / (g - 1.0));
  }
  if (p > pr) {
    const double sr = cr * std::sqrt((g + 1.0) / (2.0 * g) * p / pr + (g - 1.0) / (2.0 * g));
    return s > sr ? dr : dr * (p / pr + gm) / (gm * p / pr + 1.0);
  }
  const double cstar = cr * std::pow(p / pr, (g - 1.0) / (2.0 * g));
  if (s > cr) return dr;
  if (s < ustar + cstar) return dr * std::pow(p / pr, 1.0 / g);
  return dr * std::pow(2.0 / (g + 1.0) - gm / cr * s, 2.0 / (g - 1.0));
}

std::string sod_params(int levelmin, int levelmax, const std::string& refine) {
  return "&RUN_PARAMS hydro=.true. nremap=2 ncontrol=1 nsubcycle=10*2 /\n"
         "&AMR_PARAMS levelmin=" + std::to_string(levelmin) + " levelmax=" + std::to_string(levelmax) +
         " ngridmax=400000 boxlen=1.0 /\n"
         "&OUTPUT_PARAMS foutput=100000 tout=0.2 /\n"
         "&INIT_PARAMS nregion=2 region_type='square','square' x_center=0.25,0.75 y_center=0.5,0.5 "
         "z_center=0.5,0.5 length_x=0.5,0.5 length_y=10.0,10.0 length_z=10.0,10.0 exp_region=10.0,10.0 "
         "d_region=1.0,0.125 p_region=1.0,0.1 /\n"
         "&BOUNDARY_PARAMS nboundary=2 bound_type=2,2 ibound_min=-1,1 ibound_max=-1,1 /\n"
         "&REFINE_PARAMS " + refine + " /\n"
         "&HYDRO_PARAMS gamma=1.4 courant_factor=0.8 riemann='hllc' slope_type=1 /\n";
}

// L1 norm of the density error along the tube at t = 0.2 (the integral of |rho - rho_exact|
// over the box), from the snapshot written at that time.
double sod_l1_error(const ScratchDirectory& dir, int levelmax) {
  const Layout g{1, levelmax, 2, {1.0, 0.0, 0.0}, 1.0};
  const std::vector<Cell> cells = read_cells(dir.path(), 2, g);
  double error = 0.0, volume = 0.0;
  for (const Cell& c : cells) {
    const double vol = std::pow(0.5, 3 * c.level);
    error += std::fabs(c.d - exact_density(1.0, 1.0, 0.125, 0.1, (c.x[0] - 0.5) / 0.2)) * vol;
    volume += vol;
  }
  EXPECT_NEAR(volume, 1.0, 1e-12);
  return error;
}

TEST(SodShockTube, DensityConvergesToTheExactSolution) {
  struct Case {
    int levelmin, levelmax;
    const char* refine;
  };
  const Case cases[] = {{5, 5, ""}, {6, 6, ""}, {5, 7, "err_grad_d=0.05 err_grad_p=0.05"}};
  std::vector<double> errors;
  for (const Case& c : cases) {
    SCOPED_TRACE("levelmin " + std::to_string(c.levelmin) + " levelmax " + std::to_string(c.levelmax));
    ScratchDirectory dir("sod");
    dir.write("sod.nml", sod_params(c.levelmin, c.levelmax, c.refine));
    const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"sod.nml"}, dir.path(), 2);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(fs::exists(dir.path() / "output_00002")) << r.output;
    errors.push_back(sod_l1_error(dir, c.levelmax));
    std::printf(" Sod L1 density error, levelmin %d, levelmax %d: %.5f\n", c.levelmin, c.levelmax,
                errors.back());
  }
  // The error falls with resolution (first order at the discontinuities), and the refined run
  // comes close to the uniform run at its finest level's neighbour.
  EXPECT_LT(errors[0], 0.02);
  EXPECT_LT(errors[1], 0.75 * errors[0]);
  EXPECT_LT(errors[2], errors[1]);
}

std::string sedov_params() {
  return "&RUN_PARAMS hydro=.true. nremap=2 ncontrol=1 nsubcycle=10*2 /\n"
         "&AMR_PARAMS levelmin=4 levelmax=6 ngridmax=100000 boxlen=1.0 /\n"
         "&OUTPUT_PARAMS foutput=100000 tout=0.015,0.03 /\n"
         "&INIT_PARAMS nregion=2 region_type='square','point' x_center=0.5,0.5 y_center=0.5,0.5 "
         "z_center=0.5,0.5 length_x=10.0 length_y=10.0 length_z=10.0 exp_region=10.0 "
         "d_region=1.0,0.0 p_region=1e-5,0.4 /\n"
         "&REFINE_PARAMS err_grad_d=0.1 err_grad_p=0.1 /\n"
         "&HYDRO_PARAMS gamma=1.4 courant_factor=0.8 riemann='hllc' slope_type=1 /\n";
}

// Radius of the shock front: beyond the radial bin of largest mean density, the first radius
// where the mean density falls below halfway between the peak and the ambient density 1
// (linear between bins).
double shock_radius(const std::vector<Cell>& cells) {
  const int nbin = 64;
  const double width = 0.5 / nbin;
  std::vector<double> mass(nbin, 0.0), vol(nbin, 0.0);
  for (const Cell& c : cells) {
    const double dx = c.x[0] - 0.5, dy = c.x[1] - 0.5, dz = c.x[2] - 0.5;
    const int k = static_cast<int>(std::sqrt(dx * dx + dy * dy + dz * dz) / width);
    if (k >= nbin) continue;
    const double v = std::pow(0.5, 3 * c.level);
    mass[k] += c.d * v;
    vol[k] += v;
  }
  std::vector<double> rho(nbin, 0.0);
  for (int k = 0; k < nbin; ++k) rho[k] = vol[k] > 0 ? mass[k] / vol[k] : 0.0;
  const int peak = static_cast<int>(std::max_element(rho.begin(), rho.end()) - rho.begin());
  const double half = 0.5 * (rho[peak] + 1.0);
  for (int k = peak + 1; k < nbin; ++k)
    if (rho[k] < half)
      return (k - 0.5 + (rho[k - 1] - half) / (rho[k - 1] - rho[k])) * width;
  return 0.5;
}

TEST(SedovBlast, ConservesMassAndEnergyAndFollowsTheSimilaritySolution) {
  for (int nproc : {1, 4}) {
    SCOPED_TRACE(std::to_string(nproc) + " processes");
    ScratchDirectory dir("sedov");
    dir.write("sedov.nml", sedov_params());
    const auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"sedov.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto steps = matching(r.output, " Main step=");
    ASSERT_GT(steps.size(), 10u);
    for (const std::string& s : steps) {
      double mcons = 1, econs = 1;
      ASSERT_EQ(std::sscanf(s.c_str(), " Main step=%*d mcons=%lf econs=%lf", &mcons, &econs), 2) << s;
      EXPECT_LT(std::fabs(mcons), 1e-12) << s;
      EXPECT_LT(std::fabs(econs), 1e-11) << s;
    }
    const Layout g{nproc, 6, 0, {0.0, 0.0, 0.0}, 1.0};
    const double r1 = shock_radius(read_cells(dir.path(), 2, g));
    const double r2 = shock_radius(read_cells(dir.path(), 3, g));
    const double e = 1.0, rho = 1.0;
    std::printf(" Sedov shock radius on %d processes: %.4f at t=0.015, %.4f at t=0.03\n", nproc, r1, r2);
    EXPECT_NEAR(r1, 1.15 * std::pow(e * 0.015 * 0.015 / rho, 0.2), 0.08 * r1);
    EXPECT_NEAR(r2, 1.15 * std::pow(e * 0.03 * 0.03 / rho, 0.2), 0.08 * r2);
    EXPECT_NEAR(r2 / r1, std::pow(2.0, 0.4), 0.06);
  }
}

// Two processes: a fluid file per process and one descriptor beside the mesh files; every
// record of both fluid files is read back (the reader checks every record's size and that
// nothing follows the last one).
TEST(FluidSnapshot, TwoProcessRunWritesBothFilesAndTheDescriptor) {
  ScratchDirectory dir("fluid_snapshot");
  dir.write("sedov.nml", sedov_params());
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"sedov.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path out = dir.path() / "output_00001";
  for (const char* f : {"hydro_00001.out00001", "hydro_00001.out00002", "amr_00001.out00001",
                        "amr_00001.out00002", "hydro_file_descriptor.txt"})
    EXPECT_TRUE(fs::exists(out / f)) << f;
  EXPECT_FALSE(fs::exists(out / "hydro_00001.out00003"));
  const Layout g{2, 6, 0, {0.0, 0.0, 0.0}, 1.0};
  const std::vector<Cell> cells = read_cells(dir.path(), 1, g);
  // The leaves of the two processes tile the box once: the initial uniform gas has mass 1.
  double volume = 0.0, mass = 0.0;
  for (const Cell& c : cells) volume += std::pow(0.5, 3 * c.level), mass += c.d * std::pow(0.5, 3 * c.level);
  EXPECT_NEAR(volume, 1.0, 1e-12);
  EXPECT_NEAR(mass, 1.0, 1e-12);
  std::FILE* f = std::fopen((out / "hydro_file_descriptor.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[4096] = {};
  const std::size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n),
            "# version:  1\n# ivar, variable_name, variable_type\n 1, density, d\n 2, velocity_x, d\n"
            " 3, velocity_y, d\n 4, velocity_z, d\n 5, pressure, d\n");
}

// The gas of disc particle files is not built yet: such a run stops at the start with a line
// naming the setting.
TEST(FluidSetUp, DiscParticleGasStops) {
  ScratchDirectory dir("fluid_set_up");
  dir.write("run.nml",
            "&RUN_PARAMS hydro=.true. /\n&AMR_PARAMS levelmin=3 levelmax=3 ngridmax=2000 /\n"
            "&OUTPUT_PARAMS foutput=0 /\n&INIT_PARAMS filetype='quist' /\n&HYDRO_PARAMS /\n");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path(), 1);
  EXPECT_EQ(r.status, 2) << r.output;
  const auto lines = lines_of(r.output);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      " Error: filetype='quist' asks for the gas of disc particle files, which is "
                      "not part of this program"),
            lines.end())
      << r.output;
}

}  // namespace
}  // namespace orvane::test
