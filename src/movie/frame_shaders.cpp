/*
 * Projects the eight corners of a cube onto the movie frame and tests whether a pixel centre falls
 * on one of the projected faces. Both outline functions start from rotated_corner, the perspective
 * one then turns and scales each corner further, and set_extents takes the bounds from the
 * finished coordinates. inside_cube needs an outline filled beforehand and depends on the corner
 * order that rotated_corner fixes, because cube_faces names corners by that number plus one.
 */
#include "movie/frame_shaders.hpp"

#include <algorithm>
#include <cmath>

namespace orvane {

FrameShader frame_shader(const std::string& text) {
  if (text == "square") return FrameShader::square;
  if (text == "sphere") return FrameShader::sphere;
  if (text == "cube") return FrameShader::cube;
  return FrameShader::none;
}

// Corner n (0-based) = 4 bx + 2 by + bz, each bit the sign of its offset.
static void rotated_corner(const FrameCamera& cam, int n, double h, double& x1, double& y2,
                           double& z2) {
  // Corner n = 5 (binary 101) sits at (h, -h, h); cube_faces calls it 6.
  const double X = (n & 4) ? h : -h, Y = (n & 2) ? h : -h, Z = (n & 1) ? h : -h;
  x1 = cam.cos_t * X + cam.sin_t * Y;
  const double y1 = cam.cos_t * Y - cam.sin_t * X;
  y2 = cam.cos_p * y1 + cam.sin_p * Z;
  z2 = cam.cos_p * Z - cam.sin_p * y1;
}

static void set_extents(CubeOutline& c, const double depth[8]) {
  c.umin = c.umax = c.q[0][0];
  c.vmin = c.vmax = c.q[0][1];
  c.wmin = c.wmax = depth[0];
  for (int n = 1; n < 8; ++n) {
    c.umin = std::min(c.umin, c.q[n][0]);
    c.umax = std::max(c.umax, c.q[n][0]);
    c.vmin = std::min(c.vmin, c.q[n][1]);
    c.vmax = std::max(c.vmax, c.q[n][1]);
    c.wmin = std::min(c.wmin, depth[n]);
    c.wmax = std::max(c.wmax, depth[n]);
  }
}

CubeOutline parallel_outline(const FrameCamera& cam, double h) {
  CubeOutline c;
  double depth[8];
  for (int n = 0; n < 8; ++n) rotated_corner(cam, n, h, c.q[n][0], c.q[n][1], depth[n]);
  set_extents(c, depth);
  return c;
}

bool perspective_outline(const FrameCamera& cam, double h, double a1, double a2, double w,
                         CubeOutline& c) {
  const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
  double depth[8];
  for (int n = 0; n < 8; ++n) {
    double x1, y2, z2;
    rotated_corner(cam, n, h, x1, y2, z2);
    const double p = c1 * x1 + s1 * z2;
    const double r0 = c1 * z2 - s1 * x1;
    const double q = c2 * y2 + s2 * r0;
    const double r = c2 * r0 - s2 * y2;
    // The scale below would divide by zero here. Returning early leaves c partly filled and its
    // extents unset, so a caller must not use it after false.
    if (w == r) return false;
    // Corners nearer the camera than the centre are enlarged: w = 10 gives 1.25 for r = 2 and 0.83
    // for r = -2.
    const double sigma = w / (w - r);
    c.q[n][0] = p * sigma;
    c.q[n][1] = q * sigma;
    depth[n] = r;
  }
  set_extents(c, depth);
  return true;
}

// Faces as two pairs of opposite edges (corner numbers 1..8): A1->A2, B1->B2, C1->C2, D1->D2.
static const int cube_faces[6][8] = {{1, 2, 3, 4, 1, 3, 2, 4}, {5, 6, 7, 8, 5, 7, 6, 8},
                                     {1, 5, 2, 6, 1, 2, 5, 6}, {3, 7, 4, 8, 3, 4, 7, 8},
                                     {1, 3, 5, 7, 1, 5, 3, 7}, {2, 4, 6, 8, 2, 6, 4, 8}};

bool inside_cube(const CubeOutline& cube, double du, double dv, double h) {
  if (std::sqrt(du * du + dv * dv) > 1.7320507764816284 * h) return false;
  // Signed distance of the pixel centre from the line n1->n2, over the squared edge length;
  // false for an edge of zero length.
  auto side = [&](int n1, int n2, double& s) {
    const double* a = cube.q[n1 - 1];
    const double* b = cube.q[n2 - 1];
    const double eu = b[0] - a[0], ev = b[1] - a[1];
    const double len2 = eu * eu + ev * ev;
    if (len2 == 0.0) return false;
    s = (eu * (dv - a[1]) - ev * (du - a[0])) / len2;
    return true;
  };
  // Opposite edges run in the same direction, so a point between them has signed distances of
  // opposite sign; negating one argument turns that into equal signs.
  auto between = [](double s1, double s2) { return s1 == 0.0 || std::signbit(s1) == std::signbit(s2); };
  bool mark = false;
  for (const int* f : cube_faces) {
    double s1, s2, t1, t2;
    if (!side(f[0], f[1], s1) || !side(f[2], f[3], s2)) continue;
    if (between(-s1, s2)) mark = true;
    if (!mark) continue;
    if (!side(f[4], f[5], t1) || !side(f[6], f[7], t2)) continue;
    // Both distances are negated here, so equal signs mean the pixel lies outside the second pair
    // of edges and the mark is withdrawn.
    if (between(-t1, -t2)) mark = false;
    if (mark) return true;
  }
  return mark;
}

}  // namespace orvane
