// Run parameters of the gravity solvers: POISSON_PARAMS.
#pragma once

#include <cstdint>

#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

inline double epsilon;               // convergence tolerance of the Poisson solvers
inline std::int32_t gravity_type;    // deprecated, translated into the three keys below
inline FixedArray<double, 10> gravity_params;
inline std::int32_t cg_levelmin;     // conjugate gradient from this level on, multigrid below
inline std::int32_t cic_levelmax;    // when positive, particles deposit up to this level only
inline bool self_gravity;            // solve for the matter density
inline std::int32_t gravity_rho_ana_type;    // analytic density model; 0 = none
inline std::int32_t gravity_force_ana_type;  // analytic acceleration model; 0 = none
inline FixedArray<double, 10> gravity_rho_ana_params, gravity_force_ana_params;
inline std::int32_t mg_maxiter;          // most multigrid cycles of one solve
inline std::int32_t mg_safe_mode_reset;  // solves a level stays in the safe multigrid mode

void poisson_params_defaults();
void read_poisson_params(const NamelistFile& file, bool& ok);

}  // namespace orvane
