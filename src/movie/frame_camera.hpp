// The camera of one projection of a movie frame: its centre, extents, angles, distance and focal
// length at the current epoch, the frame box and pixel grid, and the transform of a position
// into frame coordinates.
#pragma once

#include <string>

namespace orvane {

// Degrees and radians are converted with these factors (pi to 9 digits), as the map geometry
// of earlier frames of a run was.
constexpr double rad_per_degree = 0.0174532925;
constexpr double degree_per_rad = 57.29577957855229;

struct FrameCamera {
  int axis = 3;      // line of sight: 1 x, 2 y, 3 z
  char letter = 'z'; // the letter of proj_axis that chose it
  double xc = 0, yc = 0, zc = 0;  // frame centre
  double dx = 0, dy = 0, dz = 0;  // extents along x, y and z
  double theta = 0, phi = 0;      // camera angles (radians)
  double dist = 0;                // camera distance from the centre
  double focal = 0;               // focal length
  double alpha = 0;               // view angle
  bool perspective = false;
  double cos_t = 1, sin_t = 0, cos_p = 1, sin_p = 0;
  // Centre coordinates along the horizontal, vertical and depth axes of the frame.
  double uc = 0, vc = 0, wc = 0;
  // Frame box and pixel sizes.
  double umin = 0, umax = 0, vmin = 0, vmax = 0, wmin = 0, wmax = 0, du = 0, dv = 0;

  // Frame-relative coordinates of the offset (a, b, c) from the centre: the rotation by theta
  // about z, then by phi about the new x axis, then the axes of the line of sight.
  void relative(double a, double b, double c, double& ur, double& vr, double& wr) const {
    const double a1 = cos_t * a + sin_t * b;
    const double b1 = cos_t * b - sin_t * a;
    const double b2 = cos_p * b1 + sin_p * c;
    const double c2 = cos_p * c - sin_p * b1;
    if (axis == 1) {
      ur = b2, vr = c2, wr = a1;
    } else if (axis == 2) {
      ur = a1, vr = c2, wr = b2;
    } else {
      ur = a1, vr = b2, wr = c2;
    }
  }

  // Frame coordinates (u, v, w) of a point (x, y, z) with the perspective scaling; false for a
  // point on or behind the camera plane, which is not drawn.
  bool project(double x, double y, double z, double& u, double& v, double& w) const {
    double ur, vr, wr;
    relative(x - xc, y - yc, z - zc, ur, vr, wr);
    if (wr >= dist) return false;
    if (perspective) {
      const double s = focal / (dist - wr);
      ur *= s;
      vr *= s;
    }
    u = ur + uc;
    v = vr + vc;
    w = wr + wc;
    return true;
  }
};

// The camera of projection p (1..5) at the current epoch. Defaults of the centre (boxlen/2), the
// missing one of the two transverse extents (from the pixel aspect), the distance (boxlen), the
// end of the angle motion (the end of the schedule) and the focal length (the distance) are
// written back into the parameters, where later frames find them.
FrameCamera frame_camera(int p);

// The log line of a projection: " Writing frame 00001 los=z theta=   0.0 phi=   0.0", with the
// distance and view angle of a perspective camera.
std::string frame_log_line(const FrameCamera& cam, const std::string& nchar);

}  // namespace orvane
