/*
 * Decides where refinement is allowed, by a region given per level and by a resolution limit that
 * depends on the expansion factor. geometry_refine only removes marks outside the region and never
 * adds any.
 */
#include "amr/refine_region.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"

namespace orvane {

double box_scale() { return boxlen / static_cast<double>(coarse_imax - coarse_imin + 1); }

bool in_refine_region(double px, double py, double pz, int ilevel) {
  double ux = std::fabs(px - x_refine(ilevel));
  double uy = std::fabs(py - y_refine(ilevel));
  double uz = std::fabs(pz - z_refine(ilevel));
  if (cosmo) {
    // Periodic distance in a box of length 1.
    if (ux > 0.5) ux = 1.0 - ux;
    if (uy > 0.5) uy = 1.0 - uy;
    if (uz > 0.5) uz = 1.0 - uz;
  }
  const double r = r_refine(ilevel);
  // r is a full width: for r = 0.2 an offset of 0.1 gives qx = 1, which the strict test below
  // leaves outside.
  const double qx = 2.0 * ux / r;
  const double qy = 2.0 * uy / (r * a_refine(ilevel));
  const double qz = 2.0 * uz / (r * b_refine(ilevel));
  const double e = exp_refine(ilevel);
  double q;
  // An exponent of 2 gives an ellipsoid; from 10 upwards the region is treated as a box.
  if (e >= 10.0)
    q = std::max(std::max(qx, qz), qy);
  else
    q = std::pow((std::pow(qy, e) + std::pow(qx, e)) + std::pow(qz, e), 1.0 / e);
  return q < 1.0;
}

void geometry_refine(const BatchPositions& x, BatchVector<std::int32_t>& mark, int ncell,
                     int ilevel) {
  // A radius of -1 or less switches the region off and leaves all marks as they are.
  if (r_refine(ilevel) <= -1.0 || ncell < 1) return;
  for (int i = 1; i <= ncell; ++i)
    if (!in_refine_region(x(i, 1), x(i, 2), x(i, 3), ilevel)) mark(i) = 0;
}

bool resolution_capped(int ilevel) {
  if (!(cosmo && cooling) || ilevel <= ic_levelmax + nlevel_collapse) return false;
  const double s = box_scale();
  const double dx_loc = std::ldexp(1.0, -ilevel) * s;
  const double dx_min = std::ldexp(1.0, -nlevelmax) * s;
  // The factor is a single-precision constant: 0.8 itself just fails the test.
  const double factor = static_cast<double>(0.8f);
  // At level nlevelmax - 1 this caps refinement until aexp passes about 0.8, one level lower until
  // about 0.4.
  return !(2.0 * dx_min * (factor / aexp) <= dx_loc);
}

}  // namespace orvane
