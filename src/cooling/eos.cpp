/*
 * Turns a hydrogen density into T/mu along one of five analytic curves. set_polytrope_nh has to
 * run first: it converts the transition densities and keeps the matched form in run_form.
 * barotropic_eos_temperature then only reads that shared state, with no string comparison per
 * cell, while the two query functions match the name they are handed.
 */
#include "cooling/eos.hpp"

#include <cmath>

#include "cooling/cooling_parameters.hpp"
#include "hydro/kernel_stop.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

enum class EosForm { custom, second_collapse, double_polytrope, polytrope, isothermal, unknown };

// The form is found by comparing in this order; the first match holds.
EosForm form_of(const std::string& form) {
  const std::string f = trim_right(form);
  if (f == "custom") return EosForm::custom;
  if (f == "2nd_collapse") return EosForm::second_collapse;
  if (f == "double_polytrope") return EosForm::double_polytrope;
  if (f == "polytrope") return EosForm::polytrope;
  if (f == "isothermal") return EosForm::isothermal;
  return EosForm::unknown;
}

// The form of the run, found once per cooling step rather than per cell.
EosForm run_form = EosForm::unknown;

}  // namespace

// 'legacy' has no enumerator and form_of gives unknown for it, hence the separate comparison.
bool known_barotropic_eos_form(const std::string& form) {
  return trim_right(form) == "legacy" || form_of(form) != EosForm::unknown;
}

int barotropic_eos_densities(const std::string& form) {
  switch (form_of(form)) {
    case EosForm::second_collapse: return 3;
    case EosForm::custom:
    case EosForm::double_polytrope:
    case EosForm::polytrope: return 1;
    default: return 0;
  }
}

void set_polytrope_nh() {
  // 6.022141003613887e23 is 1/mH, the hydrogen atoms per gram.
  for (int k = 1; k <= 5; ++k) polytrope_nh(k) = x * 6.022141003613887e23 * polytrope_rho(k);
  // Until this assignment the form is unknown, and a temperature request stops the run.
  run_form = form_of(barotropic_eos_form);
}

double barotropic_eos_temperature(double nH) {
  const double d1 = polytrope_nh(1), d2 = polytrope_nh(2), d3 = polytrope_nh(3);
  const double p1 = polytrope_index(1), p2 = polytrope_index(2), p3 = polytrope_index(3);
  switch (run_form) {
    // Continuous at d1, where the power is 1. With t2_eos = 10, p1 = 1.4 and nH = 1e5 d1, the
    // result is 10 * 100 = 1000.
    case EosForm::custom: return nH >= d1 ? t2_eos * std::pow(nH / d1, p1 - 1.0) : t2_eos;
    case EosForm::second_collapse:
      return (std::pow(1.0 + nH / d3, p3) * std::pow(1.0 + nH / d2, p2)) *
             (std::sqrt(1.0 + std::pow(nH / d1, 2.0 * p1)) * t2_eos);
    // At nH = d1 this is twice t2_eos.
    case EosForm::double_polytrope: return t2_eos * (1.0 + std::pow(nH / d1, p1 - 1.0));
    case EosForm::polytrope: return t2_eos * std::pow(nH / d1, p1 - 1.0);
    case EosForm::isothermal: return t2_eos;
    case EosForm::unknown: break;
  }
  kernel_stop("unknown barotropic eos form");
}

}  // namespace orvane
