// The clump files of a snapshot, in output_NNNNN/ (NNNNN = output_number, CCCCC = this process):
// the clump catalogue clump_NNNNN.txtCCCCC and, with saddle_threshold > 0, the halo catalogue
// halo_NNNNN.txtCCCCC (one row per listed clump or halo owned here, densest peak first); the
// particle clump ids id_clump.outCCCCC; the per-cell clump field clump_field_NNNNN.outCCCCC with
// its descriptor; and the comma-separated clump map clump_map.csvCCCCC. A file that cannot be
// created or written stops the run naming it.
#pragma once

#include <string>

namespace orvane {

// With a false argument nothing at all (no file, no communication). Otherwise collective:
// creates the snapshot directory, writes both catalogues of this process, and prints the mass
// totals with clinfo (process 1). A clump is listed when its relevance exceeds
// relevance_threshold and its halo's mass exceeds mass_threshold times the mass unit (the
// smallest particle mass for particle densities, mass_sph for gas); a mass_threshold of 0 lists
// every positive mass. With particlebased_clump_output (the unbinding's catalogue) the rows have
// no halo column, the masses are the unbinding's clump_mass_pb and the listed total sums
// clump_mass_exclusive.
void write_clump_properties(bool to_file);

// One record of npart int32 values: the clump id of every used particle slot in slot order (the
// id of the test cell that holds the particle, 0 outside clumps). Local to the process.
void output_part_clump_id();
// The same record from a table of clump ids by particle slot (id_of_slot[k-1] for slot k).
void write_particle_clump_ids(const std::string& path, const std::int32_t* id_of_slot);

// For every level and every grid list (the processes' lists, then the boundary regions): the
// level, the number of grids and, when there are some, one record of flag2 per cell position.
// Process 1 also writes the descriptor. Local to the process.
void write_clump_field();
void file_descriptor_clump(const std::string& path);

// One line "x,y,z,level,id" per labelled test cell of this process, in test-cell order.
void write_clump_map();

}  // namespace orvane
