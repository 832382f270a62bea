// COOLING_PARAMS: radiative cooling, the ultraviolet background and the barotropic equation of
// state, with the barotropic temperature derived from them when the file is read. The initial
// values are the built-in defaults, which cooling_params_defaults sets again before reading.
#pragma once

#include <limits>
#include <string>

#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

constexpr std::size_t barotropic_eos_form_length = 20;

// The switch `cooling` itself is a mesh setting (amr_parameters.hpp): the resolution cap reads it.
inline bool metal = false;           // metals: needs a passive variable, refused by this build
inline bool isothermal = false;      // old name of barotropic_eos
inline bool haardt_madau = false;    // choice of ultraviolet background
inline double j21 = 0.0;             // ultraviolet background intensity
inline bool barotropic_eos = false;  // barotropic equation of state
// 'legacy' (the cooling step's own floors), 'custom', '2nd_collapse', 'double_polytrope',
// 'polytrope' or 'isothermal' (eos.hpp).
inline std::string barotropic_eos_form = "legacy";
inline FixedArray<double, 5> polytrope_rho(1e50);    // density break points of the law
inline FixedArray<double, 5> polytrope_index(1.0);   // polytropic index of each piece
// polytrope_rho as hydrogen number densities (H/cm^3), filled by the cooling step.
inline FixedArray<double, 5> polytrope_nh(0.0);
inline double t_eos = 10.0;          // temperature of the barotropic law (K)
inline double mu_gas = 1.0;          // mean molecular weight
inline double a_spec = 1.0;          // spectral slope of the ultraviolet background
inline bool self_shielding = false;
inline double z_ave = 0.0;           // mean metallicity
inline double z_reion = 8.5;         // redshift of reionisation
inline double ind_rsink = 4.0;       // must be positive
inline double t2max = std::numeric_limits<double>::max();  // upper temperature cap
inline bool neq_chem = false;        // non-equilibrium chemistry: refused by this build
inline bool cooling_ism = false;     // interstellar-medium cooling variant
inline double x = 0.76;              // hydrogen mass fraction
inline double y = 0.24;              // helium mass fraction

// T/mu of the barotropic equation of state: t_eos/mu_gas when barotropic_eos is set.
inline double t2_eos = 10.0;

void cooling_params_defaults();
// Reads COOLING_PARAMS (optional); a malformed group stops the run.
void read_cooling_params(const NamelistFile& file, bool& ok);

}  // namespace orvane
