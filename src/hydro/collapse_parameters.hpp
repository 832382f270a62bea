// Dense-core settings of INIT_PARAMS. They are read and stored so that parameter files that set
// them still read; no routine of this build uses them.
#pragma once

namespace orvane {

inline double alpha_dense_core = 0.5400000214576721;  // 0.54 held in single precision
inline double beta_dense_core = 0.07999999821186066;  // 0.08 held in single precision
inline double crit_dense_core = 0.0, delta_rho = 0.0, theta_mag = 0.0, mach = 0.0;
inline double mass_c = 1.0;

}  // namespace orvane
