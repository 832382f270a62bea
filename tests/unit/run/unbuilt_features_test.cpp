// Every switch of a subsystem this program does not have stops the run with a line naming it.
#include <gtest/gtest.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/quist_parameters.hpp"
#include "run/quist_commons.hpp"
#include "run/unbuilt_features.hpp"
#include "sink/sink_parameters.hpp"
#include "starformation/sf_parameters.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {
namespace {

TEST(UnbuiltFeatures, EachSwitchStopsTheRunNamingIt) {
  myid = 1;
  ncpu = 1;
  // Each case switches its setting on (true) or back to its default (false).
  struct Case {
    void (*set)(bool on);
    const char* line;
  };
  const Case cases[] = {
      {[](bool on) { rt = on; },
       "Error: rt=.true. asks for radiative transfer, which is not part of this program"},
      {[](bool on) { ravit = on; },
       "Error: ravit=.true. asks for the radiative-transfer coupling, which is not part of this "
       "program"},
      {[](bool on) { filetype = on ? "quist" : "ascii"; },
       "Error: filetype='quist' asks for the gas of disc particle files, which is not part of this "
       "program"},
      {[](bool on) { ic_mask_ivar = on ? 6 : 0; },
       "Error: ic_mask_ivar and ic_mask_ptype act only on the gas of disc particle files, which "
       "this program does not load"},
      {[](bool on) { ic_mask_ptype = on ? 2 : -1; },
       "Error: ic_mask_ivar and ic_mask_ptype act only on the gas of disc particle files, which "
       "this program does not load"},
  };
  quist_params_defaults();
  for (const Case& c : cases) c.set(false);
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
    c.set(true);
    ORVANE_EXPECT_STOP(stop_on_unbuilt_features(), c.line);
    c.set(false);
  }
}

// Sinks run with direct force or on the mesh through their clouds, accrete by either scheme and
// form: none of it stops the run.
TEST(UnbuiltFeatures, SinksRunAccreteAndForm) {
  myid = 1;
  ncpu = 1;
  sink_params_defaults();
  quist_params_defaults();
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
