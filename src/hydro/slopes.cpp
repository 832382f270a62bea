/*
 * Applies the limiter that slope_type names to one cell, choosing it anew on each call, unlike the
 * predictors' loops.
 */
#include "hydro/slopes.hpp"

#include "hydro/hydro_parameters.hpp"
#include "hydro/kernel_stop.hpp"

namespace orvane {

void unknown_slope_type() { kernel_stop("Unknown slope type"); }

void uslope(const StencilPrim& q, CellSlopes& dq, int i, int j, int k, int ngrid) {
  with_slope_limiter(slope_type, [&](auto limiter) { limiter.uslope_with(q, dq, i, j, k, ngrid); });
}

}  // namespace orvane
