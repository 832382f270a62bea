// Settings of the sink particles (SINK_PARAMS) and the two accretion-scheme flags derived from
// them. The reader sets every key to its built-in default first; the sink routines, the
// clump-finder settings and sink formation and accretion read the values it leaves.
#pragma once

#include <cstdint>
#include <string>

#include "clump/clfind_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/namelist.hpp"

namespace orvane {

constexpr std::size_t accretion_scheme_length = 15;
constexpr std::size_t agn_method_length = 15;

// Density threshold of sinks: hydrogen atoms per cm^3 and g/cm^3. Each counts as given when
// positive; `d_sink`, in code units (clfind_commons.hpp), is the one the rest of the program
// reads.
inline double n_sink = -1.0, rho_sink = -1.0;
inline std::string accretion_scheme = "none";  // 'none', 'bondi' or 'threshold'
inline double merging_timescale = -1.0;        // years
inline std::int32_t ir_cloud_massive = 4;      // cells within which cloud particles carry mass
inline double sink_soft = 2.0;                 // gravitational softening, in finest sink cells
inline double mass_sink_direct_force = -1.0;   // solar masses; negative: no direct force
inline std::int32_t ir_cloud = 4;              // radius of a sink's cloud, in cells
inline std::int32_t nsinkmax = 2000;           // capacity of the sink table
inline bool create_sinks = false, check_energies = true;
inline double mass_sink_seed = 0.0, mass_smbh_seed = 0.0;  // solar masses
inline double c_acc = 0.75;
// nlevelmax_sink, the level of the sinks' length scale: hydro_parameters.hpp.
inline bool eddington_limit = false;
inline double eddington_cap = 1.0, acc_sink_boost = 1.0;
inline double mass_merger_vel_check = 1e100;  // solar masses
inline bool clump_core = false, verbose_agn = false;
inline double t2_agn = 1e12, t2_min = 1e7, cone_opening = 180.0;
inline double mass_halo_agn = 1e10, mass_clump_agn = 1e10, mass_star_agn = 0.0;
inline double agn_fbk_frac_ener = 1.0, agn_fbk_frac_mom = 0.0;
inline double t2_max = 1e9, v_max = 2000.0, boost_threshold_density = 0.1, epsilon_kin = 1.0;
inline double agn_fbk_mode_switch_threshold = 0.01, kin_mass_loading = 100.0;
inline bool bondi_use_vrel = true, smbh = false, agn = false;
inline double max_mass_nsc = 1e15;  // solar masses
inline std::string agn_acc_method = "mass", agn_inj_method = "volume";
inline bool sink_descent = false;
inline double gamma_grad_descent = 0.0, fudge_graddescent = 1.0;

// Derived from `accretion_scheme`.
inline bool bondi_accretion = false, threshold_accretion = false;

void sink_params_defaults();

// Reads SINK_PARAMS, checks the combination of settings, clamps `nlevelmax_sink` and derives
// `d_sink`; a fatal combination stops every process after process 1 printed why. Needs the
// run, mesh and fluid groups read before (coarse index range, `t2_star`).
void read_sink_params(const NamelistFile& file);

// The checks of settings the sink routines would divide by, index with or never act on; run
// after the clump-finder settings are read, since one of them combines both groups.
void check_sink_params();

}  // namespace orvane
