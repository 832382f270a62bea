/*
 * Integrates the cosmic expansion backward from today into lookup tables, and computes the linear
 * growth of structure by quadrature. friedman runs the same integration twice, first to count
 * steps and then to store samples, or interpolates when steps are fewer than samples. The index
 * found by frw_index goes to frw_interpolate to read such a table. d1a and fpeebl integrate fy
 * with rombint, so the shared omega_m and omega_l must be set first.
 */
#include "run/friedman.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

double dadtau(double axp_tau, double O_mat_0, double O_vac_0, double O_k_0) {
  const double a3 = axp_tau * axp_tau * axp_tau;
  return std::sqrt(a3 * (O_mat_0 + O_k_0 * axp_tau + O_vac_0 * a3));
}

double dadt(double axp_t, double O_mat_0, double O_vac_0, double O_k_0) {
  return std::sqrt((O_mat_0 + O_k_0 * axp_t + O_vac_0 * axp_t * axp_t * axp_t) / axp_t);
}

namespace {

// The state of the two backward integrations: expansion factor and conformal time of the
// tau-integration, expansion factor and proper time of the t-integration.
struct FriedmannState {
  double axp_tau = 1.0, tau = 0.0, axp_t = 1.0, t = 0.0;
};

// One second-order midpoint step backward in time of both integrations.
inline void friedman_step(FriedmannState& s, double O_mat_0, double O_vac_0, double O_k_0,
                          double alpha) {
  // The step scales with a over its rate, so a shrinks by a nearly constant factor: with matter
  // only, a = 1 and alpha = 0.01, the midpoint is 0.995 and the new a about 0.99007.
  const double dtau = alpha * s.axp_tau / dadtau(s.axp_tau, O_mat_0, O_vac_0, O_k_0);
  const double axp_tau_pre = s.axp_tau - dadtau(s.axp_tau, O_mat_0, O_vac_0, O_k_0) * dtau / 2.0;
  s.axp_tau = s.axp_tau - dadtau(axp_tau_pre, O_mat_0, O_vac_0, O_k_0) * dtau;
  s.tau = s.tau - dtau;

  const double dt = alpha * s.axp_t / dadt(s.axp_t, O_mat_0, O_vac_0, O_k_0);
  const double axp_t_pre = s.axp_t - dadt(s.axp_t, O_mat_0, O_vac_0, O_k_0) * dt / 2.0;
  s.axp_t = s.axp_t - dadt(axp_t_pre, O_mat_0, O_vac_0, O_k_0) * dt;
  s.t = s.t - dt;
}

// Runs until both expansion factors are below axp_min; a NaN compares false and so ends its side
// of the loop.
inline bool friedman_continues(const FriedmannState& s, double axp_min) {
  return s.axp_tau >= axp_min || s.axp_t >= axp_min;
}

}  // namespace

void friedman(double O_mat_0, double O_vac_0, double O_k_0, double alpha, double axp_min,
              FArray<double, 1>& axp_out, FArray<double, 1>& hexp_out, FArray<double, 1>& tau_out,
              FArray<double, 1>& t_out, std::int32_t ntable) {
  const double sum = (O_mat_0 + O_vac_0) + O_k_0;
  if (!(sum == 1.0)) {
    std::printf(" Error: non-physical cosmological constants\n");
    std::printf(" O_mat_0,O_vac_0,O_k_0= %s %s %s\n", free_real(O_mat_0).c_str(),
                free_real(O_vac_0).c_str(), free_real(O_k_0).c_str());
    std::printf(" The sum must be equal to 1.0, but \n");
    std::printf(" O_mat_0+O_vac_0+O_k_0= %s\n", free_real(sum).c_str());
    clean_stop();
  }
  // Below a positive expansion factor the integration, which keeps d(ln a) fixed, never ends.
  if (!(axp_min > 0.0) || !(alpha > 0.0) || ntable < 1) {
    std::printf(
        " Error: the Friedmann tables need a positive smallest expansion factor, step and "
        "table size, found aexp= %s alpha= %s ntable= %d\n",
        free_real(axp_min).c_str(), free_real(alpha).c_str(), ntable);
    clean_stop();
  }

  // Counting pass.
  FriedmannState s;
  std::int64_t nstep = 0;
  while (friedman_continues(s, axp_min)) {
    ++nstep;
    friedman_step(s, O_mat_0, O_vac_0, O_k_0, alpha);
  }
  // A negative radicand turns the state into NaN, which ends the counting loop like a normal
  // finish, so this test has to tell the two apart.
  if (!std::isfinite(s.axp_tau) || !std::isfinite(s.tau) || !std::isfinite(s.axp_t) ||
      !std::isfinite(s.t)) {
    std::printf(
        " Error: the Friedmann equation has no solution from today back to aexp= %s "
        "for O_mat_0,O_vac_0,O_k_0= %s %s %s\n",
        free_real(axp_min).c_str(), free_real(O_mat_0).c_str(), free_real(O_vac_0).c_str(),
        free_real(O_k_0).c_str());
    clean_stop();
  }
  if (debug)
    std::printf(" Age of the Universe (in unit of 1/H0)=%s\n", fmt_es(-s.t, 10, 3).c_str());

  // The expansion factor and rate come from the tau-integration; the proper time beside them is
  // from the t-integration after the same number of steps.
  const auto store = [&](std::int32_t j, const FriedmannState& state) {
    t_out(j) = state.t;
    tau_out(j) = state.tau;
    axp_out(j) = state.axp_tau;
    hexp_out(j) = dadtau(state.axp_tau, O_mat_0, O_vac_0, O_k_0) / state.axp_tau;
  };
  store(0, FriedmannState());

  // This condition keeps nskip at 1 or more. With nstep = 1000 and ntable = 300, nskip is 3,
  // samples 1 to 299 hold steps 3 to 897, and sample 300 holds step 1000.
  if (nstep >= ntable) {
    // Filling pass: every nskip-th state of the same integration, the final state last.
    const std::int64_t nskip = nstep / ntable;
    s = FriedmannState();
    std::int64_t n = 0;
    while (friedman_continues(s, axp_min)) {
      ++n;
      friedman_step(s, O_mat_0, O_vac_0, O_k_0, alpha);
      if (n % nskip == 0 && n / nskip < ntable) store(static_cast<std::int32_t>(n / nskip), s);
    }
    store(ntable, s);
    return;
  }

  // Fewer steps than samples (a start close to today): keep every state and place the samples
  // evenly in the step count, interpolating linearly between neighbouring states, so that every
  // sample is set and the keys still decrease with the index. Without any step (a start after
  // today) every sample holds the present state.
  std::vector<FriedmannState> states(static_cast<std::size_t>(nstep) + 1);
  s = FriedmannState();
  for (std::int64_t n = 1; n <= nstep; ++n) {
    friedman_step(s, O_mat_0, O_vac_0, O_k_0, alpha);
    states[static_cast<std::size_t>(n)] = s;
  }
  for (std::int32_t j = 1; j <= ntable; ++j) {
    const double position = static_cast<double>(j) * static_cast<double>(nstep) / ntable;
    // With nstep = 3 and ntable = 4, sample 1 lies at 0.75, so n0 = 0 and w = 0.75; sample 4 lies
    // at 3, where n0 is pulled back to 2 and w becomes 1, keeping hi inside the array.
    std::int64_t n0 = static_cast<std::int64_t>(position);
    if (n0 >= nstep) n0 = nstep > 0 ? nstep - 1 : 0;
    const double w = nstep > 0 ? position - static_cast<double>(n0) : 0.0;
    const FriedmannState& lo = states[static_cast<std::size_t>(n0)];
    const FriedmannState& hi = states[static_cast<std::size_t>(nstep > 0 ? n0 + 1 : 0)];
    t_out(j) = (1.0 - w) * lo.t + w * hi.t;
    tau_out(j) = (1.0 - w) * lo.tau + w * hi.tau;
    axp_out(j) = (1.0 - w) * lo.axp_tau + w * hi.axp_tau;
    const double hexp_lo = dadtau(lo.axp_tau, O_mat_0, O_vac_0, O_k_0) / lo.axp_tau;
    const double hexp_hi = dadtau(hi.axp_tau, O_mat_0, O_vac_0, O_k_0) / hi.axp_tau;
    hexp_out(j) = (1.0 - w) * hexp_lo + w * hexp_hi;
  }
  store(ntable, s);
}

// The scan stops at the first key at or below v: for keys 0, -1, -2, -3 and v = -1.5 the result is
// 2. Anything below key(ntable-1) gives ntable.
std::int32_t frw_index(const FArray<double, 1>& key, double v, std::int32_t ntable) {
  if (v >= key(1)) return 1;
  for (std::int32_t i = 2; i <= ntable - 1; ++i)
    if (key(i) <= v) return i;
  return ntable;
}

// Each sample is weighted by the distance of v from the other key, so the two keys must differ and
// i must be at least 1.
double frw_interpolate(const FArray<double, 1>& q, const FArray<double, 1>& key, double v,
                       std::int32_t i) {
  return q(i) * (v - key(i - 1)) / (key(i) - key(i - 1)) +
         q(i - 1) * (v - key(i)) / (key(i - 1) - key(i));
}

double rombint(double (*f)(double), double a, double b, double tol) {
  constexpr int MAXITER = 16;
  constexpr int MAXJ = 5;
  double g[MAXJ + 1];
  double h = 0.5 * (b - a);
  double gmax = h * (f(a) + f(b));
  g[0] = gmax;
  std::int64_t nint = 1;
  double error = 1.0e20;
  double g0 = 0.0;
  int i = 0;
  for (;;) {
    ++i;
    if (i > MAXITER || (i > 5 && std::fabs(error) < tol)) break;
    // Trapezoid estimate with twice as many points.
    g0 = 0.0;
    for (std::int64_t k = 1; k <= nint; ++k) g0 += f(a + static_cast<double>(k + k - 1) * h);
    g0 = 0.5 * g[0] + h * g0;
    h = 0.5 * h;
    nint = nint + nint;
    const int jmax = i < MAXJ ? i : MAXJ;
    double fourj = 1.0;
    // Richardson extrapolation.
    for (int j = 1; j <= jmax; ++j) {
      // g holds the previous row and is overwritten in place. For x^2 from 0 to 1, the trapezoid
      // estimates 0.5 and 0.375 give 0.375 - 0.125/3 = 1/3, the exact value.
      fourj = 4.0 * fourj;
      const double g1 = g0 + (g0 - g[j - 1]) / (fourj - 1.0);
      g[j - 1] = g0;
      g0 = g1;
    }
    // Relative change between refinements, except for a near-zero result, where the previous
    // estimate stands in to avoid dividing by it.
    error = std::fabs(g0) > tol ? 1.0 - gmax / g0 : gmax;
    gmax = g0;
    g[jmax] = g0;
  }
  if (i > MAXITER && std::fabs(error) > tol)
    std::printf(" Rombint failed to converge; integral, error= %s %s\n", free_real(g0).c_str(),
                free_real(error).c_str());
  return g0;
}

// Curvature enters as 1 - omega_m - omega_l, so y(1) = 1 for any densities; matter alone gives y =
// 1/a.
static double growth_y(double a) {
  return 1.0 + omega_m * (1.0 / a - 1.0) + omega_l * (a * a - 1.0);
}

double fy(double a) {
  const double y = growth_y(a);
  return 1.0 / (y * std::sqrt(y));
}

double d1a(double a) {
  if (!(a > 0.0)) {
    std::printf(" a= %s\n", free_real(a).c_str());
    clean_stop();
  }
  const double y = growth_y(a);
  if (!(y >= 0.0)) {
    std::printf(" y= %s\n", free_real(y).c_str());
    clean_stop();
  }
  // The integral starts at 1e-6 because 1/a diverges at 0. With matter only, a^(-3/2) times 0.4
  // a^(5/2) gives 0.4 a.
  return std::sqrt(y) / a * rombint(fy, 1.0e-6, a, 1.0e-6);
}

double fpeebl(double a) {
  const double y = growth_y(a);
  const double integral = rombint(fy, 1.0e-6, a, 1.0e-6);
  // The logarithmic derivative of D1 factor by factor: sqrt(y), then 1/a, then the integral.
  // Matter only gives -0.5 - 1 + 2.5 = 1.
  return (omega_l * a * a - 0.5 * omega_m / a) / y - 1.0 + a * fy(a) / integral;
}

}  // namespace orvane
