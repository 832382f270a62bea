// The cooling settings of the tests.
#pragma once

#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"

namespace orvane::test {

// The background the start-up chooses by default: model 2 with J0 = 0, on the falling floor
// alone, with the default mass fractions.
inline void start_up_background() {
  cooling_module_defaults();
  x = 0.76;
  y = 0.24;
  uv_model_6 = false;
  uv_model_2 = true;
  j0_norm = 0.0;
}

}  // namespace orvane::test
