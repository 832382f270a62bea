#include "movie/frame_camera.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// The four polynomial coefficients of projection p in τ, the constant one defaulting to the
// middle of the box.
static double centre_at(FixedArray<double, 4 * max_projections>& coef, int p, double tau) {
  if (coef(4 * p - 3) == 0.0) coef(4 * p - 3) = 0.5 * boxlen;
  return coef(4 * p - 3) + tau * (coef(4 * p - 2) + tau * (coef(4 * p - 1) + tau * coef(4 * p)));
}

FrameCamera frame_camera(int p) {
  FrameCamera cam;
  cam.letter = proj_axis.size() >= static_cast<std::size_t>(p) ? proj_axis[p - 1] : ' ';
  cam.axis = cam.letter == 'x' ? 1 : cam.letter == 'y' ? 2 : 3;
  cam.perspective = perspective_camera(p);
  const double tau = cosmo ? aexp : t;

  cam.xc = centre_at(xcentre_frame, p, tau);
  cam.yc = centre_at(ycentre_frame, p, tau);
  cam.zc = centre_at(zcentre_frame, p, tau);

  // One transverse extent given: the other follows the aspect of the image.
  const float w = static_cast<float>(nw_frame), h = static_cast<float>(nh_frame);
  if (deltax_frame(2 * p - 1) == 0.0 && deltay_frame(2 * p - 1) > 0.0)
    deltax_frame(2 * p - 1) = deltay_frame(2 * p - 1) * w / h;
  if (deltay_frame(2 * p - 1) == 0.0 && deltax_frame(2 * p - 1) > 0.0)
    deltay_frame(2 * p - 1) = deltax_frame(2 * p - 1) * h / w;
  cam.dx = deltax_frame(2 * p - 1) + deltax_frame(2 * p) / aexp;
  cam.dy = deltay_frame(2 * p - 1) + deltay_frame(2 * p) / aexp;
  cam.dz = deltaz_frame(2 * p - 1) + deltaz_frame(2 * p) / aexp;

  if (dist_camera(p) <= 0.0) dist_camera(p) = boxlen;
  const double span_end = cosmo ? aendmov : tendmov;
  if (tend_theta_camera(p) <= 0.0) tend_theta_camera(p) = span_end;
  if (tend_phi_camera(p) <= 0.0) tend_phi_camera(p) = span_end;
  const double span = cosmo ? aendmov - astartmov : tendmov - tstartmov;
  const double e_theta = std::min(tend_theta_camera(p), std::max(0.0, tau - tstart_theta_camera(p)));
  const double e_phi = std::min(tend_phi_camera(p), std::max(0.0, tau - tstart_phi_camera(p)));
  // Motion is spread over the span of the schedule; a schedule without a span (a cosmological
  // run timed by tendmov, say) has no motion rather than angles of 0/0.
  const double f_theta = span != 0.0 ? e_theta / span : 0.0;
  const double f_phi = span != 0.0 ? e_phi / span : 0.0;
  cam.theta = theta_camera(p) * rad_per_degree + f_theta * dtheta_camera(p) * rad_per_degree;
  cam.phi = phi_camera(p) * rad_per_degree + f_phi * dphi_camera(p) * rad_per_degree;
  cam.dist = dist_camera(p) + ddist_camera(p) * f_theta;
  if (focal_camera(p) <= 0.0 || focal_camera(p) > dist_camera(p)) focal_camera(p) = cam.dist;
  cam.focal = focal_camera(p);
  cam.alpha = std::atan(0.5 * cam.dx / cam.focal);
  cam.cos_t = std::cos(cam.theta);
  cam.sin_t = std::sin(cam.theta);
  cam.cos_p = std::cos(cam.phi);
  cam.sin_p = std::sin(cam.phi);

  // Frame box: horizontal, vertical and depth axes of the line of sight.
  const double c[3] = {cam.xc, cam.yc, cam.zc}, e[3] = {cam.dx, cam.dy, cam.dz};
  static const int axes[3][3] = {{1, 2, 0}, {0, 2, 1}, {0, 1, 2}};
  const int* a = axes[cam.axis - 1];
  cam.uc = c[a[0]];
  cam.vc = c[a[1]];
  cam.wc = c[a[2]];
  cam.umin = cam.uc - 0.5 * e[a[0]];
  cam.umax = cam.uc + 0.5 * e[a[0]];
  cam.vmin = cam.vc - 0.5 * e[a[1]];
  cam.vmax = cam.vc + 0.5 * e[a[1]];
  cam.wmin = cam.wc - 0.5 * e[a[2]];
  cam.wmax = cam.wc + 0.5 * e[a[2]];
  cam.du = e[a[0]] / nw_frame;
  cam.dv = e[a[1]] / nh_frame;
  return cam;
}

std::string frame_log_line(const FrameCamera& cam, const std::string& nchar) {
  std::string line = " Writing frame " + nchar + " los=" + std::string(1, cam.letter) +
                     " theta=" + fmt_f(cam.theta * degree_per_rad, 6, 1) +
                     " phi=" + fmt_f(cam.phi * degree_per_rad, 6, 1);
  if (cam.perspective)
    line += " d=" + fmt_f(cam.dist, 8, 2) + " fov=" + fmt_f(cam.alpha * degree_per_rad, 6, 1);
  return line;
}

}  // namespace orvane
