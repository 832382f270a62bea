// Snapshots: one directory output_NNNNN/ per snapshot with the text files that describe it and
// the files of every process (the mesh files and their restart are in amr/mesh_files.hpp).
#pragma once

#include <string>

#include "amr/snapshot_dir.hpp"

namespace orvane {

// Snapshot numbers are written with five digits: snapshot 100000 would overwrite other files.
constexpr int max_snapshot_number = 99999;

// Writes a snapshot when one is due in this coarse step (never in the first coarse step of a
// restarted run): numbers it, advances the output schedule, creates its directory and calls the
// writers in their order. Collective.
void dump_all();

// header_NNNNN.txt: the live particles of each family over all processes and the fields of the
// particle files. Collective; process 1 writes.
void output_header(const std::string& filename);

// info_NNNNN.txt: sizes, time, cosmology, units and the division of the box among the
// processes. Process 1 alone.
void output_info(const std::string& filename);

// The Gadget-format copy of the particles: every process writes file `base`.<rank> of the set
// (one particle type, the common mass from omega_m and the box of the initial conditions,
// positions and velocities in the comoving box). Collective.
void savegadget(const std::string& base);

// The byte copy of the parameter file kept for namelist.txt: read on the first call of the run
// (process 1), returned unchanged afterwards.
const std::string& retained_namelist();

// At a restart, before the snapshot is read: when snapshot nrestart was not written to its end
// (a file missing or cut short, or the timer file, which is written last, not whole), every
// fatal stop that follows says so and names the newest complete snapshot. The processes share
// the files out to look at them; collective.
void check_restart_snapshot();

// Stops the run when check_restart_snapshot found the snapshot incomplete: called once the
// restart has read the snapshot, so that the faults its readers find are told first. Collective.
void stop_on_incomplete_snapshot();

}  // namespace orvane
