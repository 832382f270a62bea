/*
 * Reads RUN_PARAMS, the group with the switches that turn the parts of the program on, and makes
 * its settings consistent. Defaults come first, then the values of the file, then the adjustments
 * and checks that depend on several of them. The other groups are read later and test these
 * switches, so the adjusted values must be final when read_run_params returns. The checks go on
 * after an error, so one run can report several.
 */
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "run/read_params.hpp"

namespace orvane {

void run_params_defaults() {
  clumpfind = cosmo = pic = sink = tracer = lightcone = poisson = hydro = rt = false;
  verbose = debug = false;
  nrestart = 0;
  ncontrol = 1;
  nstepmax = 1000000;
  nsubcycle.fill(2);
  nremap = 0;
  ordering = "hilbert";
  bisec_tol = 0.05;
  static_run = false;
  overload = 1;
  cost_weighting = true;
  ravit = false;
  nrestart_quad = 0;
  restart_remap = static_dm = static_gas = static_stars = false;
  convert_birth_times = use_proper_time = false;
  unbind = make_mergertree = stellar = false;
}

void read_run_params(const NamelistFile& file, bool& ok) {
  run_params_defaults();
  NamelistGroup g("RUN_PARAMS");
  g.add("clumpfind", clumpfind);
  g.add("cosmo", cosmo);
  g.add("pic", pic);
  g.add("sink", sink);
  g.add("tracer", tracer);
  g.add("lightcone", lightcone);
  g.add("poisson", poisson);
  g.add("hydro", hydro);
  g.add("rt", rt);
  g.add("verbose", verbose);
  g.add("debug", debug);
  g.add("nrestart", nrestart);
  g.add("ncontrol", ncontrol);
  g.add("nstepmax", nstepmax);
  g.add("nsubcycle", nsubcycle);
  g.add("nremap", nremap);
  g.add("ordering", ordering, 128);
  g.add("bisec_tol", bisec_tol);
  // The key `static` is a reserved word in C++, hence the different name of the variable.
  g.add("static", static_run);
  g.add("overload", overload);
  g.add("cost_weighting", cost_weighting);
  g.add("ravit", ravit);
  g.add("nrestart_quad", nrestart_quad);
  g.add("restart_remap", restart_remap);
  g.add("static_dm", static_dm);
  g.add("static_gas", static_gas);
  g.add("static_stars", static_stars);
  g.add("convert_birth_times", convert_birth_times);
  g.add("use_proper_time", use_proper_time);
  g.add("unbind", unbind);
  g.add("make_mergertree", make_mergertree);
  g.add("stellar", stellar);
  // This build has no passive scalars, so `remap_pscalar` names no storage and is refused as an
  // unknown key.
  read_group(file, g, true, ok);

  // Applied after the read, so verbose=.true. in the file makes process 1 alone print the progress
  // messages.
  if (myid != 1) verbose = false;
  if (stellar && !sink)
    namelist_error("Error in the namelist: sink=.true. is needed if stellar=.true. !", ok);
  // Sinks switch the particles on even when the file says pic=.false.; read_tracer_params, which
  // runs later, then finds pic set.
  if (sink) pic = true;
  // Both options are dropped without an error in a run without cosmology, whatever the file gave.
  if (!cosmo) {
    use_proper_time = false;
    convert_birth_times = false;
  }

  // Values that later code could not work with.
  if (ordering != "hilbert" && ordering != "planar" && ordering != "angular" &&
      ordering != "bisection")
    namelist_error("Error in the namelist: ordering='" + ordering +
                       "' is not one of hilbert, planar, angular, bisection",
                   ok);
  if (ncontrol <= 0)
    namelist_error("Error in the namelist: ncontrol=" + std::to_string(ncontrol) +
                       " should be positive",
                   ok);
  // Every level up to MAXLEVEL is checked, not just those the run uses. The loop ends at the first
  // bad entry: with nsubcycle(3)=4 and nsubcycle(5)=0, only level 3 is reported.
  for (int i = 1; i <= MAXLEVEL; ++i)
    if (nsubcycle(i) != 1 && nsubcycle(i) != 2) {
      namelist_error("Error in the namelist: nsubcycle(" + std::to_string(i) + ")=" +
                         std::to_string(nsubcycle(i)) + " should be 1 or 2",
                     ok);
      break;
    }
  if (overload <= 0)
    namelist_error("Error in the namelist: overload=" + std::to_string(overload) +
                       " should be positive",
                   ok);
  require(nrestart >= 0, "nrestart", nrestart, "at least 0 (0 for a fresh start)", ok);
}

}  // namespace orvane
