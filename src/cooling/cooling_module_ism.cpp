#include <cmath>
#include <cstdio>

#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_ism.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/kernel_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// The coefficients of the fits that are single-precision numbers: the float nearest to the
// decimal, widened.
constexpr double s(float v) { return static_cast<double>(v); }

}  // namespace

double cooling_high(double T, double n) {
  const double L = std::log10(T);
  double c;
  if (L < 4.25)
    c = std::fma(s(12.64f), L, -s(75.56f));
  else if (L < s(4.35f))
    c = std::fma(-s(0.3f), L, -s(20.565f));
  else if (L < s(4.9f))
    c = std::fma(s(1.745f), L, -s(29.463f));
  else if (L < s(5.4f))
    c = -s(20.9125f);
  else if (L < s(5.9f))
    c = std::fma(-s(1.795f), L, -s(11.219f));
  else if (L < s(6.2f))
    c = -s(21.8095f);
  else if (L < s(6.7f))
    c = std::fma(-s(1.261f), L, -s(13.991f));
  else
    c = -s(22.44f);
  return -std::pow(10.0, c) * n * n;
}

double cooling_low(double T, double n) {
  // Electron fraction and the grain-charging parameter.
  const double xe = std::max(1.4e-4, std::min(0.1, 0.0048 * std::sqrt(std::sqrt(0.01 * T)) / n));
  const double psi = std::sqrt(T) / (xe * n);
  // Fine-structure lines of C+ and O, Lyman alpha, the 62000 K term.
  const double l_c = 3.55488e-18 * std::exp(-92.0 / T) *
                     (2.8e-7 * xe * std::sqrt(100.0 / T) + 8e-10 * std::pow(0.01 * T, 0.07));
  const double l_o = 4.5000000000000004e-30 * std::sqrt(T) *
                     (24.0 * std::exp(-228.0 / T) + 7.0 * std::exp(-326.0 / T));
  const double l_h = rt ? 0.0 : 7.3e-19 * xe * std::exp(-118400.0 / T);
  const double l_62 =
      1.197840017849207e-15 * std::exp(-62000.0 / T) * (1e-12 + 2.3e-8 * xe * std::sqrt(1e4 / T));
  // Metastable lines.
  const double ln_t4 = std::log(T / 1e4);
  double y1, y2, y3;
  if (T <= 1e4) {
    y1 = y2 = y3 = xe * std::exp(s(0.57f) * ln_t4);
  } else {
    y1 = xe * std::exp(s(0.15f) * ln_t4);
    y2 = xe * std::exp(s(0.17f) * ln_t4);
    y3 = xe * std::exp(s(0.13f) * ln_t4);
  }
  const double l_m = 3.588e-12 * std::exp(-26000.0 / T) * (1e-12 + 5.2e-9 * y1) +
                     1.058e-12 * std::exp(-23000.0 / T) * (1e-12 + 5.1e-9 * y2) +
                     2.254e-12 * std::exp(-49000.0 / T) * (1e-12 + 2.5e-9 * y3);
  // Recombination on grains (its coefficient 4.65e-30 goes into the final fused add).
  const double grains = std::pow(T, s(0.94f)) *
                        std::pow(0.5882352941176471 * psi, s(0.74f) * std::pow(T, -s(0.068f))) * xe;
  // Photoelectric heating.
  const double eps = 0.049 / (1.0 + std::pow(0.00030557677616501144 * psi, s(0.73f))) +
                     0.037 * std::pow(T / 1e4, s(0.7f)) / (1.0 + 0.00011764705882352942 * psi);
  const double gamma_pe = 5.88235294117647e-25 * eps;
  const double lambda = std::fma(4.65e-30, grains, ((l_c + l_h) + l_o) + (0.00045 * l_m + l_62));
  return n * gamma_pe - n * n * lambda;
}

// One cell: the final temperature T (K) from T0 at density n over dt.
static double ism_final_temperature(double T0, double n, double dt) {
  const double cv = n / (gamma - 1.0) * kB;  // heat capacity per volume
  double T = T0, s_done = 0.0, r = 1e-5, d = 0.0;
  for (int j = 0; dt > s_done; ++j) {
    if (j == ism_max_substeps) {
      char line[160];
      std::snprintf(line, sizeof line, "n = %s T = %s", free_real(n).c_str(), free_real(T).c_str());
      kernel_stop(std::string("ERROR in solve_cooling_ism : too many sub-steps\n") + line);
    }
    if (!(T >= 0.0)) {
      std::printf(" WARNING: problem temperature in calc_temp %s %s\n", free_real(T).c_str(),
                  free_real(n).c_str());
      n = std::max(n, smallr);
      T = std::min(8000.0, 4000.0 / n);
    }
    double R, R2;
    if (T >= 10035.0) {
      R = cooling_high(T, n);
      R2 = cooling_high(T * (1.0 + r), n);
    } else {
      R = cooling_low(T, n);
      R2 = cooling_low(T * (1.0 + r), n);
    }
    const double D = (R2 - R) / (T * r);
    if (j == 0) {
      d = D != 0.0 ? std::fabs(0.1 * cv / D) : 0.1 * dt;
      if (d > 0.7 * (dt - s_done)) d = (dt - s_done) * 1.000000000001;
    }
    const double dT = R / (cv / d - D);
    r = std::fabs(dT / T);
    // A cell whose net rate or change comes out exactly zero sits at equilibrium: it keeps its
    // temperature for the rest of the step (the next derivative would be 0/0).
    if (R == 0.0 || r == 0.0) break;
    const double Tn = r <= 0.2 ? T + dT : T + 0.2 * T * dT / std::fabs(dT);
    if (!(Tn >= 0.0)) {
      std::printf(" WARNING: Temperature negative in calc_temp! TTold,TT = %s %s\n",
                  free_real(T).c_str(), free_real(Tn).c_str());
      T = 100.0;
    } else {
      T = Tn;
    }
    s_done += d;
    d = d * 0.25178508235883346 / std::max(0.2, 1.2589254117941673 * r);
    if (d > 0.7 * (dt - s_done)) d = (dt - s_done) * 1.000000000001;
  }
  return T;
}

void solve_cooling_ism(const double* nH, const double* T2, double dt, double* deltaT2, int ncell) {
  for (int i = 0; i < ncell; ++i) {
    const double T0 = T2[i] * mu_gas;
    double T = 50.0;  // a start temperature that is not positive
    if (T0 > 0.0) {
      double n = nH[i];
      if (!(n > smallr)) {
        if (!(n > 0.0))
          std::printf(" WARNING: problem density in calc_temp %s\n", free_real(n).c_str());
        n = smallr;
      }
      T = dt > 0.0 ? ism_final_temperature(T0, n, dt) : T0;
    }
    deltaT2[i] = (T - T0) / mu_gas;
  }
}

}  // namespace orvane
