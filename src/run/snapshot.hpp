// Snapshots: one directory output_NNNNN/ per snapshot with the text files that describe it and
// the mesh file of every process, and the mesh restart that reads those files back.
#pragma once

#include <string>

namespace orvane {

// Snapshot numbers are written with five digits: snapshot 100000 would overwrite other files.
constexpr int max_snapshot_number = 99999;

// Writes a snapshot when one is due in this coarse step (never in the first coarse step of a
// restarted run): numbers it, advances the output schedule, creates its directory and calls the
// writers in their order. Collective.
void dump_all();

// Process 1 creates the directory `dir` (one path component, mode 0755); an existing directory
// is reused, anything else that cannot be created stops the run. Ends with a barrier of all
// processes. Collective.
void create_output_dirs(const std::string& dir);

// header_NNNNN.txt: the live particles of each family over all processes and the fields of the
// particle files. Collective; process 1 writes.
void output_header(const std::string& filename);

// info_NNNNN.txt: sizes, time, cosmology, units and the division of the box among the
// processes. Process 1 alone.
void output_info(const std::string& filename);

// The mesh file of this process: `filename` followed by the five-digit process number. The grid
// tables must be compacted (the grids in use occupy slots 1..ngrid_in_use).
void backup_amr(const std::string& filename);

// The restart branch of init_amr: reads the mesh file of snapshot `nrestart` of this process,
// checks it against the run's parameters, restores the mesh, time and schedule state and
// rebuilds the free list and the communication lists. Collective.
void restart_amr();

// The byte copy of the parameter file kept for namelist.txt: read on the first call of the run
// (process 1), returned unchanged afterwards.
const std::string& retained_namelist();

}  // namespace orvane
