// Slope limiters of the Godunov kernel: limited differences across one cell of the five
// primitive variables along x, y and z, for every grid of a batch.
//
// slope_type: 0 none (first order), 1 minmod, 2 monotonised central, 3 positivity preserving
// (the three directions limited together), 7 van Leer, 8 central limited by 1.5. Any other
// value stops the run with "Unknown slope type".
//
// The predictors choose the limiter once per call (`with_slope_limiter`) and then call the
// limiter's `uslope_with` for every predicted cell, so that the per-cell loops carry no switch.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "hydro/hydro_kernel_types.hpp"

namespace orvane {

// ---- Elemental forms: one slope from the differences dl = q_c - q_-, dr = q_+ - q_c. ----

// Minmod: the smaller difference when both have the same sign, else 0.
inline double slope_minmod(double dl, double dr) {
  const double s = dl > 0.0 ? std::min(dl, dr) : std::max(dl, dr);
  return dl * dr <= 0.0 ? 0.0 : s;
}

// The central difference limited by `limit` times the smaller one-sided difference.
inline double slope_limited_central(double dl, double dr, double limit) {
  const double dc = 0.5 * (dl + dr);
  const double l = (dl * dr > 0.0) ? limit * std::min(std::abs(dl), std::abs(dr)) : 0.0;
  return std::copysign(std::min(l, std::abs(dc)), dc);
}

// Monotonised central: limit factor 2.
inline double slope_moncen(double dl, double dr) { return slope_limited_central(dl, dr, 2.0); }

// Van Leer: the harmonic form.
inline double slope_vanleer(double dl, double dr) {
  const double prod = dl * dr;
  return prod > 0.0 ? 2.0 * prod / (dl + dr) : 0.0;
}

// Central, limited by 1.5.
inline double slope_vanleer_bis(double dl, double dr) { return slope_limited_central(dl, dr, 1.5); }

// Central limited by min(theta, 2): theta = 1 gives minmod, theta = 2 the monotonised central
// slope.
inline double slope_minmod_or_average(double dl, double dr, double theta) {
  return slope_limited_central(dl, dr, std::min(theta, 2.0));
}

// ---- Array forms: the three slopes of one variable of cell (i, j, k), slots 1..ngrid. ----

namespace slope_detail {

// Slot columns of variable ivar of cell (i, j, k) and of its face neighbours, and of the cell's
// three slopes.
struct SlopeColumns {
  const double* c;
  const double* minus[ndim];
  const double* plus[ndim];
  double* slope[ndim];
  SlopeColumns(const StencilPrim& q, CellSlopes& dq, int i, int j, int k, int ivar)
      : c(q.at(1, i, j, k, ivar)),
        minus{q.at(1, i - 1, j, k, ivar), q.at(1, i, j - 1, k, ivar), q.at(1, i, j, k - 1, ivar)},
        plus{q.at(1, i + 1, j, k, ivar), q.at(1, i, j + 1, k, ivar), q.at(1, i, j, k + 1, ivar)},
        slope{dq.at(1, ivar, 1), dq.at(1, ivar, 2), dq.at(1, ivar, 3)} {}
};

// Applies an elemental form along x, y and z.
template <double (*Slope)(double, double)>
inline void directional(const StencilPrim& q, CellSlopes& dq, int i, int j, int k, int ivar,
                        int ngrid) {
  const SlopeColumns s(q, dq, i, j, k, ivar);
  for (int d = 0; d < ndim; ++d) {
    const double *c = s.c, *m = s.minus[d], *p = s.plus[d];
    double* out = s.slope[d];
    ORVANE_SLOT_LOOP
    for (int l = 0; l < ngrid; ++l) out[l] = Slope(c[l] - m[l], p[l] - c[l]);
  }
}

}  // namespace slope_detail

inline void calc_uslope_minmod_average(const StencilPrim& q, CellSlopes& dq, int i, int j, int k,
                                       int ivar, int ngrid) {
  slope_detail::directional<slope_minmod>(q, dq, i, j, k, ivar, ngrid);
}
inline void calc_uslope_moncen(const StencilPrim& q, CellSlopes& dq, int i, int j, int k, int ivar,
                               int ngrid) {
  slope_detail::directional<slope_moncen>(q, dq, i, j, k, ivar, ngrid);
}
inline void calc_uslope_vanleer(const StencilPrim& q, CellSlopes& dq, int i, int j, int k, int ivar,
                                int ngrid) {
  slope_detail::directional<slope_vanleer>(q, dq, i, j, k, ivar, ngrid);
}
inline void calc_uslope_vanleer_bis(const StencilPrim& q, CellSlopes& dq, int i, int j, int k,
                                    int ivar, int ngrid) {
  slope_detail::directional<slope_vanleer_bis>(q, dq, i, j, k, ivar, ngrid);
}

// Positivity preserving: the central differences, scaled together by the factor that keeps
// the reconstruction within the extremes of the 26 cells around.
inline void calc_uslope_positivity_preserving(const StencilPrim& q, CellSlopes& dq, int i, int j,
                                              int k, int ivar, int ngrid) {
  const slope_detail::SlopeColumns s(q, dq, i, j, k, ivar);
  const double* c = s.c;
  // The largest rise and the deepest fall towards the 26 neighbours, at least 0 each.
  double vmax[nvector], vmin[nvector];
  for (int l = 0; l < ngrid; ++l) vmax[l] = vmin[l] = 0.0;
  for (int c3 = -1; c3 <= 1; ++c3)
    for (int c2 = -1; c2 <= 1; ++c2)
      for (int c1 = -1; c1 <= 1; ++c1) {
        if (c1 == 0 && c2 == 0 && c3 == 0) continue;
        const double* qn = q.at(1, i + c1, j + c2, k + c3, ivar);
        ORVANE_SLOT_LOOP
        for (int l = 0; l < ngrid; ++l) {
          const double diff = qn[l] - c[l];
          vmax[l] = std::max(vmax[l], diff);
          vmin[l] = std::min(vmin[l], diff);
        }
      }
  ORVANE_SLOT_LOOP
  for (int l = 0; l < ngrid; ++l) {
    double f[ndim];
    for (int d = 0; d < ndim; ++d) f[d] = 0.5 * (s.plus[d][l] - s.minus[d][l]);
    const double size = 0.5 * (std::abs(f[0]) + std::abs(f[1]) + std::abs(f[2]));
    // The factor is 1 where all three central differences vanish; there the slopes are 0
    // whatever the factor, which lets the division run on every slot without a branch.
    const double ratio =
        std::min(vmax[l], std::abs(vmin[l])) / std::max(size, std::numeric_limits<double>::min());
    const double factor = std::min(1.0, ratio);
    for (int d = 0; d < ndim; ++d) s.slope[d][l] = factor * f[d];
  }
}

// ---- Limiter choice ----

using SlopeArrayForm = void (*)(const StencilPrim&, CellSlopes&, int, int, int, int, int);

// A limiter applied to all five variables of one cell.
template <SlopeArrayForm Form>
struct SlopeLimiter {
  static void uslope_with(const StencilPrim& q, CellSlopes& dq, int i, int j, int k, int ngrid) {
    for (int ivar = 1; ivar <= nvar; ++ivar) Form(q, dq, i, j, k, ivar, ngrid);
  }
};

// Slope type 0, first order: zero slopes in every slot of the batch.
struct NoSlopes {
  static void uslope_with(const StencilPrim&, CellSlopes& dq, int, int, int, int) { dq.fill(0.0); }
};

// Stops the run: slope_type names no limiter.
[[noreturn]] void unknown_slope_type();

// Calls `body(limiter)` with the limiter that `type` names; stops the run when it names none.
template <typename Body>
inline void with_slope_limiter(std::int32_t type, Body&& body) {
  switch (type) {
    case 0:
      return body(NoSlopes{});
    case 1:
      return body(SlopeLimiter<calc_uslope_minmod_average>{});
    case 2:
      return body(SlopeLimiter<calc_uslope_moncen>{});
    case 3:
      return body(SlopeLimiter<calc_uslope_positivity_preserving>{});
    case 7:
      return body(SlopeLimiter<calc_uslope_vanleer>{});
    case 8:
      return body(SlopeLimiter<calc_uslope_vanleer_bis>{});
    default:
      unknown_slope_type();
  }
}

// Limited slopes of the five primitive variables of stencil cell (i, j, k), i, j, k in 0..3,
// with the limiter of slope_type; slots 1..ngrid (all slots for slope_type 0).
void uslope(const StencilPrim& q, CellSlopes& dq, int i, int j, int k, int ngrid);

}  // namespace orvane
