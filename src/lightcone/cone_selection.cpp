/*
 * Finds which periodic images of a batch of objects fall into a light cone shell and returns them
 * in the cone frame. cone_shell does the work that depends only on the shell: distances, rotation
 * and the range of box images to visit. select_in_shell then walks those images, passes over the
 * ones too near or too far as a whole, and tests the objects of the rest one by one. It is meant
 * to be run twice on the same input, first to count and then to fill arrays of that size.
 */
#include "lightcone/cone_selection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lightcone/cone_distance.hpp"

namespace orvane {

// The rows are the cone axes in box components and are orthonormal, so the transpose undoes the
// rotation. With both angles zero the matrix is the identity and the cone axis is the box x axis.
void compute_rotation_matrix(double theta, double phi, double rot[3][3], double rot_inv[3][3]) {
  const double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
  const double r[3][3] = {{cp * ct, sp * ct, -st}, {-sp, cp, 0.0}, {cp * st, sp * st, ct}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      rot[i][j] = r[i][j];
      rot_inv[j][i] = r[i][j];
    }
}

void compute_minimum_polygon(double dist_near, double dist_far, double thetay, double thetaz,
                             double cone_corners[8][3]) {
  const double ty = std::tan(thetay), tz = std::tan(thetaz);
  // A corner edge point at depth x lies x sqrt(1 + ty^2 + tz^2) from the observer, so the near
  // face sits at the smallest depth the shell reaches inside the cone. For dist_near = 100 and
  // both tangents 0.5 that is about 81.6. The far face takes the full dist_far, which is reached
  // on the axis.
  const double faces[2] = {dist_near / std::sqrt(1.0 + ty * ty + tz * tz), dist_far};
  for (int f = 0; f < 2; ++f)
    for (int c = 0; c < 4; ++c) {
      double* corner = cone_corners[4 * f + c];
      const double x = faces[f];
      corner[0] = x;
      corner[1] = (c % 2 == 0 ? -x : x) * ty;
      corner[2] = (c < 2 ? -x : x) * tz;
    }
}

// Gives the number of the box that holds x, so -0.3 gives -1 and not 0. The extra box at negative
// whole numbers only widens a range, since objects are still tested singly.
std::int32_t myint(double x) {
  const auto truncated = static_cast<std::int32_t>(x);
  return x >= 0.0 ? truncated : truncated - 1;
}

void compute_replica(double thetay, double thetaz, double dist_near, double dist_far,
                     const double observer[3], double box_mpc, const double rot[3][3],
                     std::int32_t& irepxmin, std::int32_t& irepxmax, std::int32_t& irepymin,
                     std::int32_t& irepymax, std::int32_t& irepzmin, std::int32_t& irepzmax) {
  std::int32_t* lo[3] = {&irepxmin, &irepymin, &irepzmin};
  std::int32_t* hi[3] = {&irepxmax, &irepymax, &irepzmax};
  const double full_sky = full_sky_degrees * cone_degree;
  // The tangents grow without bound towards 90 degrees, so wide cones skip the pyramid and take
  // the cube around the far sphere. With observer 50, box 100 and dist_far 120 the limits -0.7 and
  // 1.7 give images -1 to 1. Image 0 is the box from 0 to box_mpc, so object positions are
  // expected to lie there.
  if (thetay >= full_sky || thetaz >= full_sky) {
    for (int a = 0; a < 3; ++a) {
      *lo[a] = myint((observer[a] - dist_far) / box_mpc);
      *hi[a] = myint((observer[a] + dist_far) / box_mpc);
    }
    return;
  }
  double corners[8][3];
  compute_minimum_polygon(dist_near, dist_far, thetay, thetaz, corners);
  // rot_inv = transpose of rot: box coordinate a of a corner is sum over b of rot[b][a] c_b.
  for (int a = 0; a < 3; ++a) {
    // A box coordinate is linear in the cone coordinates, so its extremes over the convex pyramid
    // are reached at corners, and eight values are enough.
    double m = 0.0, big = 0.0;
    for (int k = 0; k < 8; ++k) {
      const double v = rot[0][a] * corners[k][0] + rot[1][a] * corners[k][1] + rot[2][a] * corners[k][2];
      m = k == 0 ? v : std::min(m, v);
      big = k == 0 ? v : std::max(big, v);
    }
    *lo[a] = myint((m + observer[a]) / box_mpc);
    *hi[a] = myint((big + observer[a]) / box_mpc);
  }
}

ConeShell cone_shell(double z_near, double z_far, double om0_in, double oml_in, double h100,
                     double box_mpc, const double observer[3], double thetay, double thetaz,
                     double theta_cone, double phi_cone) {
  ConeShell s;
  double om0 = 0, oml = 0, omk = 0, c_over_h0 = 0;
  init_cosmo_cone(om0_in, oml_in, h100, om0, oml, omk, c_over_h0);
  compute_rotation_matrix(theta_cone * cone_degree, phi_cone * cone_degree, s.rot, s.rot_inv);
  s.z_near = z_near;
  s.z_far = z_far;
  // Both distances must be set before compute_replica, which sizes the image range from them.
  s.dist_near = coord_distance(z_near, om0, oml, omk, c_over_h0);
  s.dist_far = coord_distance(z_far, om0, oml, omk, c_over_h0);
  s.box_mpc = box_mpc;
  for (int a = 0; a < 3; ++a) s.observer[a] = observer[a];
  s.full_sky = thetay >= full_sky_degrees || thetaz >= full_sky_degrees;
  s.tan_y = std::tan(thetay * cone_degree);
  s.tan_z = std::tan(thetaz * cone_degree);
  compute_replica(thetay * cone_degree, thetaz * cone_degree, s.dist_near, s.dist_far, observer,
                  box_mpc, s.rot, s.irep_min[0], s.irep_max[0], s.irep_min[1], s.irep_max[1],
                  s.irep_min[2], s.irep_max[2]);
  return s;
}

std::int32_t select_in_shell(const ConeShell& shell, bool just_count, const double* pos_in,
                             const double* vel_in, const double* extra_in, std::int32_t npart_in,
                             double* pos_out, double* vel_out, double* extra_out, double* z_out) {
  if (npart_in <= 0) return 0;
  // A default ConeShell has its last image below its first and so selects nothing.
  for (int a = 0; a < 3; ++a)
    if (shell.irep_max[a] < shell.irep_min[a]) return 0;
  const double(&rot)[3][3] = shell.rot;
  const double box = shell.box_mpc, dn = shell.dist_near, df = shell.dist_far;
  const double* o = shell.observer;
  // The sphere around the batch: an image of the batch whose sphere lies wholly inside the
  // inner distance or beyond the outer one holds no entry and is passed over. The margin is
  // far above the rounding of the distances, so that nothing the test below keeps is missed.
  double centre[3] = {0, 0, 0}, radius = 0;
  for (std::int32_t n = 0; n < npart_in; ++n)
    for (int a = 0; a < 3; ++a) centre[a] += pos_in[3 * n + a] / npart_in;
  for (std::int32_t n = 0; n < npart_in; ++n) {
    double r2 = 0;
    for (int a = 0; a < 3; ++a) r2 += (pos_in[3 * n + a] - centre[a]) * (pos_in[3 * n + a] - centre[a]);
    radius = std::max(radius, std::sqrt(r2));
  }
  radius += 1e-9 * (df + radius) + 1e-9;
  std::int32_t nsel = 0;
  for (std::int32_t k = shell.irep_min[2]; k <= shell.irep_max[2]; ++k)
    for (std::int32_t j = shell.irep_min[1]; j <= shell.irep_max[1]; ++j)
      for (std::int32_t i = shell.irep_min[0]; i <= shell.irep_max[0]; ++i) {
        const double shift[3] = {box * i, box * j, box * k};
        double dc2 = 0;
        for (int a = 0; a < 3; ++a) dc2 += (centre[a] + shift[a] - o[a]) * (centre[a] + shift[a] - o[a]);
        const double dc = std::sqrt(dc2);
        // The comparisons mirror the object test below, strict and non-strict sides included. With
        // dn = 100, dc = 50 and radius 20, no object of the image is farther than about 70, so the
        // image is skipped.
        if (dc + radius <= dn || dc - radius > df) continue;
        for (std::int32_t n = 0; n < npart_in; ++n) {
          const double* p = pos_in + 3 * n;
          const double r[3] = {p[0] + shift[0] - o[0], p[1] + shift[1] - o[1], p[2] + shift[2] - o[2]};
          double c[3];
          for (int a = 0; a < 3; ++a) c[a] = rot[a][0] * r[0] + rot[a][1] * r[1] + rot[a][2] * r[2];
          const double d = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
          // The inner distance is excluded and the outer one included, so an object exactly on the
          // boundary of two adjoining shells is taken once. Passing this test also implies dn <
          // df, which keeps the division for the redshift away from zero.
          if (!(d > dn && d <= df)) continue;
          // The bound on c[0] must come first: it prevents a division by zero and rejects objects
          // behind the observer, whose ratios would otherwise match the mirrored cone.
          if (!shell.full_sky && !(c[0] > 1e-5 && std::fabs(c[1] / c[0]) <= shell.tan_y &&
                                   std::fabs(c[2] / c[0]) <= shell.tan_z))
            continue;
          // A counting call never touches the velocities, the carried values or the outputs, so
          // those pointers may be null.
          if (!just_count) {
            const double* v = vel_in + 3 * n;
            for (int a = 0; a < 3; ++a) {
              pos_out[3 * nsel + a] = c[a];
              // Velocities are only rotated; the image shift and the observer's place do not
              // affect them.
              vel_out[3 * nsel + a] = rot[a][0] * v[0] + rot[a][1] * v[1] + rot[a][2] * v[2];
              extra_out[3 * nsel + a] = extra_in[3 * n + a];
            }
            // Linear interpolation in distance, not an inversion of the distance relation: a
            // quarter of the way from z_near = 0.02 to z_far = 0.04 gives 0.025.
            z_out[nsel] = ((d - dn) * shell.z_far + (df - d) * shell.z_near) / (df - dn);
          }
          ++nsel;
        }
      }
  return nsel;
}

void perform_my_selection(bool just_count, double z_near, double z_far, double om0_in, double oml_in,
                          double h100, double box_mpc, const double observer[3], double thetay,
                          double thetaz, double theta_cone, double phi_cone, const double* pos_in,
                          const double* vel_in, const double* extra_in, std::int32_t npart_in,
                          double* pos_out, double* vel_out, double* extra_out, double* z_out,
                          std::int32_t& npart_sel, bool announce) {
  if (announce) std::printf("Entering perform_my_selection\n");
  // The shell is rebuilt on every call, integrals included; a caller with many batches of one
  // shell can keep a ConeShell and call select_in_shell directly.
  const ConeShell shell = cone_shell(z_near, z_far, om0_in, oml_in, h100, box_mpc, observer, thetay,
                                     thetaz, theta_cone, phi_cone);
  npart_sel = select_in_shell(shell, just_count, pos_in, vel_in, extra_in, npart_in, pos_out,
                              vel_out, extra_out, z_out);
  if (announce) std::printf("End of perform_my_selection\n");
}

}  // namespace orvane
