// Ionisation equilibrium of hydrogen-helium gas and its cooling and heating rates: the rate
// coefficients, the equilibrium at a temperature, the equilibrium at T/mu with mu found by
// bisection, and one density row of the cooling table.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// Passes of the electron-density iteration before it is given up: the averaging converges in
// a few dozen passes wherever the rates are finite.
static constexpr int max_ne_passes = 10000;

// Guards the helpers that index a coefficient array with species - 1 or branch on the species, so
// that an index outside 1..3 gives 0 instead of an out-of-range read.
static bool known_species(int s) { return s >= 1 && s <= 3; }

// 1 + sqrt(T/1e5), the common denominator of the collisional rates.
static double collisional_denominator(double t) { return 1.0 + std::sqrt(t / 1e5); }
// T3^-0.2 / (1 + T6^0.7), the common factor of the H II and He III recombination rates.
static double recombination_factor(double t) {
  return std::pow(t / 1e3, -0.2) / (1.0 + std::pow(t / 1e6, 0.7));
}

double taux_die(double t) {
  return 0.0019 * std::pow(t, -1.5) * std::exp(-470000.0 / t) *
         (1.0 + 0.3 * std::exp(-94000.0 / t));
}

// The index is that of the species recombined into: 1 is H II to H I, 2 is He II to He I, 3 is He
// III to He II. cc_factor scales only the first, and the dielectronic channel adds only to the
// second.
double taux_rec(int species, double t) {
  switch (species) {
    case 1: return cc_factor * 8.4e-11 / std::sqrt(t) * recombination_factor(t);
    case 2: return 1.5e-10 * std::pow(t, -0.6353) + taux_die(t);
    case 3: return 3.36e-10 / std::sqrt(t) * recombination_factor(t);
    default: return 0.0;
  }
}

// Ionisation potentials over kB (K) of H I, He I, He II.
static constexpr double t_ion[3] = {157809.1, 285335.4, 631515.0};

// cc_mode c sqrt(T) exp(-T_ion/T) / (1 + sqrt(T5)): the collisional ionisation rates and their
// cooling share this form.
static double collisional(const double (&c)[3], int species, double t) {
  if (!known_species(species)) return 0.0;
  return cc_mode * c[species - 1] * std::sqrt(t) * std::exp(-t_ion[species - 1] / t) /
         collisional_denominator(t);
}

double taux_ion(int species, double t) {
  static constexpr double c[3] = {5.85e-11, 2.38e-11, 5.68e-12};
  return collisional(c, species, t);
}

double cool_exc(int species, double t) {
  switch (species) {
    case 1: return 7.5e-19 * std::exp(-118348.0 / t) / collisional_denominator(t);
    case 2:
      return 9.1e-27 * std::pow(t, -0.1687) * std::exp(-13179.0 / t) /
             collisional_denominator(t);
    case 3:
      return 5.54e-17 * std::pow(t, -0.397) * std::exp(-473638.0 / t) /
             collisional_denominator(t);
    default: return 0.0;
  }
}

// The coefficients are those of taux_ion times the energy spent per ionisation: for H I 1.27e-21 /
// 5.85e-11 = 2.2e-11 erg, about 13.6 eV. A change to one set needs the matching change in the
// other.
double cool_ion(int species, double t) {
  static constexpr double c[3] = {1.27e-21, 9.38e-22, 4.95e-22};
  return collisional(c, species, t);
}

double cool_rec(int species, double t) {
  switch (species) {
    case 1: return 8.7e-27 * std::sqrt(t) * recombination_factor(t);
    case 2: return 1.55e-26 * std::pow(t, 0.3647);
    case 3: return 3.48e-26 * std::sqrt(t) * recombination_factor(t);
    default: return 0.0;
  }
}

// Same temperature dependence as taux_die; the ratio of the leading factors, 1.24e-13 / 0.0019 =
// 6.5e-11 erg, is the energy lost per recombination.
double cool_die(double t) {
  return 1.24e-13 * std::pow(t, -1.5) * std::exp(-470000.0 / t) *
         (1.0 + 0.3 * std::exp(-94000.0 / t));
}

double cool_bre(int species, double t) {
  if (!known_species(species)) return 0.0;
  const double l = 5.5 - std::log10(t);
  const double gaunt = 1.1 + 0.34 * std::exp(-l * l / 3.0);
  return (species == 3 ? 5.68e-27 : 1.42e-27) * gaunt * std::sqrt(t);
}

double cool_compton(double t, double aexp) { return 5.406e-36 * t / std::pow(aexp, 4); }

double heat_compton(double, double aexp) { return 1.4736756e-35 / std::pow(aexp, 5); }

// Helium atoms per hydrogen atom.
static double helium_per_hydrogen() { return y / (4.0 * (1.0 - y)); }

// Solves the equilibrium at a fixed temperature by iterating on the electron density alone. The
// coefficients depend only on t, so they are computed once; each pass derives the ion densities
// from the current ne, then moves ne halfway to the electron count they imply. nh must be
// positive.
void cmp_chem_eq(double t, double nh, const double photo_ion_rates[3], double species[6],
                 double& n_tot, double& mu) {
  const double a_h2 = taux_rec(1, t), a_he2 = taux_rec(2, t), a_he3 = taux_rec(3, t);
  const double c_h1 = taux_ion(1, t), c_he1 = taux_ion(2, t), c_he2 = taux_ion(3, t);
  const double yy = helium_per_hydrogen();
  double ne = nh, ne_eq, n_h1, n_h2, n_he1, n_he2, n_he3;
  for (int pass = 1;; ++pass) {
    // The balance equations are divided by ne, which leaves the photo-ionisation rates as rate /
    // ne. The floor of 1e-15 nh keeps that quotient finite when the gas is almost neutral.
    const double u = 1.0 / std::max(1e-15 * nh, ne);
    const double g1 = photo_ion_rates[0] * u + c_h1;
    const double g2 = photo_ion_rates[1] * u + c_he1;
    const double g3 = photo_ion_rates[2] * u + c_he2;
    n_h2 = nh * g1 / (a_h2 + g1);
    n_h1 = nh * a_h2 / (a_h2 + g1);
    // The sum of the three helium weights below, so that n_he1 + n_he2 + n_he3 stays equal to yy *
    // nh whatever the rates.
    const double d = g2 * (g3 + a_he3) + a_he3 * a_he2;
    n_he1 = yy * nh * a_he2 * a_he3 / d;
    n_he2 = yy * nh * g2 * a_he3 / d;
    n_he3 = yy * nh * g2 * g3 / d;
    ne_eq = n_h2 + n_he2 + 2.0 * n_he3;
    // Tested before the averaging, so the ne returned lies within 5e-9 nh of ne_eq. A NaN never
    // passes this test and runs on to the pass limit. With a steady ne_eq, a first gap of nh
    // closes in 28 passes.
    const bool converged = std::fabs(ne - ne_eq) / nh <= 1e-8;
    ne = 0.5 * (ne + ne_eq);
    if (converged) break;
    // The averaging halves the distance to the equilibrium each pass where the rates are
    // finite; a pass count this large means they are not.
    if (pass == max_ne_passes) {
      std::printf(" ERROR in cmp_chem_eq : too many iterations.\n");
      std::printf(" T = %s nH = %s ne = %s ne_eq = %s\n", free_real(t).c_str(),
                  free_real(nh).c_str(), free_real(ne).c_str(), free_real(ne_eq).c_str());
      clean_stop();
    }
  }
  species[0] = ne;
  species[1] = n_h1;
  species[2] = n_h2;
  species[3] = n_he1;
  species[4] = n_he2;
  species[5] = n_he3;
  n_tot = ne + n_h1 + n_h2 + n_he1 + n_he2 + n_he3;
  // Mass density in hydrogen masses, nh / (1 - y), over the number of particles. With y = 0.24,
  // neutral gas gives 1.316 / 1.079 = 1.22 and fully ionised gas 1.316 / 2.237 = 0.59.
  mu = nh / (1.0 - y) / n_tot;
}

// The input is T/mu, but the ionisation needs T and itself fixes mu, so mu is bisected until the
// trial value and the one from cmp_chem_eq agree to 1e-4. The species and mu returned are those of
// the last trial.
void cmp_cooling(double t2, double nh, const double photo_ion_rates[3],
                 const double photo_heat_rates[3], double& cooling, double& heating,
                 double& cool_com, double& heat_com, double& mu, double aexp, double species[6]) {
  ++cooling_work.cmp_cooling_calls;
  // The bracket must hold every mu the gas can take; for y = 0.24 that is about 0.59 to 1.22.
  // Another helium fraction may need other bounds.
  double low = 0.5, high = 1.3, t = 0.0, r;
  int trials = 0;
  do {
    const double mu_trial = 0.5 * (low + high);
    t = mu_trial * t2;
    double n_tot, mu_eq;
    cmp_chem_eq(t, nh, photo_ion_rates, species, n_tot, mu_eq);
    mu = mu_eq;
    r = (mu_eq - mu_trial) / mu_trial;
    // A trial above the equilibrium value becomes the upper bound: 0.9 against 0.59 leaves 0.5 to
    // 0.9, and the next trial is 0.7.
    if (r <= 0.0)
      high = mu_trial;
    else
      low = mu_trial;
    ++trials;
  } while (trials <= 50 && std::fabs(r) > 1e-4);
  if (trials > 50) {
    std::printf(" ERROR in cmp_cooling : too many iterations.\n");
    clean_stop();
  }

  const double ne = species[0], n_h1 = species[1], n_h2 = species[2], n_he1 = species[3],
               n_he2 = species[4], n_he3 = species[5];
  // The index changes meaning between terms. Excitation and ionisation count the species that is
  // hit (H I, He I, He II), recombination and bremsstrahlung the ion (H II, He II, He III), so
  // n_he2 goes with index 3 in the first group and 2 in the second.
  const double sum = cool_exc(1, t) * ne * n_h1 + cool_exc(2, t) * ne * n_he1 +
                     cool_exc(3, t) * ne * n_he2 + cool_ion(1, t) * ne * n_h1 +
                     cool_ion(2, t) * ne * n_he1 + cool_ion(3, t) * ne * n_he2 +
                     cool_rec(1, t) * ne * n_h2 + cool_rec(2, t) * ne * n_he2 +
                     cool_rec(3, t) * ne * n_he3 + cool_die(t) * ne * n_he2 +
                     cool_bre(1, t) * ne * n_h2 + cool_bre(2, t) * ne * n_he2 +
                     cool_bre(3, t) * ne * n_he3;
  cooling = sum / (nh * nh);
  heating = (n_h1 * photo_heat_rates[0] + n_he1 * photo_heat_rates[1] +
             n_he2 * photo_heat_rates[2]) /
            (nh * nh);
  // Compton terms are divided by nh once, not twice, since they scale with ne alone: a volume rate
  // is this value times nh, whereas cooling and heating need nh squared. The floor keeps the
  // logarithm in iterate finite when few electrons are left.
  cool_com = std::max(1e-30, cool_compton(t, aexp) * ne / nh);
  heat_com = std::max(1e-30, heat_compton(t, aexp) * ne / nh);
}

// Needs the arrays allocated and both axes filled. It writes only row i, counted from 1, which
// lets cmp_table share the rows among processes. Each T2 bin costs two full equilibrium solutions,
// one at the bin and one just above it.
void iterate(int i, const double photo_ion_rates[3], const double photo_heat_rates[3], int n_t2,
             double aexp) {
  COOLING_TABLE& c = cool_table;
  const double nh = std::pow(10.0, c.nh_axis(i));
  for (int j = 1; j <= n_t2; ++j) {
    const double t2 = std::pow(10.0, c.t2_axis(j));
    double cool, heat, cool_com, heat_com, mu, species[n_species];
    cmp_cooling(t2, nh, photo_ion_rates, photo_heat_rates, cool, heat, cool_com, heat_com, mu,
                aexp, species);
    c.lcool(i, j) = std::log10(cool);
    c.lheat(i, j) = std::log10(heat);
    c.lcool_compton(i, j) = std::log10(cool_com);
    c.lheat_compton(i, j) = std::log10(heat_com);
    // Stored as it is, unlike the rates and abundances, which are kept as log10.
    c.mu_table(i, j) = mu;
    for (int k = 1; k <= n_species; ++k) c.abundances(i, j, k) = std::log10(species[k - 1]);

    // Slopes: one-sided differences over 0.01 dex.
    const double t2_up = std::pow(10.0, c.t2_axis(j) + 0.01);
    double cool_up, heat_up, cool_com_up, heat_com_up, mu_up, species_up[n_species];
    cmp_cooling(t2_up, nh, photo_ion_rates, photo_heat_rates, cool_up, heat_up, cool_com_up,
                heat_com_up, mu_up, aexp, species_up);
    // Dividing by the 0.01 dex step is the factor 100: cooling that grows as the square root of T2
    // rises by 0.005 and gives a slope of 0.5. As the equilibrium is solved again at t2_up, the
    // slope includes the change of ionisation and does not depend on the bin width.
    c.slope_cool(i, j) = (std::log10(cool_up) - c.lcool(i, j)) * 100.0;
    c.slope_heat(i, j) = (std::log10(heat_up) - c.lheat(i, j)) * 100.0;
    c.slope_cool_compton(i, j) = (std::log10(cool_com_up) - c.lcool_compton(i, j)) * 100.0;
    c.slope_heat_compton(i, j) = (std::log10(heat_com_up) - c.lheat_compton(i, j)) * 100.0;

    double metal, metal_slope;
    // Takes the mu of the bin itself, not mu_up. The slope comes back ready to store, while the
    // rate still needs its logarithm.
    cmp_metals(t2, nh, mu, metal, metal_slope, aexp);
    c.lcool_metal(i, j) = std::log10(metal);
    c.slope_cool_metal(i, j) = metal_slope;
  }
}

}  // namespace orvane
