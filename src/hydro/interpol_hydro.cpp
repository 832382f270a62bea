/*
 * Splits coarse cells into eight child states by linear reconstruction. The father stencil is
 * first converted in place to the chosen variables. Each variable is then copied into a column,
 * given three slopes by the selected routine and evaluated at the child centres. The way back runs
 * in a fixed order: child densities must exist before velocities become momenta, and the momenta
 * must be final before kinetic energy is added. The slope routines share one convention, half a
 * cell-to-cell difference, which the child offsets of plus or minus 0.5 turn into a quarter.
 */
#include "hydro/interpol_hydro.hpp"

#include <algorithm>
#include <cmath>

#include "hydro/hydro_parameters.hpp"
#include "hydro/kernel_stop.hpp"

namespace orvane {

namespace {

// Offset of child `ind` from the father's centre along `axis`, in father widths: -0.5 or +0.5.
constexpr double child_offset(int ind, int axis) {
  // Bit axis-1 of ind-1 picks the side. Child 6 gives 5, binary 101: upper in x, lower in y, upper
  // in z.
  return static_cast<double>(((ind - 1) >> (axis - 1)) & 1) - 0.5;
}

}  // namespace

// Takes the smaller of the two one-sided half differences, and zero where they disagree in sign or
// one vanishes, so an extremum stays flat. With neighbours 1 and 6 about 2, dl is 0.5 and dr is 2,
// so the slope is 0.5 and the children get 1.75 and 2.25.
void compute_limiter_minmod(const StencilColumn& a, AxisSlopes& w, int n) {
  for (int d = 1; d <= ndim; ++d) {
    const double* a0 = a.at(1, 0);
    const double* al = a.at(1, 2 * d - 1);
    const double* ar = a.at(1, 2 * d);
    double* wd = w.at(1, d);
    ORVANE_SLOT_LOOP
    for (int i = 0; i < n; ++i) {
      const double dl = 0.5 * (a0[i] - al[i]);
      const double dr = 0.5 * (ar[i] - a0[i]);
      // A positive product implies a nonzero dr, so the division only restores the sign of dr.
      wd[i] = dl * dr > 0.0 ? dr * std::min(std::abs(dl), std::abs(dr)) / std::abs(dr) : 0.0;
    }
  }
}

// Unlimited average of the two half differences: values 1, 2, 6 give 1.25, and the children may
// overshoot the neighbours.
void compute_central(const StencilColumn& a, AxisSlopes& w, int n) {
  for (int d = 1; d <= ndim; ++d) {
    const double* al = a.at(1, 2 * d - 1);
    const double* ar = a.at(1, 2 * d);
    double* wd = w.at(1, d);
    ORVANE_SLOT_LOOP
    for (int i = 0; i < n; ++i) wd[i] = 0.25 * (ar[i] - al[i]);
  }
}

// Scales all three central slopes by one common factor, which keeps the gradient's direction while
// holding the corner values within the range of the six face neighbours. With x neighbours 1 and 6
// about 2 and the other four at 2, the first slope is 1.25 and the lowest corner 0.75; low is
// (2-1)/(2-0.75) = 0.8, so the slope becomes 1.
void compute_limiter_central(const StencilColumn& a, AxisSlopes& w, int n) {
  compute_central(a, w, n);
  const double* a0 = a.at(1, 0);
  double* w1 = w.at(1, 1);
  double* w2 = w.at(1, 2);
  double* w3 = w.at(1, 3);
  const double* nb[6] = {a.at(1, 1), a.at(1, 2), a.at(1, 3), a.at(1, 4), a.at(1, 5), a.at(1, 6)};
  ORVANE_SLOT_LOOP
  for (int i = 0; i < n; ++i) {
    // Corners of the father cell under the central slopes: a0 +- w1 +- w2 +- w3.
    double cmax = a0[i], cmin = a0[i];
    for (int ind = 1; ind <= twotondim; ++ind) {
      const double c = a0[i] + 2.0 * child_offset(ind, 1) * w1[i] +
                       2.0 * child_offset(ind, 2) * w2[i] + 2.0 * child_offset(ind, 3) * w3[i];
      if (ind == 1) cmax = cmin = c;
      cmax = std::max(cmax, c);
      cmin = std::min(cmin, c);
    }
    double nmax = nb[0][i], nmin = nb[0][i];
    for (int k = 1; k < 6; ++k) {
      nmax = std::max(nmax, nb[k][i]);
      nmin = std::min(nmin, nb[k][i]);
    }
    // The product is positive only if the highest corner and the highest neighbour both lie above
    // the centre. At a local maximum, or with flat slopes, it is not, and the factor drops to 0.
    const double up = (a0[i] - cmax) * (a0[i] - nmax) > 0.0
                          ? std::min(1.0, (a0[i] - nmax) / (a0[i] - cmax))
                          : 0.0;
    const double low = (a0[i] - cmin) * (a0[i] - nmin) > 0.0
                           ? std::min(1.0, (a0[i] - nmin) / (a0[i] - cmin))
                           : 0.0;
    const double f = std::min(up, low);
    w1[i] *= f;
    w2[i] *= f;
    w3[i] *= f;
  }
}

void interpol_hydro(FatherStencil& u1, ChildStates& u2, int n) {
  const bool internal = interpol_var == 1 || interpol_var == 2;
  const bool velocities = interpol_var == 2;

  // Energies to internal energies, and for interpol_var 2 momenta to velocities.
  if (internal)
    for (int t = 0; t <= twondim; ++t) {
      // All seven positions are converted, since slopes are differences between them. The kinetic
      // energy is taken off before the momenta are overwritten with velocities.
      double* rho = u1.at(1, t, 1);
      double* mx = u1.at(1, t, 2);
      double* my = u1.at(1, t, 3);
      double* mz = u1.at(1, t, 4);
      double* e = u1.at(1, t, 5);
      ORVANE_SLOT_LOOP
      for (int i = 0; i < n; ++i) {
        const double d = std::max(rho[i], smallr);
        e[i] -= 0.5 * (mx[i] * mx[i] + my[i] * my[i] + mz[i] * mz[i]) / d;
        if (velocities) {
          mx[i] /= d;
          my[i] /= d;
          mz[i] /= d;
        }
      }
    }

  StencilColumn a;
  AxisSlopes w;
  for (int v = 1; v <= nvar; ++v) {
    if (interpol_type == 4 && interpol_var != 2)
      kernel_stop("interpol_type=4 is designed for interpol_var=2");
    for (int t = 0; t <= twondim; ++t) {
      const double* src = u1.at(1, t, v);
      double* dst = a.at(1, t);
      for (int i = 0; i < n; ++i) dst[i] = src[i];
    }
    // Needed for injection, where no routine writes the slopes and the children must equal the
    // father.
    for (int d = 1; d <= ndim; ++d)
      for (int i = 1; i <= n; ++i) w(i, d) = 0.0;
    switch (interpol_type) {
      case 1: compute_limiter_minmod(a, w, n); break;
      case 2: compute_limiter_central(a, w, n); break;
      case 3: compute_central(a, w, n); break;
      case 4:
        // Central slopes for the velocities, limited central for density and internal energy.
        if (v >= 2 && v <= 4)
          compute_central(a, w, n);
        else
          compute_limiter_central(a, w, n);
        break;
      default: break;  // injection: every child takes the father's value
    }
    const double* a0 = a.at(1, 0);
    const double* w1 = w.at(1, 1);
    const double* w2 = w.at(1, 2);
    const double* w3 = w.at(1, 3);
    // The offsets cancel over the eight children, so their mean is the father's value for the
    // variable interpolated here.
    for (int ind = 1; ind <= twotondim; ++ind) {
      const double x1 = child_offset(ind, 1), x2 = child_offset(ind, 2), x3 = child_offset(ind, 3);
      double* out = u2.at(1, ind, v);
      ORVANE_SLOT_LOOP
      for (int i = 0; i < n; ++i) out[i] = a0[i] + w1[i] * x1 + w2[i] * x2 + w3[i] * x3;
    }
  }

  // Velocities back to momenta, the mean child momentum set to the father's.
  if (velocities)
    for (int d = 1; d <= ndim; ++d) {
      const double* rho_f = u1.at(1, 0, 1);
      const double* v_f = u1.at(1, 0, 1 + d);
      for (int ind = 1; ind <= twotondim; ++ind) {
        const double* rho = u2.at(1, ind, 1);
        double* m = u2.at(1, ind, 1 + d);
        ORVANE_SLOT_LOOP
        for (int i = 0; i < n; ++i) m[i] *= rho[i];
      }
      // The mean of density times velocity is not the product of the means. If density 2 and
      // velocity 1 both have slope 1 along one axis, the child momenta are 0.75 and 3.75 with mean
      // 2.25; subtracting delta = 0.25 from each restores the father's 2.
      for (int i = 1; i <= n; ++i) {
        double sum = 0.0;
        for (int ind = 1; ind <= twotondim; ++ind) sum += u2(i, ind, 1 + d);
        // The stencil holds velocities by now, so this product recovers the father's momentum,
        // provided its density was not below smallr.
        const double delta = 0.125 * sum - rho_f[i - 1] * v_f[i - 1];
        for (int ind = 1; ind <= twotondim; ++ind) u2(i, ind, 1 + d) -= delta;
      }
    }

  // Total energy from the internal energy and the child's own kinetic energy.
  if (internal)
    for (int ind = 1; ind <= twotondim; ++ind) {
      const double* rho = u2.at(1, ind, 1);
      const double* mx = u2.at(1, ind, 2);
      const double* my = u2.at(1, ind, 3);
      const double* mz = u2.at(1, ind, 4);
      double* e = u2.at(1, ind, 5);
      ORVANE_SLOT_LOOP
      for (int i = 0; i < n; ++i)
        e[i] += 0.5 * (mx[i] * mx[i] + my[i] * my[i] + mz[i] * mz[i]) / std::max(rho[i], smallr);
    }
}

}  // namespace orvane
