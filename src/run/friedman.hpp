// Background cosmology: the Friedmann tables that map the simulation time to the expansion
// factor, and the linear growth factor D1(a) with its logarithmic rate f(a).
//
// Times are in units of 1/H0 and the expansion factor is 1 today. The simulation time of a
// cosmological run is the conformal time tau, dtau = dt/a^2, 0 today and negative before.
#pragma once

#include <cstdint>

#include "support/farray.hpp"

namespace orvane {

// da/dtau = sqrt(a^3 (omega_m + omega_k a + omega_l a^3)).
double dadtau(double axp_tau, double O_mat_0, double O_vac_0, double O_k_0);

// da/dt = sqrt((omega_m + omega_k a + omega_l a^3) / a).
double dadt(double axp_t, double O_mat_0, double O_vac_0, double O_k_0);

// Integrates the Friedmann equation backward from today down to the expansion factor axp_min
// with steps of d(ln a) close to alpha, and fills the tables (entries 0..ntable, sample 0 today,
// sample ntable just below axp_min) of expansion factor, expansion rate (da/dtau)/a, conformal
// time and proper time. Stops the run when the three density parameters do not sum to 1.
void friedman(double O_mat_0, double O_vac_0, double O_k_0, double alpha, double axp_min,
              FArray<double, 1>& axp_out, FArray<double, 1>& hexp_out, FArray<double, 1>& tau_out,
              FArray<double, 1>& t_out, std::int32_t ntable);

// Lookup in a Friedmann table keyed by `key` (decreasing with the index, entries 0..ntable): the
// upper index i of the pair of samples (i-1, i) used for the value v; i = 1 when v >= key(1).
std::int32_t frw_index(const FArray<double, 1>& key, double v, std::int32_t ntable);

// The table q interpolated linearly in the key between samples i-1 and i, at the value v
// (extrapolated from the end samples outside the table).
double frw_interpolate(const FArray<double, 1>& q, const FArray<double, 1>& key, double v,
                       std::int32_t i);

// Romberg integral of f from a to b with relative tolerance tol (at most 16 refinements).
double rombint(double (*f)(double), double a, double b, double tol);

// Integrand of the growing mode: y(a)^(-3/2), y(a) = 1 + omega_m (1/a - 1) + omega_l (a^2 - 1).
double fy(double a);

// Linear growing mode D1(a), normalised to D1 = 0.4 a in a matter-only universe; stops the run at
// a <= 0 or where y(a) < 0. Uses the shared omega_m and omega_l.
double d1a(double a);

// Logarithmic growth rate f = dln D1 / dln a.
double fpeebl(double a);

}  // namespace orvane
