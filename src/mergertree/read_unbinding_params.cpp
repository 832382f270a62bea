#include <cmath>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_finder.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mergertree/unbinding.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void unbinding_params_defaults() {
  nmassbins = 50;
  logbins = true;
  particlebased_clump_output = false;
  saddle_pot = true;
  iter_properties = true;
  conv_limit = 0.009999999776482582;
  repeat_max = 100;
  unbinding_step = unbinding;
}

void read_unbinding_params(const NamelistFile& file) {
  unbinding_params_defaults();
  NamelistGroup g("UNBINDING_PARAMS");
  g.add("nmassbins", nmassbins);
  g.add("logbins", logbins);
  g.add("particlebased_clump_output", particlebased_clump_output);
  g.add("saddle_pot", saddle_pot);
  g.add("iter_properties", iter_properties);
  g.add("conv_limit", conv_limit);
  g.add("repeat_max", repeat_max);
  // A malformed group stops the run; a missing one keeps every default.
  if (read_fluid_group(file, g, false) == NamelistStatus::missing)
    print_root("You did not set up namelist &UNBDINGING_PARAMS in parameter file.");

  if (unbind && !clumpfind)
    settings_stop({"You want particle unbinding, but didn't turn on clump finding.",
                   "set clumpfind=.true. or unbind=.false. in your namelist."});
  // The clump finder hands its catalogue to the unbinding, which runs only with particles:
  // without them no catalogue would be written at all.
  if (unbind && !pic)
    settings_stop({"Error in the namelist: unbind=.true. with pic=.false.: the unbinding needs "
                   "particles (set pic=.true. or unbind=.false.)"});
  bool ok = true;
  // A level whose velocities never converge ends only at the pass limit.
  require(repeat_max >= 1, "repeat_max", repeat_max, "at least 1", ok);
  // The bin radii divide by the number of bins.
  require(nmassbins >= 1, "nmassbins", nmassbins, "at least 1", ok);
  require(std::isfinite(conv_limit) && conv_limit >= 0.0, "conv_limit", conv_limit,
          "a finite number not below 0", ok);
  if (!ok) clean_stop_all();
}

}  // namespace orvane
