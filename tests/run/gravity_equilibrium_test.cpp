// Gas in hydrostatic equilibrium stays at rest: an isothermal atmosphere in a uniform field
// between reflexive z faces, on two resolutions, after five sound-crossing times. The scheme is
// not exactly balanced, so the gas moves at the level of its discretisation error: the rms
// velocity falls at least twofold, and the largest density error falls, from 16^3 to 32^3 cells.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"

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

}  // namespace
}  // namespace orvane::test
