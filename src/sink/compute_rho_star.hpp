// The stellar mass density on the mesh that the black-hole seeding test reads: star particles
// alone, every age, laid by cloud-in-cell into the gravity source density rho on every level
// (which the gravity step rebuilds before its next solve).
#pragma once

namespace orvane {

// rho of every level from 1 to nlevelmax made of the stars alone, the particles walked down the
// tree level by level and merged back to level 1; ivar_clump is -1 during the call and restored
// afterwards. Collective.
void compute_rho_star();

// rho of one level: own cells cleared, the stars of its own and ghost grids laid in, ghost
// shares summed on their owners and copied back, boundary grids cleared. Nothing without
// poisson or star, or on a level empty everywhere. Collective.
void rho_star_only(int ilevel);

// The stars of the level's own and ghost grids deposited by cloud-in-cell. No communication.
void rho_star_only_level(int ilevel);

}  // namespace orvane
