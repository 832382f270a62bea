// Stellar masses of haloes for the mock galaxies of the merger trees: a five-parameter
// stellar-mass/halo-mass relation with redshift evolution and a uniform scatter of +-xi dex,
// drawn from a generator of its own, seeded once per process from the clock (so mock galaxies
// differ between runs).
#pragma once

#include <cstdint>

namespace orvane {

// The relation's parameters at the current expansion factor and the code mass unit in solar
// masses; seeds the generator on the first call.
void calc_stellar_mass_params(double& smhm_alpha, double& smhm_gamma, double& smhm_delta,
                              double& smhm_log_eps, double& smhm_log_m1, double& smhm_scatter,
                              double& mass_unit_msun);

// The stellar mass in solar masses of a halo of mass m (code units, positive); draws two
// numbers.
double stellar_mass(double m, double smhm_alpha, double smhm_gamma, double smhm_delta,
                    double smhm_log_eps, double smhm_log_m1, double smhm_scatter,
                    double mass_unit_msun);

// Seeds the generator with the two integers, as the first parameter call does with the clock.
void seed_stellar_mass(std::int64_t seed1, std::int64_t seed2);

}  // namespace orvane
