// The particle store: made once per run by init_part (run/init_part.hpp) and filled from the
// particle files of a restart snapshot or by the initial-condition loader; released by
// deallocate_pm.
#pragma once

#include <string>

namespace orvane {

// The store for npartmax slots (free-slot values, with the arrays the switches call for) and
// empty particle lists for ngridmax grid slots, registered to follow the grid slots.
void allocate_particle_store();

// Reads this process's particle file `file` into slots 1..npart with the counters it carries,
// checking the header against the run and every record against the switches.
void read_part_file(const std::string& file);

// The particle file of this process in snapshot `nrestart`.
std::string restart_part_file();

// Two-galaxy initial conditions: the particles of the files ic_part_file_gal1 and
// ic_part_file_gal2 in initfile(levelmin), turned, moved and kicked into the box; every process
// keeps those it owns, strictly inside the box. Collective.
void load_ascii();

}  // namespace orvane
