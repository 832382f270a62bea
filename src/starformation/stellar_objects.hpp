// Stellar objects from sinks: the mass a sink has accreted and not yet turned into stars
// (dmfsink) becomes objects in portions of stellar_msink_th, with masses drawn from a power law
// and lifetimes from their masses, appended to the table identically on every process; and the
// supernovae of the objects whose lifetime has passed, near their sinks.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

// Turns the sinks' dmfsink into objects ("local": each sink while it holds more than
// stellar_msink_th; "global": as many as the sum allows, on the sinks that hold most).
// Collective: every process runs it on the same replicated sink table.
void make_stellar_from_sinks();

// Appends n objects hosted by the sinks hosts(1..n), drawn in shares over the processes and
// gathered in process order; with more than the table holds the run stops. Collective.
void create_stellar(std::int32_t n, const std::vector<std::int32_t>& hosts);

// n masses in [a, b] (a < b) drawn from dN/dm ~ m^index (index < -1) on this process's stream
// (localseed, seeded from iseed at the first draw): mass = (b^(k) + u (a^(k) - b^(k)))^(1/k)
// with k = index + 1, u = 0 giving b.
void sample_powerlaw(std::vector<double>& masses, double a, double b, double index, std::int32_t n);

// The lifetime of an object of mass m: lt_t0 exp(lt_a (ln(lt_m0/m))^lt_b).
double stellar_lifetime(double m);

}  // namespace orvane
