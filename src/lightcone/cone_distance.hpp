// Comoving distances of a flat Friedmann model with matter and a cosmological constant, for the
// shells of the light cone: the flatness check, the integrand in t = 2 sqrt(a), its Romberg
// integral and the signed distance of a redshift (Mpc when h100 = H0 / (100 km/s/Mpc)).
#pragma once

namespace orvane {

// Copies the two density parameters, sets the curvature term 1 - (om0 + oml) and the Hubble
// distance 2997.9246 / h100 (Mpc). A model with |curvature| > 1e-6 stops the run with two lines.
void init_cosmo_cone(double om0_in, double oml_in, double h100, double& om0_cone, double& oml_cone,
                     double& omk_cone, double& c_over_h0);

// 1 / sqrt(om0 + omk u + oml u^3) with u = (t/2)^2 = a.
double funceo(double t, double om0, double oml, double omk);

// Romberg integral of funceo from t1 to t2 after the change of variable t = m + h s (3 - s^2)/2,
// which makes the integrand vanish at both ends. Stops at relative tolerance `eps` (tested from
// the seventh pass on); after 22 passes it prints one line and returns the last estimate.
// `error` is the difference of the last two extrapolations.
void intgfunceo(double t1, double t2, double eps, double& value, double& error, double om0, double oml,
                double omk);

// The comoving distance of redshift z (relative tolerance 1e-12), negative for z < 0.
double coord_distance(double z, double om0, double oml, double omk, double c_over_h0);

}  // namespace orvane
