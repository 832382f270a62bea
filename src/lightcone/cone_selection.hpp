// Selection of the periodic images of a batch of objects that lie in a spherical shell around
// an observer and, unless the whole sky is taken, inside a rectangular pyramid around the cone
// axis. Arrays of three values per object are in Fortran layout (component fastest): component
// a of object i is element a + 3 i.
#pragma once

#include <cstdint>

namespace orvane {

// The factor that turns the angles of the cone, in degrees, into radians.
constexpr double cone_degree = 0.0174532925;
// A half-opening of this many degrees or more, across y or across z, takes the whole sky.
constexpr double full_sky_degrees = 44.0;

// rot maps box vectors to the cone frame (x' along the axis of polar angle theta and azimuth
// phi, radians); rot_inv is its transpose. rot[row][column].
void compute_rotation_matrix(double theta, double phi, double rot[3][3], double rot_inv[3][3]);

// The truncated pyramid (cone frame) that bounds the part of the shell inside the cone: the near
// face where the corner edges cross the inner sphere, the far face at dist_far; near face first,
// within a face (-y,-z), (+y,-z), (-y,+z), (+y,+z). Angles in radians.
void compute_minimum_polygon(double dist_near, double dist_far, double thetay, double thetaz,
                             double cone_corners[8][3]);

// The image numbers along x, y and z that can hold a part of the shell inside the cone (the
// whole shell for a full sky). Angles in radians.
void compute_replica(double thetay, double thetaz, double dist_near, double dist_far,
                     const double observer[3], double box_mpc, const double rot[3][3],
                     std::int32_t& irepxmin, std::int32_t& irepxmax, std::int32_t& irepymin,
                     std::int32_t& irepymax, std::int32_t& irepzmin, std::int32_t& irepzmax);

// Truncation towards zero for x >= 0, truncation minus one below (so -2.0 gives -3).
std::int32_t myint(double x);

// Everything the selection derives from the shell and the cone before it looks at an object:
// the same for every batch of one coarse step, so a caller may build it once.
struct ConeShell {
  double z_near = 0, z_far = 0, dist_near = 0, dist_far = 0;
  double box_mpc = 0, observer[3] = {0, 0, 0};
  bool full_sky = true;
  double tan_y = 0, tan_z = 0;
  double rot[3][3] = {}, rot_inv[3][3] = {};
  std::int32_t irep_min[3] = {0, 0, 0}, irep_max[3] = {-1, -1, -1};
};

// The flatness check, the rotation, both distances and the replica range (angles in degrees).
ConeShell cone_shell(double z_near, double z_far, double om0_in, double oml_in, double h100,
                     double box_mpc, const double observer[3], double thetay, double thetaz,
                     double theta_cone, double phi_cone);

// The images of npart_in objects in the shell, in visiting order (image z, y, x outermost,
// objects innermost); the outputs are written only unless just_count. Returns their number.
std::int32_t select_in_shell(const ConeShell& shell, bool just_count, const double* pos_in,
                             const double* vel_in, const double* extra_in, std::int32_t npart_in,
                             double* pos_out, double* vel_out, double* extra_out, double* z_out);

// The whole selection of one batch: cone_shell, then select_in_shell. The output arrays must
// hold the count that the call with just_count gives for the same input. The three carried
// values per object are for the galaxy light cone of the mock galaxies (halo mass, type, clump
// id); the particle cone carries zeros.
void perform_my_selection(bool just_count, double z_near, double z_far, double om0_in, double oml_in,
                          double h100, double box_mpc, const double observer[3], double thetay,
                          double thetaz, double theta_cone, double phi_cone, const double* pos_in,
                          const double* vel_in, const double* extra_in, std::int32_t npart_in,
                          double* pos_out, double* vel_out, double* extra_out, double* z_out,
                          std::int32_t& npart_sel, bool announce);

}  // namespace orvane
