// The equilibrium cooling of hydrogen-helium gas under an ultraviolet background: the settings
// of the background models, the photo-ionisation and photo-heating rates, the ionisation
// equilibrium with its cooling and heating rates, the cooling table built by all processes
// together, its snapshot file, and the start-up that picks the model and follows one parcel of
// gas to the start of the run. The mass fractions are the parameters `x` and `y`
// (cooling_parameters.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "support/farray.hpp"

namespace orvane {

// --- Ultraviolet background settings (set_model changes them at start-up) ---------------------
// The active background model: exactly one flag is set. Model 4 has no rates and is refused by
// set_model, so it has no flag.
inline bool uv_model_1 = false;  // 1/nu power law, rates by numerical integration
inline bool uv_model_2 = false;  // nu^-alpha power law, closed forms
inline bool uv_model_3 = false;  // fitted rates, exponential of a quadratic in z (z < 15)
inline bool uv_model_5 = false;  // fitted rates, exponential of a sixth-degree polynomial (z < 8.5)
inline bool uv_model_6 = true;   // fitted rates with a cut-off towards z_reion_cool
inline double uv_alpha = 1.0;            // spectral index of model 2 and of the floor
inline double j0_norm = 1e-22;           // intensity at the H I threshold (erg/s/cm2/Hz/sr)
inline double j0min = 1e-29;             // floor of the intensity
inline double j0min_found = 2.7716851036529996e-25;  // the floor at astart_onezone
inline double astart_onezone = 1e-4;     // expansion factor at which j0min_found holds
inline bool realistic_ne_flag = true;    // the floor falls as (astart_onezone/a)^2
inline double j0_norm_factor = 0.74627;  // factor of the fitted rates of models 3 and 5
inline double z_reion_cool = 8.5;        // reionisation redshift of models 1, 2 and 6

// The fit tables of models 5 and 6 (uv_fit_coef7, uv_fit_coef8, uv_fit_ncoef, uv_fit_zmax) are
// constants of uv_background.cpp.

// Rate factors of the equilibrium (set_model): cc_mode multiplies the collisional ionisation
// rates and their cooling, cc_factor the H II recombination rate.
inline double cc_mode = 2.0;
inline double cc_factor = 0.75;

// Sets every setting above to its initial value.
void cooling_module_defaults();

// --- Rates of the background -------------------------------------------------------------------
// Species of the rates: 1 H I, 2 He I, 3 He II.
// The six rates of the active model at `aexp`; with realistic_ne_flag it first lowers j0min.
void set_rates(double photo_ion_rates[3], double photo_heat_rates[3], double aexp);
double j0simple(double aexp);
double j_nu(double e, double j0);
double sigma_rad(double e, int species);
double taux_rad(int species, double j0);
double heat_rad(int species, double j0);
double taux_rad_theuns(int species, double j0);
double heat_rad_theuns(int species, double j0);
double taux_rad_madau(int species, double z);
double heat_rad_madau(int species, double z);
double taux_rad_weinbergint(int species, double z);
double heat_rad_weinbergint(int species, double z);
double taux_rad_reionfit(int species, double z);
double heat_rad_reionfit(int species, double z);

// --- Ionisation equilibrium and cooling rates ---------------------------------------------------
// Species vector: 0 electrons, 1 H I, 2 H II, 3 He I, 4 He II, 5 He III (cm^-3).
constexpr int n_species = 6;

void cmp_chem_eq(double t, double nh, const double photo_ion_rates[3], double species[6],
                 double& n_tot, double& mu);
void cmp_cooling(double t2, double nh, const double photo_ion_rates[3],
                 const double photo_heat_rates[3], double& cooling, double& heating,
                 double& cool_com, double& heat_com, double& mu, double aexp, double species[6]);
void cmp_metals(double t2, double nh, double mu, double& metal_cool, double& metal_slope,
                double aexp);
// Fills row i of cool_table for T2 bins 1..n_t2.
void iterate(int i, const double photo_ion_rates[3], const double photo_heat_rates[3], int n_t2,
             double aexp);

// Rate coefficients at temperature t (K); a species outside 1..3 gives 0.
double taux_rec(int species, double t);
double taux_die(double t);
double taux_ion(int species, double t);
double cool_exc(int species, double t);
double cool_ion(int species, double t);
double cool_rec(int species, double t);
double cool_die(double t);
double cool_bre(int species, double t);
double cool_compton(double t, double aexp);
double heat_compton(double t, double aexp);

// --- The cooling table -------------------------------------------------------------------------
struct COOLING_TABLE {
  std::int32_t nbin_nh = 0;
  std::int32_t nbin_t2 = 0;
  FArray<double, 1> nh_axis;  // log10 nH (cm^-3)
  FArray<double, 1> t2_axis;  // log10 T2 (K)
  FArray<double, 2> lcool, lheat, lcool_compton, lheat_compton, lcool_metal;
  FArray<double, 2> slope_cool, slope_heat, slope_cool_compton, slope_heat_compton,
      slope_cool_metal;
  FArray<double, 2> mu_table;
  FArray<double, 3> abundances;  // log10 of the six species
};

// The eleven two-dimensional arrays in the order of the cooling file (after the counts and the
// axes, before the abundances).
using CoolTableField = FArray<double, 2> COOLING_TABLE::*;
inline constexpr CoolTableField cool_table_file_fields[] = {
    &COOLING_TABLE::lcool,           &COOLING_TABLE::lheat,
    &COOLING_TABLE::lcool_compton,   &COOLING_TABLE::lheat_compton,
    &COOLING_TABLE::lcool_metal,     &COOLING_TABLE::slope_cool,
    &COOLING_TABLE::slope_heat,      &COOLING_TABLE::slope_cool_compton,
    &COOLING_TABLE::slope_heat_compton, &COOLING_TABLE::slope_cool_metal,
    &COOLING_TABLE::mu_table,
};

inline COOLING_TABLE cool_table;        // the table in use, whole on every process
inline COOLING_TABLE cool_table_spare;  // receiving buffer of the sums during a build

// Builds cool_table for `aexp` on the fixed grid. Collective over all processes.
void set_table(double aexp);
void cmp_table(double nh_lo, double nh_hi, double t2_lo, double t2_hi, int n_nh, int n_t2,
               double aexp);
// The implicit cooling solver on cool_table: for i = 0..ncell-1, deltaT2[i], the change of
// T/mu (K) over dt (s) of gas of hydrogen number density nH[i] (cm^-3) at T/mu = T2[i] > 0, of
// metallicity zsolar[i] (solar units) and self-shielding factor boost[i] (the table is read at
// nH/boost). Stops the run on a temperature that is not positive at the start or the end, and
// after 500 passes.
void solve_cooling(const double* nH, const double* T2, const double* zsolar, const double* boost,
                   double dt, double* deltaT2, int ncell);
// Writes cool_table as the fifteen records of the snapshot's cooling file.
void output_cool(const std::string& path);

// --- Start-up: the model and the start temperature ----------------------------------------------
void set_model(int nmodel, double j0, double j0min_in, double alpha, double norm_factor,
               double z_reion_in, int correct_cooling, int realistic_ne, double h, double omegab,
               double omega0, double omegaL, double astart_sim, double& t2_sim);
void compute_j0min(double h, double omegab, double omega0, double omegaL, double& j0min_out);
void evol_single_cell(double astart, double aend, double dasura, double h, double omegab,
                      double omega0, double omegaL, double j0min_in, double& t2end,
                      double& mu, double& ne_frac);
double hsurh0(double z, double omega0, double omegaL, double omegak);

// The work of the start-up, counted for the benchmarks.
struct CoolingWorkCounts {
  std::int64_t cmp_cooling_calls = 0;
  std::int64_t j0min_trials = 0;
};
inline CoolingWorkCounts cooling_work;

}  // namespace orvane
