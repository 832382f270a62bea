#include "run/unbuilt_features.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_parameters.hpp"
#include "pm/sf_parameters.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void stop_on_unbuilt_features() {
  struct Feature {
    const char* setting;
    bool on;
    const char* what;
  };
  const Feature features[] = {
      {"rt=.true.", rt, "radiative transfer"},
      {"ravit=.true.", ravit, "the radiative-transfer coupling"},
      {"filetype='quist'", same_text(filetype, "quist"), "the gas of disc particle files"},
  };
  bool stop = false;
  for (const Feature& f : features)
    if (f.on && !stop) {
      print_root(std::string("Error: ") + f.setting + " asks for " + f.what +
                 ", which this version does not have yet");
      stop = true;
    }
  if (stop) clean_stop_all();  // every process meets the same switches
}

}  // namespace orvane
