/*
 * Resets the cooling settings to their defaults, overlays them with the COOLING_PARAMS group of
 * the parameter file, and checks the values that later serve as divisors. Bad mass fractions stop
 * the run here, while a bad mu_gas is reported through ok.
 */
#include <limits>

#include "amr/read_group.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void cooling_params_defaults() {
  cooling = metal = isothermal = haardt_madau = false;
  j21 = 0.0;
  barotropic_eos = false;
  barotropic_eos_form = "legacy";
  // At 1e50 g/cm^3 a transition lies far above any gas density, so nH / d stays near zero until
  // the file sets a real one.
  polytrope_rho.fill(1e50);
  polytrope_index.fill(1.0);
  t_eos = 10.0;
  mu_gas = 1.0;
  a_spec = 1.0;
  self_shielding = false;
  z_ave = 0.0;
  z_reion = 8.5;
  ind_rsink = 4.0;
  t2max = std::numeric_limits<double>::max();
  neq_chem = cooling_ism = false;
  x = 0.76;
  y = 0.24;
  t2_eos = 10.0;
}

void read_cooling_params(const NamelistFile& file, bool& ok) {
  // Defaults come first, so a variable the file leaves out has a defined value.
  cooling_params_defaults();
  NamelistGroup g("COOLING_PARAMS");
  g.add("cooling", cooling);
  g.add("metal", metal);
  g.add("isothermal", isothermal);
  g.add("haardt_madau", haardt_madau);
  g.add("j21", j21);
  g.add("barotropic_eos", barotropic_eos);
  g.add("barotropic_eos_form", barotropic_eos_form, barotropic_eos_form_length);
  g.add("polytrope_rho", polytrope_rho);
  g.add("polytrope_index", polytrope_index);
  g.add("t_eos", t_eos);
  g.add("mu_gas", mu_gas);
  g.add("a_spec", a_spec);
  g.add("self_shielding", self_shielding);
  g.add("z_ave", z_ave);
  g.add("z_reion", z_reion);
  g.add("ind_rsink", ind_rsink);
  g.add("t2max", t2max);
  g.add("neq_chem", neq_chem);
  g.add("cooling_ism", cooling_ism);
  g.add("x", x);
  g.add("y", y);
  read_fluid_group(file, g, false, ok);
  // The helium abundance by number, y/(4(1-y)), needs y below 1; the hydrogen fraction divides
  // the densities of the cooling.
  bool fractions_ok = true;
  // The negated test also refuses NaN, which fails both comparisons.
  if (!(x > 0.0 && x <= 1.0))
    namelist_error("Error in the namelist: x=" + real_text(x) + " should lie in (0, 1]", fractions_ok);
  if (!(y >= 0.0 && y < 1.0))
    namelist_error("Error in the namelist: y=" + real_text(y) + " should lie in [0, 1)", fractions_ok);
  // Stopping only after both tests lets one run report both fractions.
  if (!fractions_ok) clean_stop_all();
  // The molecular weight that the temperatures are divided by.
  require(mu_gas > 0.0, "mu_gas", mu_gas, "positive", ok);
}

}  // namespace orvane
