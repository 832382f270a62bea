/*
 * Sets up the sink settings in two passes. The first puts defaults into the shared parameter
 * variables, overwrites them from the namelist group, then settles what depends on them: the
 * finest sink level, the accretion flags and the density threshold d_sink in code units. The
 * second changes nothing and stops the run on values or combinations that cannot work. It relies
 * on the flags and threshold left by the first, so it has to come later.
 */
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "amr/units.hpp"
#include "clump/clfind_commons.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "sink/sink_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// Assigns every setting again, so a key absent from the group ends with its default and not a
// value from an earlier read.
void sink_params_defaults() {
  // Negative means not given; derive_d_sink tells the three keys apart by sign.
  n_sink = rho_sink = d_sink = -1.0;
  accretion_scheme = "none";
  merging_timescale = -1.0;
  ir_cloud_massive = 4;
  sink_soft = 2.0;
  mass_sink_direct_force = -1.0;
  ir_cloud = 4;
  nsinkmax = 2000;
  create_sinks = false;
  check_energies = true;
  mass_sink_seed = mass_smbh_seed = 0.0;
  c_acc = 0.75;
  // 0 is a placeholder that read_sink_params replaces with nlevelmax.
  nlevelmax_sink = 0;
  eddington_limit = false;
  eddington_cap = 1.0;
  acc_sink_boost = 1.0;
  mass_merger_vel_check = 1e100;
  clump_core = verbose_agn = false;
  t2_agn = 1e12;
  t2_min = 1e7;
  cone_opening = 180.0;
  mass_halo_agn = mass_clump_agn = 1e10;
  mass_star_agn = 0.0;
  agn_fbk_frac_ener = 1.0;
  agn_fbk_frac_mom = 0.0;
  t2_max = 1e9;
  v_max = 2000.0;
  boost_threshold_density = 0.1;
  epsilon_kin = 1.0;
  agn_fbk_mode_switch_threshold = 0.01;
  kin_mass_loading = 100.0;
  bondi_use_vrel = true;
  smbh = agn = false;
  max_mass_nsc = 1e15;
  agn_acc_method = "mass";
  agn_inj_method = "volume";
  sink_descent = false;
  gamma_grad_descent = 0.0;
  fudge_graddescent = 1.0;
  // These two are not namelist keys; read_sink_params derives them from accretion_scheme.
  bondi_accretion = threshold_accretion = false;
}

// Ties each key to its shared variable, so the defaults must already be in place when this runs. A
// new setting needs a line both here and in sink_params_defaults.
static NamelistStatus read_sink_group(const NamelistFile& file) {
  NamelistGroup g("SINK_PARAMS");
  g.add("n_sink", n_sink);
  g.add("rho_sink", rho_sink);
  g.add("d_sink", d_sink);
  g.add("accretion_scheme", accretion_scheme, accretion_scheme_length);
  g.add("merging_timescale", merging_timescale);
  g.add("ir_cloud_massive", ir_cloud_massive);
  g.add("sink_soft", sink_soft);
  g.add("mass_sink_direct_force", mass_sink_direct_force);
  g.add("ir_cloud", ir_cloud);
  g.add("nsinkmax", nsinkmax);
  g.add("create_sinks", create_sinks);
  g.add("check_energies", check_energies);
  g.add("mass_sink_seed", mass_sink_seed);
  g.add("mass_smbh_seed", mass_smbh_seed);
  g.add("c_acc", c_acc);
  g.add("nlevelmax_sink", nlevelmax_sink);
  g.add("eddington_limit", eddington_limit);
  g.add("eddington_cap", eddington_cap);
  g.add("acc_sink_boost", acc_sink_boost);
  g.add("mass_merger_vel_check", mass_merger_vel_check);
  g.add("clump_core", clump_core);
  g.add("verbose_agn", verbose_agn);
  g.add("t2_agn", t2_agn);
  g.add("t2_min", t2_min);
  g.add("cone_opening", cone_opening);
  g.add("mass_halo_agn", mass_halo_agn);
  g.add("mass_clump_agn", mass_clump_agn);
  g.add("mass_star_agn", mass_star_agn);
  g.add("agn_fbk_frac_ener", agn_fbk_frac_ener);
  g.add("agn_fbk_frac_mom", agn_fbk_frac_mom);
  g.add("t2_max", t2_max);
  g.add("v_max", v_max);
  g.add("boost_threshold_density", boost_threshold_density);
  g.add("epsilon_kin", epsilon_kin);
  g.add("agn_fbk_mode_switch_threshold", agn_fbk_mode_switch_threshold);
  g.add("kin_mass_loading", kin_mass_loading);
  g.add("bondi_use_vrel", bondi_use_vrel);
  g.add("smbh", smbh);
  g.add("agn", agn);
  g.add("max_mass_nsc", max_mass_nsc);
  g.add("agn_acc_method", agn_acc_method, agn_method_length);
  g.add("agn_inj_method", agn_inj_method, agn_method_length);
  g.add("sink_descent", sink_descent);
  g.add("gamma_grad_descent", gamma_grad_descent);
  g.add("fudge_graddescent", fudge_graddescent);
  return read_fluid_group(file, g, false);  // a malformed group stops the run
}

// The threshold in code units from whichever of the three keys is given; a key counts as given
// when positive and as not given when negative (exactly 0 is neither, and falls to the Jeans
// value).
static void derive_d_sink(double scale_d, double scale_nH, double scale_T2) {
  // Set and unset are separate tests because 0 is neither. For example, n_sink = 100 with the
  // other two at -1 takes the third branch and gives d_sink = 100 / scale_nH, while two positive
  // keys stop the run whatever the third holds.
  const bool rho_set = rho_sink > 0.0, n_set = n_sink > 0.0, d_set = d_sink > 0.0;
  const bool rho_unset = rho_sink < 0.0, n_unset = n_sink < 0.0, d_unset = d_sink < 0.0;
  if (rho_unset && n_unset && d_set) {
    print_root("Found d_sink! Assuming code units");
  } else if (rho_set && n_unset && d_unset) {
    print_root("Found rho_sink! Assuming g/cc");
    d_sink = rho_sink / scale_d;
  } else if (rho_unset && n_set && d_unset) {
    print_root("Found n_sink! Assuming H/cc");
    d_sink = n_sink / scale_nH;
  } else if ((rho_set && n_set) || (rho_set && d_set) || (n_set && d_set)) {
    settings_stop({"Use n_sink [H/cc] OR rho_sink [g/cc] OR d_sink [code_units]"});
  } else {
    print_root("Trying to setting sink threshold such that jeans length at ");
    print_root("max resolution is resolved by 4 cells, assuming isothermal gas");
    // A zero temperature would make the sound speed, and with it the threshold, zero.
    if (t2_star == 0.0) settings_stop({"No value for T2_star given. Do not know what to do..."});
    // Jeans length of 4 finest cells with G = 1: d = (pi/16) c^2 / dx^2.
    const double dx =
        boxlen * std::pow(0.5, nlevelmax_sink) / static_cast<double>(coarse_imax - coarse_imin + 1);
    // Squared isothermal sound speed in code units.
    const double c2 = t2_star / scale_T2;
    // Follows from setting the Jeans length sqrt(pi c^2 / d) equal to 4 dx. With boxlen = 1, one
    // coarse cell across and nlevelmax_sink = 10, dx is 1/1024 and d_sink is about 2.06e5 times
    // c2; each further level raises it fourfold.
    d_sink = 0.196349540625 * c2 / (dx * dx);
    print_root("d_sink = " + free_real(d_sink));
    print_root("rho_sink = " + free_real(d_sink * scale_d));
    print_root("n_sink = " + free_real(d_sink * scale_nH));
  }
}

// The order matters: defaults, group, level limit, then threshold, since the Jeans value uses the
// final nlevelmax_sink.
void read_sink_params(const NamelistFile& file) {
  sink_params_defaults();
  double scale_l = 0.0, scale_t = 0.0, scale_d = 0.0, scale_v = 0.0, scale_nH = 0.0,
         scale_T2 = 0.0;
  // With cosmo the scales stay zero, which is why derive_d_sink is skipped below; it would divide
  // by them.
  if (!cosmo) units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);

  if (read_sink_group(file) == NamelistStatus::missing) {
    print_root("You did not set up &SINK_PARAMS in the namelist file");
    print_root("Using default values ");
  }
  if (levelmin == nlevelmax)
    settings_stop({"sink particles do currently not work in a single-level cartesian grid",
               "because they need level 1 to be activated."});
  // With nlevelmax = 12, a value of 0 or 15 becomes 12 and 10 stays 10.
  if (nlevelmax_sink <= 0 || nlevelmax_sink > nlevelmax) nlevelmax_sink = nlevelmax;

  const bool accretion = !same_text(accretion_scheme, "none");
  // Only a notice; the run goes on.
  if (create_sinks && !accretion) {
    print_root("formation of new sinks without subsequent accretion is pointless.");
    print_root("Choose accretion_scheme=...!");
  }
  if ((create_sinks || accretion) && !hydro)
    settings_stop({"sink creation and accretion require hydro to be turned on"});
  // The default of 0 fails here, so the namelist has to give a positive seed mass. The negated
  // test also catches NaN.
  if (!(mass_sink_seed > 0.0)) settings_stop({"Sink seed mass is not specified. Exiting."});

  // An unknown scheme name leaves both flags false, which check_sink_params uses to reject it.
  bondi_accretion = same_text(accretion_scheme, "bondi");
  threshold_accretion = same_text(accretion_scheme, "threshold");
  if ((create_sinks || accretion) && !cosmo) derive_d_sink(scale_d, scale_nH, scale_T2);

  // Only a warning. The default of -1 keeps it quiet, while 0 already counts as direct force being
  // requested.
  if ((nx == 1 || ny == 1 || nz == 1) && mass_sink_direct_force >= 0.0) {
    print_root("periodic boundaries in combination with ");
    print_root("direct force sinks are not treated accurately....");
  }
}

// Also reads settings from outside the sink group, such as poisson and saddle_threshold, so those
// must have their final values before the call.
void check_sink_params() {
  // The message drops trailing blanks from the name. For an all-blank name find_last_not_of
  // returns npos, and adding 1 wraps to 0, so the quotes come out empty.
  if (!same_text(accretion_scheme, "none") && !bondi_accretion && !threshold_accretion)
    settings_stop({"Error in the namelist: accretion_scheme='" +
           accretion_scheme.substr(0, accretion_scheme.find_last_not_of(' ') + 1) +
           "' is not one of none, bondi, threshold"});
  // Catches a threshold that is still at its default of -1 as well as a zero or NaN one.
  if (threshold_accretion && !(d_sink > 0.0))
    settings_stop({"Error in the namelist: accretion_scheme='threshold' needs a positive density threshold, but d_sink=" +
                   real_text(d_sink) + " (set n_sink, rho_sink or d_sink)"});
  // Applies even when agn is off, so a misspelt method stops any run that reaches this check.
  if (!same_text(agn_inj_method, "mass") && !same_text(agn_inj_method, "volume"))
    settings_stop({"Error in the namelist: agn_inj_method='" +
                   agn_inj_method.substr(0, agn_inj_method.find_last_not_of(' ') + 1) + "' is not one of mass, volume"});
  if (!(sink_soft > 0.0))
    settings_stop({"Error in the namelist: sink_soft=" + real_text(sink_soft) +
           " should be positive (the softening length of the sink forces)"});
  if (nsinkmax < 1)
    settings_stop({"Error in the namelist: nsinkmax=" + std::to_string(nsinkmax) +
           " should be at least 1 (the capacity of the sink table)"});
  // Both second-pass inputs of sink formation come from the gravity solver: the acceleration
  // of the boundness test and the stellar density of the seeding test.
  if (create_sinks && check_energies && !poisson)
    settings_stop({"Error in the namelist: create_sinks=.true. with check_energies=.true. needs poisson=.true. "
                   "(no clump could pass the energy test without gravity)"});
  // Applies whether or not check_energies is on; with the default mass_star_agn of 0 it never
  // triggers.
  if (create_sinks && mass_star_agn > 0.0 && !poisson)
    settings_stop({"Error in the namelist: create_sinks=.true. with mass_star_agn=" + real_text(mass_star_agn) +
                   " needs poisson=.true. (the stellar mass of a clump is read from the gravity source density)"});
  if (smbh && !(saddle_threshold > 0.0))
    settings_stop({"Error in the namelist: smbh=.true. needs haloes, but saddle_threshold=" +
           real_text(saddle_threshold) + " is not positive"});
}

}  // namespace orvane
