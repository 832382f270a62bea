#include "run/unbuilt_features.hpp"

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/quist_parameters.hpp"
#include "starformation/sf_parameters.hpp"
#include "support/clean_stop.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {

void stop_on_unbuilt_features() {
  struct Refusal {
    bool on;
    const char* line;
  };
  const Refusal refusals[] = {
      {rt, "rt=.true. asks for radiative transfer, which is not part of this program"},
      {ravit,
       "ravit=.true. asks for the radiative-transfer coupling, which is not part of this "
       "program"},
      {same_text(filetype, "quist"),
       "filetype='quist' asks for the gas of disc particle files, which is not part of this "
       "program"},
      // The mask keys would mark cells of the gas loaded from disc particle files; left in a
      // parameter file they would silently do nothing.
      {ic_mask_ivar != 0 || ic_mask_ptype != -1,
       "ic_mask_ivar and ic_mask_ptype act only on the gas of disc particle files, which this "
       "program does not load"},
  };
  for (const Refusal& r : refusals)
    if (r.on) {
      print_root(std::string("Error: ") + r.line);
      clean_stop_all();  // every process meets the same switches
    }
}

}  // namespace orvane
