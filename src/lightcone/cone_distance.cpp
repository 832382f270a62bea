/*
 * Turns redshifts into comoving distances by numerical integration. A caller runs init_cosmo_cone
 * first and hands its results to coord_distance, which integrates funceo up to the present and
 * scales by the Hubble distance. Nothing is kept between calls.
 */
#include "lightcone/cone_distance.hpp"

#include <cmath>
#include <cstdio>

#include "support/clean_stop.hpp"

namespace orvane {

void init_cosmo_cone(double om0_in, double oml_in, double h100, double& om0_cone, double& oml_cone,
                     double& omk_cone, double& c_over_h0) {
  om0_cone = om0_in;
  oml_cone = oml_in;
  omk_cone = 1.0 - (om0_in + oml_in);
  if (std::fabs(omk_cone) > 1e-6) {
    std::printf("ERROR in propagate_photons, init_cosmo.\n");
    std::printf("This routine works only for flat universes, omega0+Lambda=1.\n");
    clean_stop();
  }
  c_over_h0 = 2997.9246 / h100;
}

// With t = 2 sqrt(a) the factor 1/sqrt(a) of the distance integral is absorbed into dt, so the
// integrand stays finite at a = 0 when om0 > 0.
double funceo(double t, double om0, double oml, double omk) {
  const double u = 0.25 * t * t;
  return 1.0 / std::sqrt(om0 + omk * u + oml * u * u * u);
}

void intgfunceo(double t1, double t2, double eps, double& value, double& error, double om0, double oml,
                double omk) {
  constexpr int passes = 22;
  // Romberg table: rows 0..22; row k+1 uses columns 0..k+2.
  double table[passes + 1][passes + 2] = {};
  const double h = 0.5 * (t2 - t1), m = 0.5 * (t1 + t2);
  // Trapezoid rule in s with step 1: the weight 1 - s^2 is zero at both ends, so only the midpoint
  // counts.
  table[0][0] = 1.5 * h * funceo(m, om0, oml, omk);
  // The plain midpoint value enters the first extrapolation of row 1.
  table[0][1] = 2.0 * h * funceo(m, om0, oml, omk);
  long points = 1;
  // Each pass halves the step and adds only the new odd nodes, in pairs around m: s = 0.5, then
  // 0.25 and 0.75.
  for (int k = 0; k < passes; ++k, points *= 2) {
    const double step = std::ldexp(1.0, -(k + 1));
    double sum = 0.0;
    for (long j = 0; j < points; ++j) {
      const double s = static_cast<double>(2 * j + 1) * step;
      const double x = 0.5 * s * (3.0 - s * s);
      sum += (1.0 - s * s) * (funceo(m - h * x, om0, oml, omk) + funceo(m + h * x, om0, oml, omk));
    }
    double* row = table[k + 1];
    const double* prev = table[k];
    row[0] = 0.5 * prev[0] + 1.5 * h * step * sum;
    double four_c = 1.0;
    for (int c = 1; c <= k + 2; ++c) {
      four_c *= 4.0;
      row[c] = row[c - 1] + (row[c - 1] - prev[c - 1]) / (four_c - 1.0);
    }
    error = std::fabs(row[k + 2] - row[k + 1]);
    value = row[k + 2];
    if (k >= 6 && error <= eps * std::fabs(value)) return;
  }
  std::printf("IntgfuncEo did not converge: too many iterations\n");
}

double coord_distance(double z, double om0, double oml, double omk, double c_over_h0) {
  double integral = 0.0, error = 0.0;
  // Redshift 0 gives equal limits and a distance of 0; z = 3 starts at t = 1.
  intgfunceo(2.0 / std::sqrt(1.0 + std::fabs(z)), 2.0, 1e-12, integral, error, om0, oml, omk);
  const double d = c_over_h0 * integral;
  return z >= 0.0 ? d : -d;
}

}  // namespace orvane
