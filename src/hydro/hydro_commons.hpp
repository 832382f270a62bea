// Fluid state: the conservative variables of every cell (density, three momenta, total energy),
// before and during a step, and the sums the run control reads.
#pragma once

#include "support/farray.hpp"

namespace orvane {

inline FArray<double, 2> uold;  // (1..ncellmax, 1..nvar): state at the start of the step
inline FArray<double, 2> unew;  // (1..ncellmax, 1..nvar): state being updated

inline double mass_sum = 0.0;          // total gas mass of the current step
inline double mass_sum_initial = 0.0;  // its reference, set at the first diagnostic

}  // namespace orvane
