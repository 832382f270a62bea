/*
 * Reads TRACER_PARAMS and checks it against the switches of RUN_PARAMS. It must run after the run
 * and mesh groups, because it uses their tracer, pic, hydro and nlevelmax.
 */
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {

void tracer_params_defaults() {
  MC_tracer = false;
  tracer_feed.clear();
  tracer_feed_fmt = "ascii";
  tracer_mass = -1.0;
  tracer_first_balance_part_per_cell = 0;
  tracer_first_balance_levelmin = -1;
}

void read_tracer_params(const NamelistFile& file, bool& ok) {
  tracer_params_defaults();
  NamelistGroup g("TRACER_PARAMS");
  g.add("MC_tracer", MC_tracer);
  g.add("tracer_feed", tracer_feed, 1025);
  g.add("tracer_feed_fmt", tracer_feed_fmt, 10);
  g.add("tracer_mass", tracer_mass);
  g.add("tracer_first_balance_part_per_cell", tracer_first_balance_part_per_cell);
  g.add("tracer_first_balance_levelmin", tracer_first_balance_levelmin);
  read_group(file, g, false, ok);
  require(tracer_first_balance_part_per_cell >= 0, "tracer_first_balance_part_per_cell",
          tracer_first_balance_part_per_cell, "at least 0", ok);

  // Zero or a negative value, including the default -1, becomes one level above the finest: with
  // nlevelmax=14 it is 15, which no level of the run reaches. A positive value is kept.
  if (tracer_first_balance_levelmin <= 0) tracer_first_balance_levelmin = nlevelmax + 1;
  // The checks are independent, so a Monte-Carlo run without pic but with tracer set reports both
  // the next error and the one after it.
  if (MC_tracer && !tracer)
    namelist_error("Error: you have activated the MC tracer but not the tracers in RUN_PARAMS.", ok);
  if (MC_tracer && !pic)
    namelist_error("Error: you have activated the MC tracer but pic is false.", ok);
  if (tracer && !pic) namelist_error("Error: tracer particles need pic=.true. in RUN_PARAMS.", ok);
  // The Monte-Carlo tracers follow the face mass fluxes of the fluid step.
  if (MC_tracer && !hydro)
    namelist_error("Error: you have activated the MC tracer but hydro is false.", ok);
}

}  // namespace orvane
