// SF_PARAMS and FEEDBACK_PARAMS: star formation and supernova feedback; the switch `star`
// (amr_parameters.hpp) is derived from them when the file is read. The initial values are the
// built-in defaults, which sf_params_defaults and feedback_params_defaults set again before
// reading.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/namelist.hpp"

namespace orvane {

// SF_PARAMS (the keys of the star-formation floor are cooling settings, cooling_parameters.hpp).
inline double m_star = -1.0;        // star-particle mass setting
inline double eps_star = 0.0;       // star-formation efficiency; > 0 switches on star particles
inline bool sf_virial = false;      // virial star formation: needs passive variables, refused
inline double sf_trelax = 0.0;
inline double sf_tdiss = 0.0;
inline std::int32_t sf_model = 3;   // star-formation model number
inline bool sf_log_properties = false;  // log the properties of new stars
inline bool sf_imf = false;
inline bool sf_compressive = false;
inline bool randomize_sf = true;
inline double poissmeanmult = 1.0;

// FEEDBACK_PARAMS.
inline double eta_sn = 0.0;   // supernova mass fraction; > 0 enables feedback
inline double eta_ssn = 0.95;
inline double yield = 0.0;    // metal yield
inline double rbubble = 0.0;  // radius of the feedback bubble
inline double f_ek = 1.0;
inline std::int32_t ndebris = 1;
inline double f_w = 0.0;      // mass loading: 0 thermal feedback, > 0 kinetic feedback
inline double f_esn = 1.0;
inline double mass_gmc = -1.0;
inline double kappa_ir = 0.0;
inline bool delayed_cooling = false;  // needs a passive variable, refused by this build
inline bool ir_feedback = false;
inline double ir_eff = 0.75;
inline double t_diss = 20.0;
inline double t_sne = 10.0;           // delay of the supernovae (Myr)
inline double mass_star_max = 120.0;
inline double mass_sne_min = 10.0;

// Seed of the random stream of star formation: a STELLAR_PARAMS key, 0 (the generator's
// default state) while that group is not read.
inline std::int32_t iseed = 0;

void sf_params_defaults();
void feedback_params_defaults();
// Read SF_PARAMS and FEEDBACK_PARAMS (both optional); a malformed group stops the run.
void read_sf_params(const NamelistFile& file, bool& ok);
void read_feedback_params(const NamelistFile& file, bool& ok);
// The domains of the star-formation and feedback settings, once every group that enters the
// unit mass (mass_sph) is read; a value outside clears `ok` with a line naming the key.
void check_sf_params(bool& ok);

}  // namespace orvane
