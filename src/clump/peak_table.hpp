// The peak table of one clump-finder run: local peak indexes (own peaks first, then ghost
// copies of foreign peaks in the order they were first looked up), the hash index that maps
// the global id of a ghost to its slot, and the allocation and release of every per-peak array.
// The ghost part grows when it is full: every per-peak array keeps its values and the hash
// index moves to the next prime.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"

namespace orvane {

// Buckets of the hash index for a ghost capacity: the prime of the table about one and a half
// times the next power of two above the capacity (7 for capacities 0 to 3).
std::int32_t peak_hash_size(std::int32_t capacity);

// Allocates and initialises the peak table for `npeaks_max` entries (the driver's
// peak_density, peak_cell and peak_level must exist) and registers as ghosts the foreign peaks
// named by `flag2` of the test cells.
void allocate_peak_patch_arrays();
// Frees every array of the peak table, the saddle matrix and peak_density, peak_cell and
// peak_level.
void deallocate_all();

// The local index of the peak with global id g (1..global_peak_count); a foreign peak not yet
// in the table becomes a new ghost.
std::int32_t get_local_peak_id(std::int32_t global_id);
// The global id of local peak l (an own peak or a ghost).
inline std::int32_t global_peak_id(std::int32_t local_id) {
  return local_id <= npeaks ? first_peak_id_per_cpu(myid) + local_id : ghost_peak_id(local_id);
}
// The process that owns local peak l.
std::int32_t get_local_peak_cpu(std::int32_t local_id);

// Collective: process 1 prints the peaks, ghost peaks, hash collisions and saddle-matrix
// entries of every process.
void analyze_peak_memory();

}  // namespace orvane
