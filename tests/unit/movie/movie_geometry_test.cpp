// Movie-frame work that needs no mesh: the value of every cell quantity, the star
// luminosity law, the methods, the camera and its frame box, the log line and the cube outline.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/units.hpp"
#include "movie/frame_camera.hpp"
#include "movie/frame_maps.hpp"
#include "movie/frame_shaders.hpp"
#include "movie/movie_values.hpp"

namespace orvane {
namespace {

TEST(MovieValues, EveryCellQuantity) {
  // rho 2, momentum (2, -4, 6), E 30: v = (1, -2, 3), |m|^2 = 56.
  const double u[5] = {2.0, 2.0, -4.0, 6.0, 30.0};
  const double gamma = 5.0 / 3.0, scale_T2 = 7.0;
  struct Case {
    MapQuantity q;
    int field;
    double want;
  };
  const Case cases[] = {
      {MapQuantity::temp, 1, (gamma - 1) * (30.0 - 0.5 * 56.0 / 2.0) / 2.0 * scale_T2},
      {MapQuantity::dens, 1, 2.0},
      {MapQuantity::p, 1, 30.0},                      // the stored total energy
      {MapQuantity::speed, 1, std::sqrt(56.0 / 2.0)},  // |m| / sqrt(rho)
      {MapQuantity::vx, 1, 1.0},
      {MapQuantity::vy, 1, -2.0},
      {MapQuantity::vz, 1, 3.0},
      {MapQuantity::var, 1, 1.0},
      {MapQuantity::var, 3, -2.0},
      {MapQuantity::var, 5, 15.0},
      {MapQuantity::none, 1, 0.0},
      {MapQuantity::dm, 1, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(cell_map_value(c.q, c.field, u, gamma, 1e-10, scale_T2), c.want)
        << int(c.q) << " " << c.field;
  // Below the floor the velocities divide by smallr, the last division of temp by rho itself.
  const double thin[5] = {1e-3, 1e-3, 0.0, 0.0, 1.0};
  EXPECT_DOUBLE_EQ(cell_map_value(MapQuantity::vx, 1, thin, gamma, 0.1, 1.0), 1e-2);
  EXPECT_DOUBLE_EQ(cell_map_value(MapQuantity::temp, 1, thin, gamma, 0.1, 1.0),
                   (gamma - 1) * (1.0 - 0.5 * 1e-6 / 0.1) / 1e-3);
}

TEST(MovieValues, QuantityOfEveryListPosition) {
  movie_params_defaults();
  const char* names[] = {"dens", "temp", "P", "|v|", "vx", "vy", "vz", "var5", "var1",
                         "dm", "stars", "lum", "pmag", "xHII", "Fp1", "temp"};
  const MapQuantity want[] = {MapQuantity::dens, MapQuantity::temp, MapQuantity::p,
                              MapQuantity::speed, MapQuantity::vx, MapQuantity::vy,
                              MapQuantity::vz, MapQuantity::var, MapQuantity::var,
                              MapQuantity::dm, MapQuantity::stars, MapQuantity::lum,
                              MapQuantity::none, MapQuantity::none, MapQuantity::none,
                              MapQuantity::temp};
  for (int k = 1; k <= 16; ++k) movie_vars_txt(k) = names[k - 1];
  set_movie_vars();
  ASSERT_EQ(movie_var_count, 16);
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(map_quantity(k), want[k - 1]) << names[k - 1];
  EXPECT_EQ(movie_var_field(8), 5);
  EXPECT_EQ(movie_var_field(9), 1);
  movie_params_defaults();
}

TEST(MovieValues, LuminosityLaw) {
  // Young populations, including those of no age or a negative one, shine at 10^3.2.
  for (double age : {-1e9, -1.0, 0.0, 1.0, 5e5, 9.99e5}) EXPECT_EQ(log_light_per_mass(age), 3.2) << age;
  for (double age : {1.001e9, 1e10, 3e10})
    EXPECT_DOUBLE_EQ(log_light_per_mass(age), 9.08855 - 0.979362 * std::log10(age)) << age;
  // The polynomial joins the outer laws to a few hundredths.
  EXPECT_NEAR(log_light_per_mass(1e6), 3.2, 0.05);
  EXPECT_NEAR(log_light_per_mass(1e9), 9.08855 - 0.979362 * 9.0, 0.05);
  // And dims in between.
  EXPECT_GT(log_light_per_mass(1e7), log_light_per_mass(1e8));

  // The light of a particle: the age on the clock of its birth time, in years.
  cosmo = false;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const StarLight light;
  const double year = 3.15576e7 / scale_t;
  EXPECT_DOUBLE_EQ(light.year, year);
  const double msun = 1.9891e33 / (scale_l * scale_l * scale_l * scale_d);
  const double unit = 3.828e33 * scale_t / std::pow(2.9979246e10 * scale_v, 2);
  EXPECT_DOUBLE_EQ(light(2.0, 1.0, 1.0 + 5e5 * year), unit * std::pow(10.0, 3.2) * 2.0 / msun);
  EXPECT_DOUBLE_EQ(light(2.0, 1.0, 1.0 + 1e10 * year),
                   unit * std::pow(10.0, 9.08855 - 0.979362 * 10.0) * 2.0 / msun);
  EXPECT_DOUBLE_EQ(light(2.0, 3.0, 1.0), unit * std::pow(10.0, 3.2) * 2.0 / msun);  // born later
}

TEST(MovieValues, Methods) {
  using C = FrameMethod::Combine;
  using W = FrameMethod::Weight;
  struct Case {
    const char* text;
    C combine;
    W weight;
    bool mean;
    int clear;
  };
  const Case cases[] = {
      {"mean_mass", C::sum, W::mass, true, 0}, {"mean_dens", C::sum, W::density, true, 0},
      {"mean", C::sum, W::one, true, 0},       {"sum", C::sum, W::one, false, 0},
      {"min", C::min, W::one, false, 1},       {"max", C::max, W::one, false, -1},
      {"minimum", C::sum, W::one, false, 1},   {"mean_vol", C::sum, W::one, true, 0},
  };
  for (const Case& c : cases) {
    const FrameMethod m = frame_method(c.text);
    EXPECT_EQ(m.combine, c.combine) << c.text;
    EXPECT_EQ(m.weight, c.weight) << c.text;
    EXPECT_EQ(m.mean, c.mean) << c.text;
    EXPECT_EQ(m.clear, c.clear) << c.text;
  }
}

class Camera : public testing::Test {
 protected:
  void SetUp() override {
    movie_params_defaults();
    boxlen = 1.0;
    cosmo = false;
    t = 0.0;
    aexp = 1.0;
    tendmov = 1.0;
  }
  void TearDown() override { movie_params_defaults(); }
};

TEST_F(Camera, DefaultsWrittenBackIntoTheParameters) {
  nw_frame = 512;
  nh_frame = 256;
  deltax_frame(1) = 10.0;
  deltaz_frame(1) = 2.0;
  deltaz_frame(2) = 1.0;
  aexp = 0.5;  // the second coefficient is divided by aexp in every run
  const FrameCamera cam = frame_camera(1);
  EXPECT_EQ(deltay_frame(1), 5.0);
  EXPECT_EQ(cam.dy, 5.0);
  EXPECT_EQ(cam.dz, 4.0);
  EXPECT_EQ(xcentre_frame(1), 0.5);
  EXPECT_EQ(ycentre_frame(1), 0.5);
  EXPECT_EQ(zcentre_frame(1), 0.5);
  EXPECT_EQ(dist_camera(1), 1.0);
  EXPECT_EQ(focal_camera(1), 1.0);
  EXPECT_EQ(tend_theta_camera(1), 1.0);
  EXPECT_EQ(cam.du, 10.0 / 512);
  EXPECT_EQ(cam.dv, 5.0 / 256);
  // Without any extent the box is empty and the pixels have no size.
  const FrameCamera empty = frame_camera(2);
  EXPECT_EQ(empty.du, 0.0);
  EXPECT_EQ(empty.dv, 0.0);
}

TEST_F(Camera, CentreAndAnglesFollowTheEpoch) {
  xcentre_frame(1) = 0.25;
  xcentre_frame(2) = 1.0;
  xcentre_frame(4) = 2.0;
  tstartmov = 0.0;
  tendmov = 2.0;
  dtheta_camera(1) = 90.0;
  dphi_camera(1) = 45.0;
  tstart_phi_camera(1) = 1.0;
  ddist_camera(1) = 4.0;
  t = 1.5;
  const FrameCamera cam = frame_camera(1);
  EXPECT_DOUBLE_EQ(cam.xc, 0.25 + 1.5 * (1.0 + 1.5 * 1.5 * 2.0));
  EXPECT_DOUBLE_EQ(cam.theta, 1.5 * 90.0 * rad_per_degree / 2.0);
  EXPECT_DOUBLE_EQ(cam.phi, 0.5 * 45.0 * rad_per_degree / 2.0);  // starts at t = 1
  EXPECT_DOUBLE_EQ(cam.dist, 1.0 + 4.0 * 1.5 / 2.0);
  // The motion stops at the end of its span.
  t = 5.0;
  EXPECT_DOUBLE_EQ(frame_camera(1).theta, 90.0 * rad_per_degree);
  // Cosmological runs move on the expansion factor; a span of zero length moves nothing.
  cosmo = true;
  aexp = 0.3;
  const FrameCamera still = frame_camera(1);
  EXPECT_EQ(still.theta, 0.0);
  EXPECT_EQ(still.phi, 0.0);
  cosmo = false;
}

TEST_F(Camera, TransformByAxisAndAngle) {
  struct Case {
    char letter;
    double theta, phi;
    bool perspective;
    double x, y, z;           // offset from the centre
    double u, v, w;           // frame coordinates relative to the centre
  };
  const double c90 = std::cos(90.0 * rad_per_degree);
  const Case cases[] = {
      {'z', 0, 0, false, 0.1, 0.2, 0.3, 0.1, 0.2, 0.3},
      {'x', 0, 0, false, 0.1, 0.2, 0.3, 0.2, 0.3, 0.1},
      {'y', 0, 0, false, 0.1, 0.2, 0.3, 0.1, 0.3, 0.2},
      {'q', 0, 0, false, 0.1, 0.2, 0.3, 0.1, 0.2, 0.3},
      {'z', 90, 0, false, 1.0, 0.0, 0.0, c90, -1.0, 0.0},
      {'z', 0, 90, false, 0.0, 1.0, 0.0, 0.0, c90, -1.0},
      // Perspective with the focal length defaulting to the distance (1): the centre's depth
      // keeps its scale, a point half way to the camera is seen twice as far out.
      {'z', 0, 0, true, 0.1, 0.2, 0.0, 0.1, 0.2, 0.0},
      {'z', 0, 0, true, 0.1, 0.2, 0.5, 0.2, 0.4, 0.5},
  };
  for (const Case& c : cases) {
    proj_axis = std::string(1, c.letter);
    theta_camera(1) = c.theta;
    phi_camera(1) = c.phi;
    perspective_camera(1) = c.perspective;
    focal_camera(1) = 0.0;
    deltax_frame(1) = deltay_frame(1) = deltaz_frame(1) = 1.0;
    const FrameCamera cam = frame_camera(1);
    double u, v, w;
    ASSERT_TRUE(cam.project(0.5 + c.x, 0.5 + c.y, 0.5 + c.z, u, v, w));
    EXPECT_NEAR(u - 0.5, c.u, 1e-15) << c.letter << c.theta << c.phi;
    EXPECT_NEAR(v - 0.5, c.v, 1e-15) << c.letter << c.theta << c.phi;
    EXPECT_NEAR(w - 0.5, c.w, 1e-15) << c.letter << c.theta << c.phi;
  }
  // A point at the camera's depth (dist_camera = boxlen from the centre) or behind it is not
  // drawn, one just in front of it is.
  theta_camera(1) = phi_camera(1) = 0.0;
  for (const char* axis : {"x", "y", "z"})
    for (bool perspective : {false, true}) {
      proj_axis = axis;
      perspective_camera(1) = perspective;
      const FrameCamera cam = frame_camera(1);
      const int d = axis[0] - 'x';
      double at[3] = {0.5, 0.5, 0.5}, u, v, w;
      for (double depth : {1.0, 1.5}) {
        at[d] = 0.5 + depth;
        EXPECT_FALSE(cam.project(at[0], at[1], at[2], u, v, w)) << axis << depth;
      }
      at[d] = 0.5 + 0.99;
      EXPECT_TRUE(cam.project(at[0], at[1], at[2], u, v, w)) << axis;
    }
}

TEST_F(Camera, LogLine) {
  proj_axis = "xq";
  deltax_frame(1) = 0.5;
  theta_camera(1) = 30.0;
  phi_camera(1) = -12.3;
  EXPECT_EQ(frame_log_line(frame_camera(1), "00007"),
            " Writing frame 00007 los=x theta=  30.0 phi= -12.3");
  perspective_camera(2) = true;
  dist_camera(2) = 2.0;
  deltax_frame(3) = 2.0;  // the view angle atan(0.5 dx / focal) of projection 2
  EXPECT_EQ(frame_log_line(frame_camera(2), "00007"),
            " Writing frame 00007 los=q theta=   0.0 phi=   0.0 d=    2.00 fov=  26.6");
}

TEST_F(Camera, CubeOutlines) {
  const double h = 0.25;
  // Face on: the outline is the square itself, and the cube test the square test.
  FrameCamera cam = frame_camera(1);
  CubeOutline square = parallel_outline(cam, h);
  EXPECT_EQ(square.umin, -h);
  EXPECT_EQ(square.umax, h);
  EXPECT_EQ(square.vmin, -h);
  EXPECT_EQ(square.wmax, h);
  for (double du : {-0.3, -0.24, 0.0, 0.1, 0.24, 0.26})
    for (double dv : {-0.26, -0.2, 0.05, 0.249, 0.3})
      EXPECT_EQ(inside_cube(square, du, dv, h), std::fabs(du) < h && std::fabs(dv) < h) << du << " " << dv;
  // Turned by 45 degrees: a square standing on a corner, half diagonal sqrt(2) h.
  theta_camera(1) = 45.0;
  cam = frame_camera(1);
  const CubeOutline diamond = parallel_outline(cam, h);
  EXPECT_NEAR(diamond.umax, std::sqrt(2.0) * h, 1e-9);
  EXPECT_NEAR(diamond.vmin, -std::sqrt(2.0) * h, 1e-9);
  EXPECT_NEAR(diamond.wmax, h, 1e-15);
  for (double du : {-0.34, -0.2, 0.0, 0.1, 0.2, 0.3})
    for (double dv : {-0.34, -0.15, 0.0, 0.12, 0.2})
      EXPECT_EQ(inside_cube(diamond, du, dv, h), std::fabs(du) + std::fabs(dv) < std::sqrt(2.0) * h)
          << du << " " << dv;
  // A perspective outline seen straight on at depth w scales the near face by w/(w - h).
  CubeOutline near{};
  ASSERT_TRUE(perspective_outline(frame_camera(2), h, 0.0, 0.0, 1.0, near));
  EXPECT_DOUBLE_EQ(near.umax, h / (1.0 - h));
  EXPECT_FALSE(perspective_outline(frame_camera(2), h, 0.0, 0.0, h, near));
}

}  // namespace
}  // namespace orvane
