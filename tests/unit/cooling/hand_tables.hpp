// Cooling tables made by hand for the solver tests: axes as the table build lays them out and
// every rate a power law in T2 (log10 rate = a + s log10 T2, slope s), which the solver's cubic
// reproduces exactly, so that the tests know the rate the solver must use.
#pragma once

#include <cmath>
#include <functional>

#include "cooling/cooling_module.hpp"

namespace orvane::test {

// log10 of a rate at density bin i and T2 bin j, and its slope.
struct PowerLaw {
  std::function<double(int i, int j)> log_rate = [](int, int) { return -300.0; };
  double slope = 0.0;
};

// cool_table with n_nh bins from nh_lo to nh_hi and n_t2 bins from t2_lo to t2_hi (cm^-3, K);
// the five rates given (cooling, heating, Compton cooling, Compton heating, metals), the rest
// negligible (1e-300).
inline void hand_table(int n_nh, double nh_lo, double nh_hi, int n_t2, double t2_lo, double t2_hi,
                       const PowerLaw& cool, const PowerLaw& heat = {}, const PowerLaw& cool_com = {},
                       const PowerLaw& heat_com = {}, const PowerLaw& metal = {}) {
  COOLING_TABLE& c = cool_table;
  c.nbin_nh = n_nh;
  c.nbin_t2 = n_t2;
  c.nh_axis.allocate1({n_nh}, "nh_axis");
  c.t2_axis.allocate1({n_t2}, "t2_axis");
  for (int k = 1; k <= n_nh; ++k)
    c.nh_axis(k) = std::log10(nh_lo) + (std::log10(nh_hi) - std::log10(nh_lo)) * (k - 1) / (n_nh - 1);
  for (int k = 1; k <= n_t2; ++k)
    c.t2_axis(k) = std::log10(t2_lo) + (std::log10(t2_hi) - std::log10(t2_lo)) * (k - 1) / (n_t2 - 1);
  const PowerLaw* laws[5] = {&cool, &heat, &cool_com, &heat_com, &metal};
  FArray<double, 2>* rates[5] = {&c.lcool, &c.lheat, &c.lcool_compton, &c.lheat_compton, &c.lcool_metal};
  FArray<double, 2>* slopes[5] = {&c.slope_cool, &c.slope_heat, &c.slope_cool_compton,
                                  &c.slope_heat_compton, &c.slope_cool_metal};
  for (int q = 0; q < 5; ++q) {
    rates[q]->allocate1({n_nh, n_t2}, "rate");
    slopes[q]->allocate1({n_nh, n_t2}, "slope");
    for (int j = 1; j <= n_t2; ++j)
      for (int i = 1; i <= n_nh; ++i) {
        (*rates[q])(i, j) = laws[q]->log_rate(i, j) + laws[q]->slope * c.t2_axis(j);
        (*slopes[q])(i, j) = laws[q]->slope;
      }
  }
}

// The same constant log10 rate everywhere.
inline PowerLaw constant_rate(double log_rate, double slope = 0.0) {
  PowerLaw p;
  p.log_rate = [log_rate](int, int) { return log_rate; };
  p.slope = slope;
  return p;
}

}  // namespace orvane::test
