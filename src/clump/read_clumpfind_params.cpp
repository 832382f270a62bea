/*
 * Fills the clump finder's global settings from the namelist group CLUMPFIND_PARAMS and reduces
 * the ways of giving a density threshold to one value, density_threshold in code units. Defaults
 * are set first, so a name absent from the group keeps its default. The checks at the end compare
 * these settings with others such as nvar, poisson, hydro and mass_sph, which must hold their
 * values by then.
 */
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "amr/units.hpp"
#include "clump/clfind_commons.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {

void clumpfind_params_defaults() {
  ivar_clump = 1;
  relevance_threshold = 2.0;
  // A negative threshold stands for "not given": read_clumpfind_params tests the sign of this one
  // and of n_clfind and rho_clfind.
  density_threshold = -1.0;
  saddle_threshold = -1.0;
  mass_threshold = 0.0;
  clinfo = false;
  n_clfind = rho_clfind = -1.0;
  age_cut_clfind = 0.0;
  output_clump_field = false;
}

static NamelistStatus read_clumpfind_group(const NamelistFile& file) {
  NamelistGroup g("CLUMPFIND_PARAMS");
  g.add("ivar_clump", ivar_clump);
  g.add("relevance_threshold", relevance_threshold);
  g.add("density_threshold", density_threshold);
  g.add("saddle_threshold", saddle_threshold);
  g.add("mass_threshold", mass_threshold);
  g.add("clinfo", clinfo);
  g.add("n_clfind", n_clfind);
  g.add("rho_clfind", rho_clfind);
  g.add("age_cut_clfind", age_cut_clfind);
  g.add("output_clump_field", output_clump_field);
  return read_fluid_group(file, g, false);  // a malformed group stops the run
}

void read_clumpfind_params(const NamelistFile& file) {
  clumpfind_params_defaults();
  // With sinks a missing group is tolerated, because the threshold can still be derived from
  // d_sink below; without them there is nothing to derive it from.
  if (read_clumpfind_group(file) == NamelistStatus::missing) {
    print_root("You did not set up namelist &CLUMPFIND_PARAMS in parameter file.");
    if (!sink)
      settings_stop({"That block should a least contain a density ",
                 "threshold n_clfind [parts/cc] or rho_clfind [g/cc]!", "aborting..."});
  }

  // A threshold in code units wins over the physical ones and returns before the cosmology test
  // and the unit conversion.
  if (density_threshold > 0.0) {
    if (rho_clfind > 0.0 || n_clfind > 0.0) {
      print_root("you provided the density threshold in code units.");
      print_root("Ignoring the input in physical units...");
    }
    return;
  }
  // Reached only without a threshold in code units, so a cosmological run cannot use the sink
  // fallback either.
  if (cosmo)
    settings_stop({"For cosmological simulations you have to specify the",
               "clumpfinder density threshold in code units."});
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  if (rho_clfind > 0.0 && n_clfind > 0.0)
    settings_stop({"you set up the clumpfinder threshold in both, H/cc and g/cc, decide!",
               "aborting..."});
  if (rho_clfind < 0.0 && n_clfind < 0.0) {
    if (!sink)
      settings_stop({"The &CLUMPFIND_PARAMS block should a least contain ",
                 "density_threshold [code units], n_clfind [parts/cc]", "or rho_clfind [g/cc]!",
                 "aborting..."});
    // No unit scale is applied here, so d_sink must already be in code units at this call.
    density_threshold = d_sink / 10.0;
    print_root("You did not specify a threshold for the clump finder. ");
    print_root("Setting it to sink threshold / 10. !");
  } else if (n_clfind > 0.0) {
    // scale_nH is the number density of one code unit: n_clfind = 10 with scale_nH = 0.1 gives a
    // threshold of 100.
    density_threshold = n_clfind / scale_nH;
  } else if (rho_clfind > 0.0) {
    density_threshold = rho_clfind / scale_d;
  }
}

void check_clumpfind_params() {
  if (ivar_clump < -1 || ivar_clump > nvar)
    settings_stop({"Error in the namelist: ivar_clump=" + std::to_string(ivar_clump) +
           " names no density field (-1 star particles, 0 dark matter, 1 to " +
           std::to_string(nvar) + " a fluid variable)"});
  // The particle densities are deposited into the gravity source density.
  if (ivar_clump <= 0 && !poisson)
    settings_stop({"Error in the namelist: ivar_clump=" + std::to_string(ivar_clump) +
           " takes a particle density, which needs poisson=.true."});
  if (clumpfind && ivar_clump >= 1 && !hydro)
    settings_stop({"Error in the namelist: ivar_clump=" + std::to_string(ivar_clump) +
           " takes a fluid variable, which needs hydro=.true."});
  // The negated comparison also catches a mass_sph that is not a number; the run goes on after the
  // warning.
  if (mass_threshold > 0.0 && ivar_clump >= 1 && !(mass_sph > 0.0))
    print_root("Warning: mass_threshold=" + real_text(mass_threshold) +
               " has no effect: its mass unit mass_sph=" + real_text(mass_sph) +
               " is not positive");
}

}  // namespace orvane
