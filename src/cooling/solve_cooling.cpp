// The implicit cooling solver: every cell advances by its own sub-steps in scaled time, in
// which the temperature obeys dtau/dt = -Lambda(tau); the cells of a vector move together in
// passes, one sub-step per active cell per pass, and a cell leaves when it has covered its step.
// The state of the active cells is kept compacted at the front of the work vectors, so that
// each pass is one loop over consecutive entries.
#include <algorithm>
#include <cmath>
#include <string>

#include "amr/amr_parameters.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/kernel_stop.hpp"
#include "support/batch_array.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

constexpr int max_passes = 500;

// The work vectors of one chunk of at most nvector cells.
struct SolverWork {
  int id[nvector];         // the cell of each active entry
  int i_nh[nvector];       // density bin
  double w1h[nvector], w2h[nvector];
  double nh[nvector], zs[nvector];
  double tau[nvector], tau_old[nvector], t[nvector], t_old[nvector];
  double t_max[nvector], inv_t_max[nvector];
  double tau_end[nvector];  // the result of each cell, by cell
};

// Rate and its derivative in log10 T2 from one pair of tables, on the cubic through the two T2
// bins around the cell.
struct Cubic {
  double yy, yy2, yy3, h, h2, h3;
};

inline double cubic_rate(const double* f, const double* sl, std::int64_t at, std::int64_t nn, double w1,
                         double w2, const Cubic& c, double tau, double& rate_prime) {
  const double fa = w2 * f[at] + w1 * f[at + 1];
  const double fb = w2 * f[at + nn] + w1 * f[at + nn + 1];
  const double fpa = w2 * sl[at] + w1 * sl[at + 1];
  const double fpb = w2 * sl[at + nn] + w1 * sl[at + nn + 1];
  const double alpha = fpa;
  const double beta = 3.0 * (fb - fa) / c.h2 - (2.0 * fpa + fpb) / c.h;
  const double gamma_c = (fpa + fpb) / c.h2 - 2.0 * (fb - fa) / c.h3;
  const double rate = std::pow(10.0, fa + alpha * c.yy + beta * c.yy2 + gamma_c * c.yy3);
  rate_prime = rate / tau * (alpha + 2.0 * beta * c.yy + 3.0 * gamma_c * c.yy2);
  return rate;
}

[[noreturn]] void too_many_passes(int passes, int na, const SolverWork& w, const double* T2) {
  std::string text = "Too many iterations in solve_cooling " + std::to_string(passes) + " " +
                     std::to_string(na);
  for (int k = 0; k < na; ++k)
    text += "\n" + std::to_string(k + 1) + " " + free_real(w.tau[k]) + " " +
            free_real(T2[w.id[k]]) + " " + free_real(w.nh[k]) + " " + std::to_string(w.i_nh[k]);
  kernel_stop(text);
}

void solve_chunk(const double* nH, const double* T2, const double* zsolar, const double* boost,
                 double dt, double* deltaT2, int ncell) {
  const COOLING_TABLE& c = cool_table;
  const double precoeff = x * 4828647010693281.0;  // 2X/(3 kB)
  const int nn = c.nbin_nh, nt = c.nbin_t2;
  const double nh_lo = c.nh_axis(1), nh_hi = c.nh_axis(nn), t2_lo = c.t2_axis(1);
  const double dlog_nh = (nn - 1) / (nh_hi - nh_lo);
  const double dlog_t2 = (nt - 1) / (c.t2_axis(nt) - t2_lo);
  Cubic cu;
  cu.h = 1.0 / dlog_t2;
  cu.h2 = cu.h * cu.h;
  cu.h3 = cu.h2 * cu.h;

  SolverWork w;
  for (int i = 0; i < ncell; ++i) {
    const double fac_h = std::min(std::max(std::log10(nH[i] / boost[i]), nh_lo), nh_hi);
    const int bin = std::min(std::max(static_cast<int>((fac_h - nh_lo) * dlog_nh) + 1, 1), nn - 1);
    w.id[i] = i;
    w.i_nh[i] = bin;
    w.w1h[i] = (fac_h - c.nh_axis(bin)) * dlog_nh;
    w.w2h[i] = (c.nh_axis(bin + 1) - fac_h) * dlog_nh;
    w.nh[i] = nH[i];
    w.zs[i] = zsolar[i];
    w.tau[i] = T2[i];
    w.t[i] = 0.0;
    w.t_max[i] = precoeff * dt * nH[i];
    w.inv_t_max[i] = 1.0 / w.t_max[i];
  }
  for (int i = 0; i < ncell; ++i)
    if (!(T2[i] > 0.0)) kernel_stop("ERROR in solve_cooling :\nInitial temperature is negative");

  const double* lcool = c.lcool.data();
  const double* lheat = c.lheat.data();
  const double* lcom = c.lcool_compton.data();
  const double* hcom = c.lheat_compton.data();
  const double* lmet = c.lcool_metal.data();
  const double* scool = c.slope_cool.data();
  const double* sheat = c.slope_heat.data();
  const double* scom = c.slope_cool_compton.data();
  const double* shcom = c.slope_heat_compton.data();
  const double* smet = c.slope_cool_metal.data();

  int na = ncell, passes = 0;
  while (na > 0) {
    if (++passes > max_passes) too_many_passes(passes, na, w, T2);
    for (int k = 0; k < na; ++k) {
      const double tau = w.tau[k];
      const double fac_t = std::log10(tau);
      double lambda, lambda_prime;
      if (fac_t <= 9.0) {
        const int i_t2 =
            std::min(std::max(static_cast<int>((fac_t - t2_lo) * dlog_t2) + 1, 1), nt - 1);
        Cubic q = cu;
        q.yy = fac_t - c.t2_axis(i_t2);
        q.yy2 = q.yy * q.yy;
        q.yy3 = q.yy2 * q.yy;
        const std::int64_t at = (w.i_nh[k] - 1) + static_cast<std::int64_t>(i_t2 - 1) * nn;
        const double w1 = w.w1h[k], w2 = w.w2h[k];
        double cool_p, heat_p, ccom_p, hcom_p, metal_p;
        const double cool = cubic_rate(lcool, scool, at, nn, w1, w2, q, tau, cool_p);
        const double heat = cubic_rate(lheat, sheat, at, nn, w1, w2, q, tau, heat_p);
        const double ccom = cubic_rate(lcom, scom, at, nn, w1, w2, q, tau, ccom_p);
        const double hc = cubic_rate(hcom, shcom, at, nn, w1, w2, q, tau, hcom_p);
        const double metal = cubic_rate(lmet, smet, at, nn, w1, w2, q, tau, metal_p);
        lambda = cool + w.zs[k] * metal - heat + (ccom - hc) / w.nh[k];
        lambda_prime = cool_p + w.zs[k] * metal_p - heat_p + (ccom_p - hcom_p) / w.nh[k];
      } else {
        // Hotter than the table: bremsstrahlung of fully ionised gas.
        lambda = 1.5620000000000001e-27 * std::sqrt(tau);
        lambda_prime = 7.810000000000001e-28 * std::sqrt(tau) / tau;
      }
      const double wt = std::max({w.inv_t_max[k], -4.0 * lambda_prime, 4.0 * std::fabs(lambda) / tau});
      const double delta = 1.0 / wt;
      w.tau_old[k] = tau;
      w.tau[k] = tau * (1.0 - delta * lambda / tau + lambda_prime * delta) / (1.0 + lambda_prime * delta);
      w.t_old[k] = w.t[k];
      w.t[k] = w.t[k] + delta;
    }
    // The cells that covered their step leave, back from the overshoot to exactly t_max; the
    // others move to the front in their order.
    int kept = 0;
    for (int k = 0; k < na; ++k) {
      if (w.t[k] < w.t_max[k]) {
        w.id[kept] = w.id[k];
        w.i_nh[kept] = w.i_nh[k];
        w.w1h[kept] = w.w1h[k];
        w.w2h[kept] = w.w2h[k];
        w.nh[kept] = w.nh[k];
        w.zs[kept] = w.zs[k];
        w.tau[kept] = w.tau[k];
        w.t[kept] = w.t[k];
        w.t_max[kept] = w.t_max[k];
        w.inv_t_max[kept] = w.inv_t_max[k];
        ++kept;
      } else {
        w.tau_end[w.id[k]] = ((w.t_max[k] - w.t_old[k]) * w.tau[k] + (w.t[k] - w.t_max[k]) * w.tau_old[k]) /
                             (w.t[k] - w.t_old[k]);
      }
    }
    na = kept;
  }
  for (int i = 0; i < ncell; ++i)
    if (!(w.tau_end[i] > 0.0)) kernel_stop("ERROR in solve_cooling :\nFinal temperature is negative");
  for (int i = 0; i < ncell; ++i) deltaT2[i] = w.tau_end[i] - T2[i];
}

}  // namespace

void solve_cooling(const double* nH, const double* T2, const double* zsolar, const double* boost,
                   double dt, double* deltaT2, int ncell) {
  // Chunks of nvector cells: every cell advances on its own, so the cut changes no result.
  for (int first = 0; first < ncell; first += nvector) {
    const int n = std::min(nvector, ncell - first);
    solve_chunk(nH + first, T2 + first, zsolar + first, boost + first, dt, deltaT2 + first, n);
  }
}

}  // namespace orvane
