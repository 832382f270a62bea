// Supernovae of stellar objects: an object whose lifetime has passed leaves its sink's mass for
// the gas of a sphere around a random site near the sink, with a fixed radial momentum and heat.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

// Explodes every expired object of the table, in slot order, and removes them; then restricts
// and exchanges uold on every level (skipped when nothing expired: both are idempotent). Called
// in the level step of `ilevel`: cells of the coarser levels, which are in mid-step between
// set_unew and set_uold, receive the deposit in unew too, so that it outlives their update.
// Collective.
void make_sn_stellar(int ilevel);

// Sums over the own leaf cells whose centre lies at r < 1 radii from `centre`, of
// r^rexp(k) * prod_v uold(cell, v)^vexp(k, v) * volume (an exponent below 1e-10 in magnitude
// leaves out its factor), for k = 1..n, summed over processes into result. Collective.
void sphere_average(int n, const double centre[3], double radius, const std::vector<double>& rexp,
                    const std::vector<std::vector<double>>& vexp, std::vector<double>& result);

}  // namespace orvane
