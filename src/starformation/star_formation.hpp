// Star formation: dense, cold leaf gas of a level becomes star particles, numbered in one
// run-wide sequence over all processes, each carrying a whole number of star mass units.
#pragma once

#include <cstdint>

namespace orvane {

// The star-particle mass quantum in code units: m_star*mass_sph when m_star >= 0, otherwise
// the mass of n_star hydrogen atoms per cc (comoving) in a cell of the finest level.
double star_mass_unit();

// Turns the dense gas of the own leaf cells of level `ilevel` into star particles during the
// level's time step, takes their mass from the gas (which keeps its velocity and specific
// internal energy), and logs the new stars. Collective: every process calls it for the level.
// Stops the run when the particle store of a process cannot take the new particles.
void star_formation(int ilevel);

}  // namespace orvane
