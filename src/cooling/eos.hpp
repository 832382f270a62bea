// The barotropic equation of state: T/mu of the gas as a function of its hydrogen number
// density alone, in the analytic forms that `barotropic_eos_form` selects.
#pragma once

#include <string>

namespace orvane {

// The forms this build knows, as the parameter file names them (letter case and leading blanks
// count; trailing blanks do not). 'legacy' puts the gas on the cooling step's own floors and
// never calls barotropic_eos_temperature.
bool known_barotropic_eos_form(const std::string& form);

// How many of the transition densities polytrope_rho(1..) the form reads (0 to 3).
int barotropic_eos_densities(const std::string& form);

// Fills polytrope_nh from polytrope_rho (g/cm^3 to H/cm^3). Called before the threaded loop of
// the cooling step, so that no thread writes it while others read it.
void set_polytrope_nh();

// T2 = T/mu (K) of the form at hydrogen number density nH (cm^-3). An unknown form stops the
// run with "unknown barotropic eos form" (the parameter reader refuses it already).
double barotropic_eos_temperature(double nH);

}  // namespace orvane
