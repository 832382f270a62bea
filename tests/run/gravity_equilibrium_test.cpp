// Gas in hydrostatic equilibrium stays at rest, on two resolutions, after five sound-crossing
// times: an isothermal atmosphere in a uniform field between reflexive z faces, and a
// self-gravitating n = 1 polytrope in a hot tenuous envelope in an outflow box. The scheme is not
// exactly balanced, so the gas moves at the level of its discretisation error: the rms velocity
// falls at least twofold from one resolution to the next, and the density error falls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {
namespace {

// rho = P = exp(-z) (isothermal sound speed 1, scale height 1 under g = 1 along -z), one region
// per layer of cells of the uniform level, so that every cell starts at its centre's value.
std::string atmosphere(int level) {
  const int n = 1 << level;
  std::ostringstream z, d;
  z.precision(17);
  d.precision(17);
  for (int k = 0; k < n; ++k) {
    const double zc = (k + 0.5) / n;
    z << (k ? "," : "") << zc;
    d << (k ? "," : "") << std::exp(-zc);
  }
  const std::string l = std::to_string(level), cells = std::to_string(n);
  std::ostringstream text;
  text.precision(17);
  text << "&RUN_PARAMS hydro=.true. poisson=.true. nremap=0 nstepmax=100000 /\n"
       << "&AMR_PARAMS levelmin=" << l << " levelmax=" << l << " ngridmax=20000 boxlen=1.0 /\n"
       << "&OUTPUT_PARAMS foutput=100000 tout=5.0 /\n"
       << "&INIT_PARAMS nregion=" << cells << " region_type=" << cells << "*'square' x_center=" << cells
       << "*0.5 y_center=" << cells << "*0.5 z_center=" << z.str() << " length_x=" << cells
       << "*10.0 length_y=" << cells << "*10.0 length_z=" << cells << "*" << 1.0 / n
       << " exp_region=" << cells << "*10.0 d_region=" << d.str() << " p_region=" << d.str() << " /\n"
       << "&BOUNDARY_PARAMS nboundary=2 bound_type=1,1 ibound_min=0,0 ibound_max=0,0 jbound_min=0,0 "
          "jbound_max=0,0 kbound_min=-1,1 kbound_max=-1,1 /\n"
       << "&HYDRO_PARAMS gamma=1.4 courant_factor=0.8 riemann='hllc' slope_type=1 /\n"
       << "&POISSON_PARAMS self_gravity=.false. gravity_force_ana_type=1 "
          "gravity_force_ana_params=0.0,0.0,-1.0 /\n";
  return text.str();
}

TEST(GravityEquilibrium, IsothermalAtmosphereStaysAtRest) {
  std::vector<double> rms, density_error;
  for (int level : {4, 5}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    ScratchDirectory dir("isothermal_atmosphere");
    dir.write("run.nml", atmosphere(level));
    const auto r = run_orvane(ORVANE_THREADED_EXE, 4, {"run.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    // Snapshot 2 at t = 5; the base mesh is 1 x 1 x 3 base cells, the box the middle one.
    const std::vector<Cell> cells = read_cells(dir.path(), 2, Layout{4, level, 2, {0.0, 0.0, 1.0}, 1.0});
    ASSERT_EQ(cells.size(), std::size_t(1) << (3 * level));
    double sum = 0.0, worst_density = 0.0;
    for (const Cell& c : cells) {
      sum += c.u * c.u + c.v * c.v + c.w * c.w;
      worst_density = std::max(worst_density, std::fabs(c.d / std::exp(-c.x[2]) - 1.0));
    }
    rms.push_back(std::sqrt(sum / cells.size()));
    density_error.push_back(worst_density);
    std::printf("level %d: rms velocity %.3e of the sound speed, largest density error %.3e\n", level,
                rms.back(), worst_density);
    EXPECT_LT(rms.back(), 1e-2);
    EXPECT_LT(worst_density, 5e-2);
  }
  EXPECT_LT(rms[1], 0.5 * rms[0]);
  EXPECT_LT(density_error[1], density_error[0]);
}

// The n = 1 polytrope of central density 1 and radius R = 0.35 (G = 1): rho = sin(xi)/xi with
// xi = r/a, a = R/pi, P = K rho^2, K = 2 pi a^2, cut where rho = 1e-3. Outside, an isothermal
// envelope of density 1e-5 at the cut, at the cut's pressure (a hundred times hotter than the
// star's edge), in hydrostatic balance in the field of the star's mass, so thin at the box faces
// that what the outflow faces let in weighs nothing. The balance holds for any gamma; gamma = 3,
// above the structure's exponent 2, makes the star stably stratified. (With gamma = 2 it is
// neutrally so, and the heat the first adjustment leaves at its centre starts a convection that
// grows: on 64^3 cells the rms velocity rose from 1.4 % to 6 % of the sound speed and the central
// density by 14 % within five crossing times.)
struct Polytrope {
  static constexpr double radius = 0.35, edge_density = 1e-3, envelope_density = 1e-5, gamma = 3.0;
  double a = radius / M_PI, K = 2.0 * M_PI * a * a, xi_cut = 0.0, r_cut = 0.0, mass = 0.0, temperature = 0.0;
  Polytrope() {
    double lo = 2.5, hi = M_PI;  // sin(xi)/xi falls through edge_density in between
    for (int k = 0; k < 60; ++k) {
      const double mid = 0.5 * (lo + hi);
      (std::sin(mid) / mid > edge_density ? lo : hi) = mid;
    }
    xi_cut = lo;
    r_cut = a * xi_cut;
    mass = 4.0 * M_PI * a * a * a * (std::sin(xi_cut) - xi_cut * std::cos(xi_cut));
    temperature = K * edge_density * edge_density / envelope_density;
  }
  double density(double r) const {
    if (r < r_cut) return r > 0.0 ? std::sin(r / a) / (r / a) : 1.0;
    return envelope_density * std::exp(mass / temperature * (1.0 / r - 1.0 / r_cut));
  }
  double pressure(double r) const {
    const double d = density(r);
    return r < r_cut ? K * d * d : d * temperature;
  }
  // The time sound takes from the centre to the cut, the integral of dr / c_s.
  double crossing_time() const {
    const int n = 4000;
    double t = 0.0;
    for (int k = 0; k < n; ++k) {
      const double r = (k + 0.5) * r_cut / n;
      t += r_cut / n / std::sqrt(gamma * pressure(r) / density(r));
    }
    return t;
  }
};

// The polytrope at the centre of the unit outflow box on the grafic files of a uniform level, and
// the parameter file of a run to five sound-crossing times, with snapshots 2, 3 and 4 at 4, 4.5
// and 5 crossing times.
std::string polytrope_run(const ScratchDirectory& dir, int level) {
  const Polytrope star;
  const int n = 1 << level;
  const GraficField gas = [&](int v, int i1, int i2, int i3) -> float {
    const double x = (i1 - 0.5) / n - 0.5, y = (i2 - 0.5) / n - 0.5, z = (i3 - 0.5) / n - 0.5;
    const double r = std::sqrt(x * x + y * y + z * z);
    return v == 1 ? static_cast<float>(star.density(r)) : v == 5 ? static_cast<float>(star.pressure(r)) : 0.0f;
  };
  const char* names[] = {"ic_d", "ic_u", "ic_v", "ic_w", "ic_p"};
  const int size[3] = {n, n, n};
  const float zero[3] = {0, 0, 0};
  for (int v = 1; v <= 5; ++v) write_grafic_field(dir.path() / "ic" / names[v - 1], v, size, 1.0f / n, zero, gas);
  std::ostringstream text;
  text.precision(8);
  const std::string l = std::to_string(level);
  text << "&RUN_PARAMS hydro=.true. poisson=.true. nremap=0 nstepmax=100000 /\n"
       << "&AMR_PARAMS levelmin=" << l << " levelmax=" << l << " ngridmax=" << (n * n * n / 8) / 2 + 2000
       << " boxlen=1.0 /\n"
       << "&OUTPUT_PARAMS foutput=100000 tout=" << 4.0 * star.crossing_time() << ","
       << 4.5 * star.crossing_time() << "," << 5.0 * star.crossing_time() << " /\n"
       << "&INIT_PARAMS filetype='grafic' initfile(1)='ic' /\n"
       << "&BOUNDARY_PARAMS nboundary=6 bound_type=6*2 ibound_min=-1,1,0,0,0,0 ibound_max=-1,1,0,0,0,0 "
          "jbound_min=-1,-1,-1,1,0,0 jbound_max=1,1,-1,1,0,0 kbound_min=-1,-1,-1,-1,-1,1 "
          "kbound_max=1,1,1,1,-1,1 /\n"
       << "&HYDRO_PARAMS gamma=" << Polytrope::gamma << " courant_factor=0.8 riemann='hllc' slope_type=1 /\n"
       << "&POISSON_PARAMS epsilon=1e-6 /\n";
  return text.str();
}

// The runs take minutes (a minute already on 16^3 and 32^3 cells), too long for the suite: the
// check runs when ORVANE_POLYTROPE_LEVEL names the finer of its two levels, as
// bench/polytrope_check.sh does (6: 32^3 and 64^3 cells).
TEST(GravityEquilibrium, PolytropeStaysAtRest) {
  const char* level_text = std::getenv("ORVANE_POLYTROPE_LEVEL");
  if (level_text == nullptr) GTEST_SKIP() << "set ORVANE_POLYTROPE_LEVEL (bench/polytrope_check.sh)";
  const int fine = std::atoi(level_text);
  ASSERT_GE(fine, 4) << "ORVANE_POLYTROPE_LEVEL=" << level_text;
  const Polytrope star;
  const double central_sound_speed = std::sqrt(Polytrope::gamma * star.K);
  std::vector<double> rms, centre_error;
  for (int level : {fine - 1, fine}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    ScratchDirectory dir("polytrope");
    dir.write("run.nml", polytrope_run(dir, level));
    const auto r = run_orvane(ORVANE_THREADED_EXE, 4, {"run.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    // The base mesh is 3 x 3 x 3 base cells, the box the middle one. The star still pulsates a
    // little from its first adjustment: its mass-weighted rms velocity and the density of the
    // eight cells about the centre (against the start) are averaged over the fifth crossing time.
    Layout layout{4, level, 6, {1.0, 1.0, 1.0}, 1.0};
    layout.gamma = Polytrope::gamma;
    double mean_rms = 0.0, mean_centre = 0.0;
    for (int snapshot : {2, 3, 4}) {
      const std::vector<Cell> cells = read_cells(dir.path(), snapshot, layout);
      ASSERT_EQ(cells.size(), std::size_t(1) << (3 * level));
      double mass = 0.0, sum = 0.0, centre = 0.0;
      for (const Cell& c : cells) {
        const double r =
            std::sqrt(std::pow(c.x[0] - 0.5, 2) + std::pow(c.x[1] - 0.5, 2) + std::pow(c.x[2] - 0.5, 2));
        if (r < star.r_cut) {
          mass += c.d;
          sum += c.d * (c.u * c.u + c.v * c.v + c.w * c.w);
        }
        if (r < std::ldexp(1.0, -level)) centre += c.d / star.density(r) / 8.0;
      }
      mean_rms += std::sqrt(sum / mass) / central_sound_speed / 3.0;
      mean_centre += centre / 3.0;
    }
    rms.push_back(mean_rms);
    centre_error.push_back(std::fabs(mean_centre - 1.0));
    std::printf("level %d: rms velocity %.3e of the central sound speed, central density error %.3e\n", level,
                rms.back(), centre_error.back());
    EXPECT_LT(rms.back(), 5e-2);
  }
  EXPECT_LT(rms[1], 0.5 * rms[0]);
  EXPECT_LT(centre_error[1], 0.02);
}

}  // namespace
}  // namespace orvane::test
