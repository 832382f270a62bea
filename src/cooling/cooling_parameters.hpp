// COOLING_PARAMS: radiative cooling, the ultraviolet background and the barotropic equation of
// state, with the barotropic temperature derived from them when the file is read. The initial
// values are the built-in defaults, which cooling_params_defaults sets again before reading.
#pragma once

#include <limits>
#include <string>

#include "amr/amr_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

constexpr std::size_t barotropic_eos_form_length = 20;

// The switch `cooling` and the hydrogen mass fraction `x` are mesh settings (amr_parameters.hpp):
// the resolution cap and the code units read them; the mean molecular weight `mu_gas` is a fluid
// setting (hydro_parameters.hpp): the initial regions and the refinement criteria read it.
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
inline double a_spec = 1.0;          // spectral slope of the ultraviolet background
inline bool self_shielding = false;
inline double z_ave = 0.0;           // mean metallicity
inline double z_reion = 8.5;         // redshift of reionisation
inline double ind_rsink = 4.0;       // must be positive
inline double t2max = std::numeric_limits<double>::max();  // upper temperature cap
inline bool neq_chem = false;        // non-equilibrium chemistry: refused by this build
inline bool cooling_ism = false;     // interstellar-medium cooling variant
inline double y = 0.24;              // helium mass fraction

// SF_PARAMS keys of the star-formation floor, which the cooling step applies.
inline double n_star = 0.1;         // star-formation density threshold (H/cc)
inline double t2_star = 0.0;        // T/mu of the star-formation floor; > 0 calls the cooling step
inline double g_star = 1.6;         // polytropic index of that floor
inline double del_star = 200.0;     // overdensity threshold of cosmological runs
inline double jeans_ncells = -1.0;

// T/mu of the barotropic equation of state: t_eos/mu_gas when barotropic_eos is set.
inline double t2_eos = 10.0;

void cooling_params_defaults();
// Reads COOLING_PARAMS (optional); a malformed group stops the run.
void read_cooling_params(const NamelistFile& file, bool& ok);

}  // namespace orvane
