// The second pass over the clump finder's test cells for sink formation: per clump the gas and
// stellar mass of its core and the kinetic, thermal and gravitational virial terms of its
// boundness test.
#pragma once

namespace orvane {

// Per clump, summed over its test cells and combined on the owner (ghost copies keep the local
// part): core_mass, the gas within 4 dx_sink of the peak (a cell exactly there included);
// core_star_mass, the stellar mass V rho of the same cells when mass_star_agn > 0;
// kinetic_term, m |u - clump_velocity|^2; thermal_term, 3 V P; gravity_term,
// m (x - clump_center) . force, 0 without poisson; radiation_term 0. Collective.
void compute_clump_properties_round2();

}  // namespace orvane
