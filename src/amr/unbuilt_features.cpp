/*
 * Checks the run's switches against a table of features and stops the run if one of them is on,
 * naming only the first in table order.
 */
#include "amr/unbuilt_features.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "pm/pm_parameters.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void stop_on_unbuilt_features() {
  struct Feature {
    const char* key;
    bool on;
    const char* what;
  };
  // The table is filled anew at each call, so the switches must have their final values by then.
  const Feature features[] = {
      {"hydro", hydro, "the fluid solver"},
      {"poisson", poisson, "the gravity solver"},
      {"pic", pic, "particles"},
      {"sink", sink, "sink particles"},
      {"clumpfind", clumpfind, "the clump finder"},
      {"unbind", unbind, "particle unbinding"},
      {"make_mergertree", make_mergertree, "merger trees"},
      {"tracer", tracer, "tracer particles"},
      {"MC_tracer", MC_tracer, "Monte-Carlo tracer particles"},
      {"lightcone", lightcone, "light cones"},
      {"movie", movie, "movie maps"},
      {"stellar", stellar, "stellar objects"},
      {"cosmo", cosmo, "cosmological runs"},
      {"rt", rt, "radiative transfer"},
      {"ravit", ravit, "the radiative-transfer coupling"},
  };
  bool stop = false;
  for (const Feature& f : features)
    if (f.on && !stop) {
      // With pic and sink both on, the message is "Error: pic=.true. asks for particles, ..." and
      // sink goes unreported until pic is turned off.
      print_root(std::string("Error: ") + f.key + "=.true. asks for " + f.what +
                 ", which this version does not have yet");
      stop = true;
    }
  if (stop) clean_stop_all();  // every process meets the same switches
}

}  // namespace orvane
