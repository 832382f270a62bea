// The ultraviolet background: its settings, the intensity profile of the power-law models, the
// photo-ionisation cross-sections and the photo-ionisation and photo-heating rates of the five
// models that have rates.
#include <algorithm>
#include <cmath>

#include "cooling/cooling_module.hpp"

namespace orvane {

// Threshold energies (erg) of H I, He I, He II, their ratios to Planck's constant, and 1/h.
static constexpr double e_threshold[3] = {2.17863974068e-11, 3.93927160642e-11, 8.71840418656e-11};
static constexpr double e_over_h[3] = {3287981676801432.5, 5945109978490720.0,
                                       13157729881219792.0};
static constexpr double inverse_planck = 1.509190168253877e26;
static constexpr double four_pi = 12.5663706;
static constexpr double two_pi = 6.2831853;

// Model 6: coefficients c0..c7 of log10 of each rate, with the power and depth of its cut-off.
static constexpr double uv_fit_coef8[6][8] = {
    {-13.5857, 1.24475, 0.187739, -0.430409, 0.152544, -0.0246448, 0.00192622, -5.89772e-05},
    {-14.0242, 1.99211, -0.490766, -0.122646, 0.0776501, -0.014631, 0.00123335, -3.96066e-05},
    {-15.6627, 0.12824, 1.65633, -1.23799, 0.372157, -0.0561687, 0.00422696, -0.000126344},
    {-24.8422, 1.5075, -0.0699428, -0.308682, 0.122196, -0.0205179, 0.00163695, -5.0805e-05},
    {-25.0252, 1.79577, -0.159054, -0.300924, 0.125343, -0.0214598, 0.00173377, -5.43576e-05},
    {-26.4168, 0.0479454, 1.70948, -1.26395, 0.378922, -0.0570957, 0.00428897, -0.000127909},
};
static constexpr int uv_fit_ncoef[6] = {6, 6, 6, 6, 6, 6};
static constexpr double uv_fit_zmax[6] = {20.0, 20.0, 20.0, 20.0, 20.0, 20.0};

// Model 5: coefficients c0..c6 of the natural logarithm of each rate.
static constexpr double uv_fit_coef7[6][7] = {
    {-31.086729929951613, 3.480366705946376, -1.5145716066316397, 0.5464995145063297,
     -0.1639592412038734, 0.025197466148524143, -0.0015352763785487806},
    {-31.887274113252204, 4.4178493140927095, -2.0158132553082293, 0.6408049729226913,
     -0.1598126709190904, 0.022056900050237707, -0.001283757002956285},
    {-35.693331167978656, 2.0207245722165794, -0.07685697610136374, -0.07569147065432036,
     -0.05450222028273473, 0.020633345104660583, -0.0018410307456285177},
    {-56.96755978746092, 3.8601174525546353, -1.8318926655684415, 0.6736059426644069,
     -0.1898346681321534, 0.027768907786915147, -0.0016330066969315893},
    {-56.977907250821026, 3.8686249565302266, -1.3330942368518774, 0.3398883902909217,
     -0.09899791567592933, 0.016781612113050747, -0.0011514328893746039},
    {-59.82523382860928, 2.1898162706563347, -0.42982055888598525, 0.050312144291614215,
     -0.06155063923955313, 0.018017109270959387, -0.0015438891584271634},
};

// Model 3: coefficients c0..c2 of the natural logarithm of each rate.
static constexpr double madau_coef[6][3] = {
    {-31.04, 2.795, -0.5589}, {-31.08, 2.822, -0.5664}, {-34.3, 1.826, -0.3899},
    {-56.62, 2.788, -0.5594}, {-56.06, 2.8, -0.5532},   {-58.67, 1.888, -0.3947},
};

void cooling_module_defaults() {
  uv_model_1 = uv_model_2 = uv_model_3 = uv_model_5 = false;
  uv_model_6 = true;
  uv_alpha = 1.0;
  j0_norm = 1e-22;
  j0min = 1e-29;
  j0min_found = 2.7716851036529996e-25;
  astart_onezone = 1e-4;
  realistic_ne_flag = true;
  j0_norm_factor = 0.74627;
  z_reion_cool = 8.5;
  cc_mode = 2.0;
  cc_factor = 0.75;
}

static bool known_species(int s) { return s >= 1 && s <= 3; }

double j0simple(double aexp) {
  double f;
  if (aexp < 1.0 / (1.0 + z_reion_cool))
    f = 0.0;
  else if (aexp < 0.25)
    f = 4.0 * aexp;
  else if (aexp < 0.3333333333333333)
    f = 1.0;
  else
    f = 1.0 / std::pow(3.0 * aexp, 3);
  return std::max(j0min, f * j0_norm);
}

double j_nu(double e, double j0) { return std::max(j0, j0min) * e_threshold[0] / e; }

double sigma_rad(double e, int species) {
  if (!known_species(species)) return 0.0;
  const double x = e / e_threshold[species - 1];
  if (species == 2) return 7.42e-18 * (1.66 * std::pow(x, -2.05) - 0.66 * std::pow(x, -3.05));
  // The hydrogen-like ions H I and He II share the form of the cross-section.
  const double eps = std::sqrt(x - 1.0);
  const double scale = species == 1 ? 6.3e-18 : 1.58e-18;
  return scale * std::pow(x, -4) * std::exp(4.0 - 4.0 * std::atan(eps) / eps) /
         (1.0 - std::exp(-two_pi / eps));
}

// The integral of a 1/nu spectrum over photon energy, in steps of 1 % of the energy from just
// above the threshold until a term adds less than 1e-6 of the sum; `heating` weights each
// photon with its excess energy in units of the threshold.
static double integrate_1_over_nu(int s, double j0, bool heating) {
  const double es = e_threshold[s - 1];
  const double j = std::max(j0, j0min);
  double e = es, de = 0.01 * es, sum = 0.0, term;
  do {
    e += de;
    de = 0.01 * e;
    term = de * (1.0 / e) * sigma_rad(e, s) * (j * e_threshold[0] / e) * four_pi;
    if (heating) term *= e / es - 1.0;
    sum += term;
  } while (term / std::fabs(sum) > 1e-6);
  return sum;
}

double taux_rad(int species, double j0) {
  if (!known_species(species)) return 0.0;
  return integrate_1_over_nu(species, j0, false) * inverse_planck;
}

double heat_rad(int species, double j0) {
  if (!known_species(species)) return 0.0;
  return integrate_1_over_nu(species, j0, true) * e_over_h[species - 1];
}

double taux_rad_theuns(int species, double j0) {
  const double a = uv_alpha;
  switch (species) {
    case 1: return j0 * 1.26e10 / (a + 3.0);
    case 2:
      return j0 * std::exp(-0.5923972774598022 * a) * (1.66 / (a + 2.05) - 0.66 / (a + 3.05)) *
             1.48e10;
    case 3: return j0 * std::exp(-1.3903023825174294 * a) * 3.34e9 / (a + 3.0);
    default: return 0.0;
  }
}

double heat_rad_theuns(int species, double j0) {
  const double a = uv_alpha;
  switch (species) {
    case 1: return j0 * 0.291 / ((a + 2.0) * (a + 3.0));
    case 2:
      return j0 * std::exp(-0.5923972774598022 * a) *
             (1.66 / (a + 1.05) - 2.32 / (a + 2.05) + 0.66 / (a + 3.05)) * 0.584;
    case 3: return j0 * std::exp(-1.3903023825174294 * a) * 0.292 / ((a + 2.0) * (a + 3.0));
    default: return 0.0;
  }
}

// c0 + c1 z + ... + c(n-1) z^(n-1) by integer powers.
static double polynomial(const double* c, int n, double z) {
  double sum = 0.0, power = 1.0;
  for (int k = 0; k < n; ++k) {
    sum += c[k] * power;
    power *= z;
  }
  return sum;
}

// The fitted rates of column `column` (0..5) without their floor; 0 where the fit does not reach.
static double madau_rate(int column, double z) {
  if (z >= 15.0) return 0.0;
  return j0_norm_factor * std::exp(polynomial(madau_coef[column], 3, z));
}

static double weinbergint_rate(int column, double z) {
  if (z >= 8.5) return 0.0;
  return j0_norm_factor * std::exp(polynomial(uv_fit_coef7[column], 7, std::max(z, 1e-15)));
}

static double reionfit_rate(int column, double z) {
  if (z >= z_reion_cool) return 0.0;
  const double zeta = std::max(z, 1e-15);
  double cut = 1.0;
  for (int k = 0; k < uv_fit_ncoef[column]; ++k) cut *= zeta / z_reion_cool;
  return std::pow(10.0, polynomial(uv_fit_coef8[column], 8, zeta) - uv_fit_zmax[column] * cut);
}

// A fitted rate of a species, ionisation (column s) or heating (column s + 3), never below the
// power-law rate of the floor intensity.
static double fitted(double (*rate)(int, double), int species, double z, bool heating) {
  if (!known_species(species)) return 0.0;
  const double r = rate(species - 1 + (heating ? 3 : 0), z);
  return std::max(r, heating ? heat_rad_theuns(species, j0min) : taux_rad_theuns(species, j0min));
}

double taux_rad_madau(int species, double z) { return fitted(madau_rate, species, z, false); }
double heat_rad_madau(int species, double z) { return fitted(madau_rate, species, z, true); }
double taux_rad_weinbergint(int species, double z) {
  return fitted(weinbergint_rate, species, z, false);
}
double heat_rad_weinbergint(int species, double z) {
  return fitted(weinbergint_rate, species, z, true);
}
double taux_rad_reionfit(int species, double z) { return fitted(reionfit_rate, species, z, false); }
double heat_rad_reionfit(int species, double z) { return fitted(reionfit_rate, species, z, true); }

void set_rates(double photo_ion_rates[3], double photo_heat_rates[3], double aexp) {
  if (realistic_ne_flag) {
    const double ratio = aexp / astart_onezone;
    j0min = j0min_found / (ratio * ratio);
  }
  const double z = 1.0 / aexp - 1.0;
  // The power-law models take the intensity of the profile, the fitted ones the redshift.
  const double arg = uv_model_1 || uv_model_2 ? j0simple(aexp) : z;
  double (*ion)(int, double);
  double (*heat)(int, double);
  if (uv_model_1) {
    ion = taux_rad;
    heat = heat_rad;
  } else if (uv_model_2) {
    ion = taux_rad_theuns;
    heat = heat_rad_theuns;
  } else if (uv_model_3) {
    ion = taux_rad_madau;
    heat = heat_rad_madau;
  } else if (uv_model_5) {
    ion = taux_rad_weinbergint;
    heat = heat_rad_weinbergint;
  } else {  // uv_model_6: set_model leaves exactly one flag set
    ion = taux_rad_reionfit;
    heat = heat_rad_reionfit;
  }
  for (int s = 1; s <= 3; ++s) {
    photo_ion_rates[s - 1] = ion(s, arg);
    photo_heat_rates[s - 1] = heat(s, arg);
  }
}

}  // namespace orvane
