// The fluid settings the Godunov kernel reads, at their built-in values, so that every kernel
// test starts from the same settings whatever the tests before it changed.
#pragma once

#include <string>

#include "amr/amr_parameters.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {

inline void use_kernel_defaults() {
  hydro_params_defaults();
  debug = false;
}

// Calls run(description) once for every Riemann solver, scheme and slope type, with the
// settings in place.
template <typename Run>
void for_each_solver_scheme_and_slope(Run run) {
  for (const char* solver : {"exact", "acoustic", "llf", "hll", "hllc"})
    for (const char* predictor : {"muscl", "plmde"})
      for (int type : {0, 1, 2, 3, 7, 8}) {
        riemann = solver;
        scheme = predictor;
        slope_type = type;
        run(std::string(solver) + " " + predictor + " slope type " + std::to_string(type));
      }
}

}  // namespace orvane
