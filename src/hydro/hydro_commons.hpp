// Fluid state shared with the run control.
#pragma once

namespace orvane {

inline double mass_sum = 0.0;          // total gas mass of the current step
inline double mass_sum_initial = 0.0;  // its reference, set at the first diagnostic

}  // namespace orvane
