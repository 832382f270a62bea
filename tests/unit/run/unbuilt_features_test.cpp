// Every switch of a subsystem this version does not have stops the run with a line naming it.
#include <gtest/gtest.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "hydro/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_parameters.hpp"
#include "pm/sf_parameters.hpp"
#include "run/unbuilt_features.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane {
namespace {

TEST(UnbuiltFeatures, EachSwitchStopsTheRunNamingIt) {
  myid = 1;
  ncpu = 1;
  struct Case {
    bool* flag;
    const char* line;
  };
  const Case cases[] = {
      {&rt, "Error: rt=.true. asks for radiative transfer"},
      {&ravit, "Error: ravit=.true. asks for the radiative-transfer coupling"},
  };
  for (const Case& c : cases) *c.flag = false;
  stop_on_unbuilt_features();  // nothing switched on: returns
  // The cooling step, the clump finder, the unbinding, gravity, particles, tracers, star
  // formation with its floor, thermal and kinetic feedback, the feedback momenta, stellar
  // objects, light cones and merger trees with their galaxy light cone are built: their
  // switches run.
  cooling = cooling_ism = barotropic_eos = clumpfind = unbind = poisson = pic = star = lightcone = true;
  tracer = MC_tracer = true;
  t2_star = 1.0;
  eta_sn = 0.1;
  f_w = 1.0;
  momentum_feedback = 1;
  stellar = true;
  make_mergertree = true;
  stop_on_unbuilt_features();
  make_mergertree = false;
  stellar = false;
  cooling = cooling_ism = barotropic_eos = clumpfind = unbind = poisson = pic = star = lightcone = false;
  tracer = MC_tracer = false;
  t2_star = eta_sn = f_w = 0.0;
  momentum_feedback = 0;
  for (const Case& c : cases) {
    *c.flag = true;
    ORVANE_EXPECT_STOP(stop_on_unbuilt_features(),
                       std::string(c.line) + ", which this version does not have yet");
    *c.flag = false;
  }
}

// Sinks run with direct force or on the mesh through their clouds, accrete by either scheme and
// form: none of it stops the run.
TEST(UnbuiltFeatures, SinksRunAccreteAndForm) {
  myid = 1;
  ncpu = 1;
  sink_params_defaults();
  sink = true;
  for (bool create : {false, true})
    for (double direct_force : {0.0, -1.0})
      for (const char* scheme : {"none", "bondi", "threshold"}) {
        create_sinks = create;
        mass_sink_direct_force = direct_force;
        accretion_scheme = scheme;
        stop_on_unbuilt_features();
      }
  sink_params_defaults();
  sink = false;
}

}  // namespace
}  // namespace orvane
