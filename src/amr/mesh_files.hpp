// The mesh file of every process in a snapshot, and the restart of the mesh from it.
#pragma once

#include <string>

namespace orvane {

// The mesh file of this process: `filename` followed by the five-digit process number. The grid
// tables must be compacted (the grids in use occupy slots 1..ngrid_in_use).
void backup_amr(const std::string& filename);

// The restart branch of init_amr: reads the mesh file of snapshot `nrestart` of this process,
// checks it against the run's parameters, restores the mesh, time and schedule state and
// rebuilds the free list and the communication lists. Collective.
void restart_amr();

}  // namespace orvane
