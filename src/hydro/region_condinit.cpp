// The analytic recipes that every problem set-up can call: the region recipe lays square and
// point regions over a floor state; the gas-layer recipe puts an isothermal layer about the
// mid-plane. Both give primitive states (density, velocities, pressure).
#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace orvane {

// Regions are laid in index order, so order matters: a square region replaces whatever earlier
// regions left in its cells, while a point region adds to it.
void region_condinit(const CellPositions& x, CellStates& q, double dx, int nn) {
  for (int i = 1; i <= nn; ++i) {
    q(i, 1) = smallr;
    q(i, 2) = q(i, 3) = q(i, 4) = 0.0;
    // This pressure makes the floor state's sound speed, sqrt(gamma * p / rho), equal to smallc.
    q(i, 5) = smallr * smallc * smallc / gamma;
  }
  if (nn < 1) return;
  const double vol = dx * dx * dx;
  for (int k = 1; k <= nregion; ++k) {
    if (same_text(region_type(k), "square")) {
      const double e = exp_region(k);
      for (int i = 1; i <= nn; ++i) {
        // Distance in half widths: with centre 0.5 and width 0.5, x = 0.7 gives 0.2 * 4 = 0.8,
        // inside the limit of 1.
        const double xn = std::fabs(x(i, 1) - x_center(k)) * (2.0 / length_x(k));
        const double yn = std::fabs(x(i, 2) - y_center(k)) * (2.0 / length_y(k));
        const double zn = std::fabs(x(i, 3) - z_center(k)) * (2.0 / length_z(k));
        // Exponent 2 gives an ellipsoid, and from 10 up the shape is treated as a box. For (0.8,
        // 0.8, 0), exponent 2 gives r = 1.13, outside, but 10 gives 0.8, inside.
        const double r = e >= 10.0 ? std::max(std::max(xn, yn), zn)
                                   : std::pow(std::pow(xn, e) + std::pow(yn, e) + std::pow(zn, e), 1.0 / e);
        if (r < 1.0) {
          q(i, 1) = d_region(k);
          q(i, 2) = u_region(k);
          q(i, 3) = v_region(k);
          q(i, 4) = w_region(k);
          q(i, 5) = p_region(k);
        }
      }
    } else if (same_text(region_type(k), "point")) {
      for (int i = 1; i <= nn; ++i) {
        // Linear weight that reaches 0 one cell away: a centre 0.25 dx from one cell centre gives
        // that cell 0.75 and the next 0.25, so the shares add up to 1.
        const double wx = std::max(0.0, 1.0 - std::fabs(x(i, 1) - x_center(k)) / dx);
        const double wy = std::max(0.0, 1.0 - std::fabs(x(i, 2) - y_center(k)) / dx);
        const double wz = std::max(0.0, 1.0 - std::fabs(x(i, 3) - z_center(k)) / dx);
        const double w = wx * wy * wz;
        q(i, 1) += w * d_region(k) / vol;
        q(i, 2) += w * u_region(k);
        q(i, 3) += w * v_region(k);
        q(i, 4) += w * w_region(k);
        q(i, 5) += w * p_region(k) / vol;
      }
    }
  }
}

// The region recipe must run first, since it resets all five variables; the layer then replaces
// density and pressure and keeps the region velocities.
void ana_disk_potential_condinit(const CellPositions& x, CellStates& q, double dx, int nn) {
  region_condinit(x, q, dx, nn);
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  constexpr double height = 150.0, rho0 = 0.66;
  constexpr double kT_over_mH = 665157036359.8809;  // kB * 8000 K / mH, cm^2 s^-2
  for (int i = 1; i <= nn; ++i) {
    const double z = x(i, 3) - 0.5 * boxlen;
    q(i, 1) = rho0 * std::exp(-z * z / (2.0 * height * height));
    // Dividing by scale_v squared turns cm^2 s^-2 into code units.
    q(i, 5) = q(i, 1) * kT_over_mH / (mu_gas * scale_v * scale_v);
  }
}

// Needs gamma other than 1. With d = 2, vx = 3, p = 1 and gamma = 1.4, the energy is 9 + 2.5 =
// 11.5.
void primitive_to_conservative(const CellStates& q, CellStates& u, int nn) {
  for (int i = 1; i <= nn; ++i) {
    const double d = q(i, 1), vx = q(i, 2), vy = q(i, 3), vz = q(i, 4);
    u(i, 1) = d;
    u(i, 2) = d * vx;
    u(i, 3) = d * vy;
    u(i, 4) = d * vz;
    u(i, 5) = 0.5 * d * (vx * vx + vy * vy + vz * vz) + q(i, 5) / (gamma - 1.0);
  }
}

}  // namespace orvane
