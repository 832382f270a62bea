// Dark-matter particles of a cosmological run from grafic initial-condition files.
#pragma once

namespace orvane {

// One particle per leaf cell of the own grids of every level with files (initfile), at the
// cell centre moved by the Zel'dovich displacement of the level's velocity files, or placed by
// its position files; velocities at the start epoch, masses from omega_b/omega_m or the level's
// mass file, identities from its identity file or numbered after the largest one read. The
// particles are then handed to the owners of their positions (tag 102). Collective.
void load_grafic();

}  // namespace orvane
