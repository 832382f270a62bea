// Accretion rates of the sinks from the gas of their accretion zones: the zone averages, the
// Bondi rate of the sink and of its black hole, the Eddington limits, the rates that accretion
// applies, the readiness of the nuclear feedback; and the sink report of the run log.
#pragma once

#include "support/farray.hpp"

namespace orvane {

// Density boost of the isothermal Bondi flow at distance x in Bondi radii: the analytic limits
// below x = 0.01 and from x = 2 on, between them the interpolation of the tabulated solution,
// linear in log alpha against log x.
double bondi_alpha(double x);

// From the zone sums of levels levelmin..nlevelmax (already summed over the processes) the zone
// averages and rates of every sink; with `write_report`, then the sink report. The same values
// on every process; no communication.
void compute_accretion_rate(bool write_report);

// The sink report, from process 1: with smbh the accretion table of the 31 heaviest sinks (and
// with verbose_agn the table of their zone gas); without, every ncontrol coarse steps, the
// summary and the table of all sinks, heaviest first. Arguments by sink slot, code units.
void print_sink_properties(const FArray<double, 1>& edd_rate, const FArray<double, 1>& edd_rate_bh,
                           const FArray<double, 1>& rho_inf, const FArray<double, 1>& r_bondi2);

}  // namespace orvane
