#include "amr/unbuilt_features.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void read_unbuilt_groups(const NamelistFile& file, bool& ok) {
  for (const char* group : {"MOVIE_PARAMS", "LIGHTCONE_PARAMS", "TRACER_PARAMS", "POISSON_PARAMS",
                            "QUIST_PARAMS"})
    if (group_present(file, group))
      namelist_error(std::string("The group &") + group + " is not read by this version yet",
                     ok);
}

void stop_on_unbuilt_features() {
  struct Feature {
    const char* key;
    bool on;
    const char* what;
  };
  const Feature features[] = {
      {"hydro", hydro, "the fluid solver"},
      {"poisson", poisson, "the gravity solver"},
      {"pic", pic, "particles"},
      {"sink", sink, "sink particles"},
      {"clumpfind", clumpfind, "the clump finder"},
      {"unbind", unbind, "particle unbinding"},
      {"make_mergertree", make_mergertree, "merger trees"},
      {"tracer", tracer, "tracer particles"},
      {"lightcone", lightcone, "light cones"},
      {"stellar", stellar, "stellar objects"},
      {"cosmo", cosmo, "cosmological runs"},
      {"rt", rt, "radiative transfer"},
      {"ravit", ravit, "the radiative-transfer coupling"},
  };
  bool stop = false;
  for (const Feature& f : features)
    if (f.on && !stop) {
      print_root(std::string("Error: ") + f.key + "=.true. asks for " + f.what +
                 ", which this version does not have yet");
      stop = true;
    }
  if (stop) clean_stop();
}

}  // namespace orvane
