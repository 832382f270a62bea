// Fluid state: the conservative variables of every cell (density, three momenta, total energy),
// before and during a step, and the sums the run control reads.
#pragma once

#include "support/farray.hpp"

namespace orvane {

inline FArray<double, 2> uold;  // (1..ncellmax, 1..nvar): state at the start of the step
inline FArray<double, 2> unew;  // (1..ncellmax, 1..nvar): state being updated

// Optional per-cell arrays, allocated (zeroed) by init_hydro when their switch is set.
inline FArray<double, 2> tracer_flux;  // (1..ncellmax, 1..6): face mass fluxes (MC_tracer)
inline FArray<double, 1> fb_momentum_old, fb_momentum_new;  // feedback momenta (momentum_feedback > 0)
inline FArray<double, 1> div_vel, eint_adv;  // dual-energy scheme (pressure_fix)
inline FArray<double, 1> equilibrium_density, equilibrium_pressure;  // strict_equilibrium > 0

inline double mass_sum = 0.0;          // total gas mass of the current step
// Its reference, mass_sum_initial, is stored in the mesh snapshot (amr_commons.hpp).

}  // namespace orvane
