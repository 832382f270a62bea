// The gravity state in a snapshot: per process the potential and the acceleration of every grid
// it holds (grav_NNNNN.outCCCCC), and from process 1 the multigrid safe-mode state of every
// level (safe_mode_NNNNN.txt); the restart reads both back.
#pragma once

#include <string>

namespace orvane {

// Writes the gravity file `path` followed by the 5-digit process number: records ncpu, 4,
// nlevelmax, nboundary, then for every level and list (processes 1..ncpu, then the boundary
// regions) the level, the grid count and, for a non-empty list, per cell position phi and the
// three force components of its grids in list order. Every process; a file that cannot be
// written stops the run naming it.
void backup_poisson(const std::string& path);

// Process 1: the text file `path` with nlevelmax, mg_safe_mode_reset and per level its safe
// mode and solves left.
void backup_safe_mode(const std::string& path);

// Restart: phi and force of every grid held here from the gravity file of snapshot nrestart,
// every count checked against the mesh (a mismatch, a missing or short file stops the run
// naming the file and the record); then the safe-mode state. Collective.
void restart_poisson();

// Process 1 reads the safe-mode file of snapshot nrestart (a missing or unreadable one leaves
// every level off, a short one the levels from the first missing line), shifts the countdowns
// when mg_safe_mode_reset changed, and broadcasts the state to every process. Collective.
void restore_safe_mode();

}  // namespace orvane
