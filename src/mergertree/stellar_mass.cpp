/*
 * Computes the stellar mass that goes with a halo mass, with a random offset on its logarithm.
 * calc_stellar_mass_params evaluates the relation at the current aexp, and the caller passes its
 * results on to stellar_mass. The two share one generator and its seeded flag, so the parameter
 * call or an explicit seeding has to come before the first stellar mass.
 */
#include "mergertree/stellar_mass.hpp"

#include <chrono>
#include <cmath>
#include <random>

#include "amr/amr_commons.hpp"
#include "amr/units.hpp"

namespace orvane {

// Unseeded, the engine holds its fixed default state, and every process would draw the same
// sequence.
static std::mt19937_64 stellar_generator;
static bool stellar_seeded = false;

// Setting the flag makes seeds given before the first parameter call survive it.
void seed_stellar_mass(std::int64_t seed1, std::int64_t seed2) {
  std::seed_seq seq{static_cast<std::uint32_t>(seed1), static_cast<std::uint32_t>(seed1 >> 32),
                    static_cast<std::uint32_t>(seed2), static_cast<std::uint32_t>(seed2 >> 32)};
  stellar_generator.seed(seq);
  stellar_seeded = true;
}

// Uniform on [0, 1): the top 53 bits of one draw.
static double stellar_uniform() {
  return static_cast<double>(stellar_generator() >> 11) * 0x1.0p-53;
}

void calc_stellar_mass_params(double& smhm_alpha, double& smhm_gamma, double& smhm_delta,
                              double& smhm_log_eps, double& smhm_log_m1, double& smhm_scatter,
                              double& mass_unit_msun) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  mass_unit_msun = scale_d * scale_l * scale_l * scale_l / M_sun;

  // The coefficients are the single-precision values of the relation's published decimals.
  const double a = aexp;
  // nu damps the evolution terms as a grows. At a = 1 both a - 1 and z vanish, leaving the leading
  // constants, such as -1.412 for alpha.
  const double nu = std::exp(-4.0 * a * a);
  const double z = 1.0 / a - 1.0;
  smhm_alpha = -1.4119999408721924 + 0.7310000061988831 * (a - 1.0) * nu;
  smhm_log_m1 =
      11.513999938964844 + (-1.7929999828338623 * (a - 1.0) - 0.25099998712539673 * z) * nu;
  smhm_log_eps = -1.7769999504089355 - 0.006000000052154064 * (a - 1.0) * nu -
                 0.11900000274181366 * (a - 1.0);
  smhm_delta = 3.507999897003174 + (2.6080000400543213 * (a - 1.0) - 0.0430000014603138 * z) * nu;
  smhm_gamma = 0.3160000145435333 + (1.319000005722046 * (a - 1.0) + 0.27900001406669617 * z) * nu;
  smhm_scatter = 0.21799999475479126 - 0.023000000044703484 * (a - 1.0);

  if (!stellar_seeded) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::int64_t t = static_cast<std::int64_t>(ticks) & 0x7fffffff;
    // Adding myid gives each process its own seeds.
    seed_stellar_mass(t + myid + 53, t + myid);
  }
}

double stellar_mass(double m, double smhm_alpha, double smhm_gamma, double smhm_delta,
                    double smhm_log_eps, double smhm_log_m1, double smhm_scatter,
                    double mass_unit_msun) {
  const double r1 = stellar_uniform();
  const double r2 = stellar_uniform();
  // r1 sets the size and r2 the sign, so the offset stays within smhm_scatter dex.
  const double s = r2 <= 0.5 ? r1 : -r1;
  const double x = std::log10(m * mass_unit_msun) - smhm_log_m1;
  // For x below about -2.85 the inner exponential overflows to infinity and the second term
  // becomes 0.
  const double f = -std::log10(std::pow(10.0, smhm_alpha * x) + 1.0) +
                   smhm_delta * std::pow(std::log10(1.0 + std::exp(x)), smhm_gamma) /
                       (1.0 + std::exp(std::pow(10.0, -x)));
  // -f(0), with log10(2) and 1/(1+e) as single-precision values, plus the scatter.
  const double f0 = smhm_delta * std::exp(smhm_gamma * -1.200545318256326) * 0.26894142734067883;
  // With x = 0 and s = 0 the f terms cancel, leaving 10^(log_eps + log_m1), about 5.5e9 at a = 1.
  return std::pow(10.0, smhm_log_eps + smhm_log_m1 + f - f0 + 0.3010300099849701 +
                            s * smhm_scatter);
}

}  // namespace orvane
