/*
 * Evaluates the closed-form gravity models cell by cell. The model number picks the formula and
 * the parameter array gives its constants; the disc models first convert these from physical to
 * code units through code_scales. The disc density is the source of the disc field, so both need
 * the same three parameters to describe one disc.
 */
#include "poisson/gravity_fields.hpp"

#include <cmath>

#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane {

namespace {

// Conversions of the disc parameters: cm s^-2 per kpc Myr^-2, s^-2 per Myr^-2, cm per pc, and
// the two densities (g cm^-3) of Myr^-2 and of kpc Myr^-2 per pc divided by 4 pi G.
constexpr double kpc_per_myr2 = 3.0984365970346953e-6;
constexpr double per_myr2 = 1.00413490930961e-27;
constexpr double pc2cm = 3.0856776e18;
constexpr double rho_of_per_myr2 = 1.1972663987423695e-21;
// 1000 times the value above, the number of parsecs in a kiloparsec.
constexpr double rho_of_kpc_per_myr2_per_pc = 1.1972663987423696e-18;

struct Scales {
  double l, t, d;
};
// Keeps only the length, time and density factors (cgs per code unit) of the six that units fills
// in.
Scales code_scales() {
  double l, t, d, v, nh, t2;
  units(l, t, d, v, nh, t2);
  return {l, t, d};
}

}  // namespace

void gravana(const BatchPositions& x, BatchPositions& f, double /*dx*/, int n) {
  const auto& p = gravity_force_ana_params;
  switch (gravity_force_ana_type) {
    case 1:
      for (int d = 1; d <= 3; ++d)
        for (int i = 1; i <= n; ++i) f(i, d) = p(d);
      break;
    case 2: {
      const double mass = p(1), eps2 = p(2) * p(2);
      for (int i = 1; i <= n; ++i) {
        const double rx = x(i, 1) - p(3), ry = x(i, 2) - p(4), rz = x(i, 3) - p(5);
        // A nonzero p(2) keeps r2 above zero at the mass itself. With mass 1, p(2) = 4 and a cell
        // 3 away along x, r2 = 25, g = -1/125 and the pull is -0.024.
        const double r2 = rx * rx + ry * ry + rz * rz + eps2;
        const double g = -mass / (r2 * std::sqrt(r2));
        f(i, 1) = g * rx;
        f(i, 2) = g * ry;
        f(i, 3) = g * rz;
      }
      break;
    }
    case 3: {
      const Scales s = code_scales();
      // An acceleration converts with t^2 / l, but the second parameter is an acceleration per
      // length and needs t^2 alone.
      const double a1 = p(1) * kpc_per_myr2 * s.t * s.t / s.l;
      const double a2 = p(2) * per_myr2 * s.t * s.t;
      const double z0 = p(3) * pc2cm / s.l;
      for (int i = 1; i <= n; ++i) {
        const double z = x(i, 3) - 0.5 * boxlen;
        f(i, 1) = 0.0;
        f(i, 2) = 0.0;
        // The first term grows linearly near the mid-plane and levels off at a1 far from it; at z
        // = z0 it is a1 / sqrt(2).
        f(i, 3) = -a1 * z / std::sqrt(z * z + z0 * z0) - a2 * z;
      }
      break;
    }
    default:
      for (int d = 1; d <= 3; ++d)
        for (int i = 1; i <= n; ++i) f(i, d) = 0.0;
  }
}

void rho_ana(const BatchPositions& x, BatchVector<double>& dens, double /*dx*/, int n) {
  const auto& q = gravity_rho_ana_params;
  switch (gravity_rho_ana_type) {
    case 2: {
      // The profile's own value at radius q(1), so the density is flat inside that radius: q(1) =
      // 0.1 gives 1 / (0.1 * 1.21), about 8.26.
      const double cap = 1.0 / (q(1) * (1.0 + q(1)) * (1.0 + q(1)));
      for (int i = 1; i <= n; ++i) {
        const double rx = x(i, 1) - q(2), ry = x(i, 2) - q(3), rz = x(i, 3) - q(4);
        const double r = std::sqrt(rx * rx + ry * ry + rz * rz);
        // At r = 0 the profile is infinite and the cap holds.
        dens(i) = r > 0.0 ? std::fmin(cap, 1.0 / (r * (1.0 + r) * (1.0 + r))) : cap;
      }
      break;
    }
    case 3: {
      const Scales s = code_scales();
      // The field's slope at the mid-plane, a1 / z0, over 4 pi G; away from it the slope falls as
      // w^(-3/2), as in the loop.
      const double rho0 = q(1) / q(3) * rho_of_kpc_per_myr2_per_pc / s.d;
      const double rhob = q(2) * rho_of_per_myr2 / s.d;
      const double z0 = q(3) * pc2cm / s.l;
      for (int i = 1; i <= n; ++i) {
        const double zr = (x(i, 3) - 0.5 * boxlen) / z0;
        const double w = 1.0 + zr * zr;
        dens(i) = rho0 / (w * std::sqrt(w)) + rhob;
      }
      break;
    }
    default:
      for (int i = 1; i <= n; ++i) dens(i) = 0.0;
  }
}

void phi_ana(const BatchVector<double>& rr, BatchVector<double>& pp, int n) {
  const double mass = multipole(1);
  // With mass present, rr(i) must be above zero for a finite result.
  for (int i = 1; i <= n; ++i) pp(i) = mass == 0.0 ? 0.0 : -mass / rr(i);
}

}  // namespace orvane
