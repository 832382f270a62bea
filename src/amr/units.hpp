// Code units of this build's problem set-up and the physical constants they use.
#pragma once

namespace orvane {

// Physical constants (cgs).
constexpr double M_sun = 1.9891e33;          // g
constexpr double kpc2cm = 3.0856776e21;      // cm
constexpr double Mpc2cm = 3.0856776e24;      // cm
constexpr double rhoc = 1.88e-29;            // critical density / (h0/100)^2, g cm^-3
constexpr double factG_in_cgs = 6.67408e-8;  // cm^3 g^-1 s^-2
constexpr double mH = 1.660539e-24;          // g
constexpr double kB = 1.380649e-16;          // erg K^-1

// Factors from code units to cgs for length, time, density, velocity, hydrogen number density
// and T/mu. Without cosmology: 1 kpc, 10^9 solar masses per kpc^3 and G = 1; with cosmology
// they follow the expansion factor and the cosmological parameters.
void units(double& scale_l, double& scale_t, double& scale_d, double& scale_v, double& scale_nH,
           double& scale_T2);

}  // namespace orvane
