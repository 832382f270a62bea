// The cooling model of a run: the ultraviolet background and the rate factors chosen at
// start-up, the floor of the background intensity found from the residual ionisation it must
// leave at high redshift, and one parcel of gas at the mean baryon density followed from high
// redshift to the start of the run, whose T/mu is the start temperature of cosmological runs.
#include <cmath>
#include <cstdio>

#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

static constexpr double critical_nh_h1 = 1.1321625086794106e-5;  // rhoc/mH for h = 1 (cm^-3)
static constexpr double hubble_time_h1 = 3.085599973932851e17;   // 1/H0 for h = 1 (s)
static constexpr double two_thirds_over_kb = 4828647010693280.0; // 2/(3 kB) (K/erg)
// The microwave background temperature over the mean molecular weight of neutral gas, times a.
static constexpr double t2_cmb_a = 2.235342353423534;

double hsurh0(double z, double omega0, double omegaL, double omegak) {
  const double zp1 = 1.0 + z;
  return std::sqrt(omega0 * zp1 * zp1 * zp1 + omegak * zp1 * zp1 + omegaL);
}

// The errors of set_model: every process meets them with the same arguments.
[[noreturn]] static void model_error(const char* what, const std::string& value_line) {
  std::printf(" ERROR in set_model : wrong value of %s\n %s\n", what, value_line.c_str());
  clean_stop_all();
}

void set_model(int nmodel, double j0, double j0min_in, double alpha, double norm_factor,
               double z_reion_in, int correct_cooling, int realistic_ne, double h, double omegab,
               double omega0, double omegaL, double astart_sim, double& t2_sim) {
  // Model 4 has no rates: it is refused like any other unknown model.
  if (nmodel != -1) {
    if (nmodel < 1 || nmodel > 6 || nmodel == 4)
      model_error("Nmodel", "Nmodel = " + std::to_string(nmodel));
    uv_model_1 = nmodel == 1;
    uv_model_2 = nmodel == 2;
    uv_model_3 = nmodel == 3;
    uv_model_5 = nmodel == 5;
    uv_model_6 = nmodel == 6;
  }
  if (j0 >= 0.0) j0_norm = j0;
  if (z_reion_in >= 0.0) z_reion_cool = z_reion_in;
  if (alpha > 0.0) uv_alpha = alpha;
  if (norm_factor > 0.0) j0_norm_factor = norm_factor;

  switch (correct_cooling) {
    case -1: break;
    case 0: cc_mode = cc_factor = 1.0; break;
    case 1:
      cc_mode = 2.0;
      cc_factor = 0.75;
      break;
    default:
      model_error("correct_cooling", "correct_cooling = " + std::to_string(correct_cooling));
  }

  double astart;
  switch (realistic_ne) {
    case 0:
      astart = 5e-4;
      realistic_ne_flag = false;
      if (j0min_in > 0.0) j0min = j0min_in;
      break;
    case 1:
      astart = astart_onezone;
      realistic_ne_flag = true;
      if (j0min_in > 0.0) j0min_found = j0min_in;
      break;
    case 2:
      astart = astart_onezone;
      realistic_ne_flag = true;
      compute_j0min(h, omegab, omega0, omegaL, j0min_found);
      break;
    default: model_error("realistic_ne", "realistic_ne = " + std::to_string(realistic_ne));
  }

  if (astart_sim < astart) {
    std::printf(" ERROR in set_model : astart_sim is too small.\n");
    std::printf(" astart     = %s\n", free_real(astart).c_str());
    std::printf(" astart_sim = %s\n", free_real(astart_sim).c_str());
    clean_stop_all();
  }
  double mu, ne_frac;
  evol_single_cell(astart, astart_sim, 0.02, h, omegab, omega0, omegaL, -1.0, t2_sim, mu,
                   ne_frac);
}

void compute_j0min(double h, double omegab, double omega0, double omegaL, double& j0min_out) {
  const double target = 1.2e-5 * std::sqrt(omega0) / (h * omegab);
  const double aend = std::fmin(0.05, 0.5 / (1.0 + z_reion_cool));
  double low = 1e-30, high = 1e-20, trial;
  int trials = 0;
  do {
    trial = 0.5 * (low + high);
    double t2, mu, ne_frac;
    evol_single_cell(astart_onezone, aend, 0.05, h, omegab, omega0, omegaL, trial, t2, mu,
                     ne_frac);
    ++cooling_work.j0min_trials;
    if (ne_frac <= target)
      low = trial;
    else
      high = trial;
    ++trials;
  } while (std::fabs(low - high) / high > 1e-3 && trials <= 100);
  if (trials > 100) {
    std::printf(" ERROR in compute_J0min : too many iterations\n");
    clean_stop_all();
  }
  j0min_out = trial;
}

void evol_single_cell(double astart, double aend, double dasura, double h, double omegab,
                      double omega0, double omegaL, double j0min_in, double& t2end,
                      double& mu, double& ne_frac) {
  if (j0min_in > 0.0) {
    if (realistic_ne_flag) {
      j0min_found = j0min_in;
      astart_onezone = astart;
    } else {
      j0min = j0min_in;
    }
  }
  const double nh0 = x * critical_nh_h1 * h * h * omegab;
  const double omegak = 1.0 - omega0 - omegaL;
  double aexp = astart;
  double k_adiabatic = t2_cmb_a * aexp;  // a^2 T2 stays fixed under adiabatic expansion
  double photo_ion_rates[3], photo_heat_rates[3], species[n_species];
  double cool, heat, cool_com, heat_com;

  if (!(aexp < aend)) {
    // No step to take: the parcel stays at the microwave background, in equilibrium.
    t2end = t2_cmb_a / aexp;
    set_rates(photo_ion_rates, photo_heat_rates, aexp);
    const double nh = nh0 / (aexp * aexp * aexp);
    cmp_cooling(t2end, nh, photo_ion_rates, photo_heat_rates, cool, heat, cool_com, heat_com, mu,
                aexp, species);
    ne_frac = species[0] / nh;
    return;
  }
  while (aexp < aend) {
    const double nh = nh0 / (aexp * aexp * aexp);
    const double e = hsurh0(1.0 / aexp - 1.0, omega0, omegaL, omegak);
    const double da = dasura * aexp;
    const double dt = da / (aexp * e * h) * hubble_time_h1;
    const double t2_old = k_adiabatic / (aexp * aexp);
    set_rates(photo_ion_rates, photo_heat_rates, aexp);

    // Implicit step: bisection on T2 of the energy balance over the step.
    double low = 0.01, high = 1e8, t2 = 0.0;
    int trials = 0;
    do {
      t2 = 0.5 * (low + high);
      cmp_cooling(t2, nh, photo_ion_rates, photo_heat_rates, cool, heat, cool_com, heat_com, mu,
                  aexp, species);
      const double residual = (t2_old - t2) / dt +
                              (heat - cool) * x * nh * two_thirds_over_kb +
                              (heat_com - cool_com) * x * two_thirds_over_kb;
      if (residual <= 0.0)
        high = t2;
      else
        low = t2;
      ++trials;
    } while (std::fabs(high - low) / low > 1e-10 && trials <= 100);
    if (trials > 100) {
      std::printf(" ERROR in evol_single_cell : too many iterations\n");
      clean_stop_all();
    }
    k_adiabatic = aexp * aexp * t2;
    aexp += da;
    t2end = t2;
    ne_frac = species[0] / nh;
  }
}

}  // namespace orvane
