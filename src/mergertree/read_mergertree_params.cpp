#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "clump/clfind_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mergertree/merger_tree.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void mergertree_params_defaults() {
  nmost_bound = 200;
  max_past_snapshots = 0;
  use_exclusive_mass = true;
  make_mock_galaxies = true;
}

void read_mergertree_params(const NamelistFile& file) {
  mergertree_params_defaults();
  NamelistGroup g("MERGERTREE_PARAMS");
  g.add("nmost_bound", nmost_bound);
  g.add("max_past_snapshots", max_past_snapshots);
  g.add("use_exclusive_mass", use_exclusive_mass);
  g.add("make_mock_galaxies", make_mock_galaxies);
  // A malformed group stops the run; a missing one keeps every default.
  if (read_fluid_group(file, g, false) == NamelistStatus::missing)
    print_root("You did not set up namelist &MERGERTREE_PARAMS in parameter file.");

  if (!make_mergertree) return;
  // The trees link the clumps of the clump finder: without it there is nothing to link.
  if (!clumpfind)
    settings_stop({"Error in the namelist: make_mergertree=.true. needs the clump finder "
                   "(set clumpfind=.true. or make_mergertree=.false.)"});
  // A negative count would size the tracer tables negatively; 0 marks no tracer.
  bool ok = true;
  require(nmost_bound >= 0, "nmost_bound", nmost_bound, "at least 0", ok);
  if (!ok) clean_stop_all();
  if (!unbind) {
    print_root("You set make_mergertree=.true., but not unbind=.true.");
    print_root("I am setting unbind=.true.");
    unbind = true;
  }
}

}  // namespace orvane
