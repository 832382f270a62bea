/*
 * Restores the built-in light-cone settings, lets the optional &LIGHTCONE_PARAMS group override
 * them, then checks that all three are positive.
 */
#include "amr/movie_parameters.hpp"
#include "amr/read_group.hpp"

namespace orvane {

void lightcone_params_defaults() {
  thetay_cone = 12.5;
  thetaz_cone = 12.5;
  zmax_cone = 2.0;
}

void read_lightcone_params(const NamelistFile& file, bool& ok) {
  lightcone_params_defaults();
  NamelistGroup g("LIGHTCONE_PARAMS");
  g.add("thetay_cone", thetay_cone);
  g.add("thetaz_cone", thetaz_cone);
  g.add("zmax_cone", zmax_cone);
  // The group may be absent; the defaults 12.5, 12.5 and 2.0 then pass the checks below.
  read_group(file, g, false, ok);
  require(thetay_cone > 0.0, "thetay_cone", thetay_cone, "positive", ok);
  require(thetaz_cone > 0.0, "thetaz_cone", thetaz_cone, "positive", ok);
  require(zmax_cone > 0.0, "zmax_cone", zmax_cone, "positive", ok);
}

}  // namespace orvane
