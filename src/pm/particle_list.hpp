// The routines that change the per-grid particle lists and the free list of the particle store.
// They are the only code that takes slots from or returns slots to the free list after start-up.
// The batch routines take up to nvector entries; entries are handled in order 1..n. They do not
// check their preconditions: a slot given to remove_list is in the list of the grid given with
// it, a slot given to add_list or add_free is in no grid list.
//
// All list changes made from several threads are serialised by one process-wide lock (the
// critical section OMP_PARTICLE_LIST); the single-slot routines take no lock: add_free_one runs
// with it held, add_list_one and remove_list_one only on one thread after a parallel pass.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// The free list of the start-up: slots npart+1..npartmax in ascending order (slots 1..npart
// hold the particles of the store); free_part_count_min is left to the caller.
void build_free_list();

// Appends each flagged slot ind_part(i) to the tail of the list of grid ind_grid(i).
void add_list(const BatchVector<std::int32_t>& ind_part, const BatchVector<std::int32_t>& ind_grid,
              const BatchVector<bool>& ok, int np);
void add_list_one(std::int32_t ipart, std::int32_t igrid);

// Unlinks each flagged slot ind_part(i) from the list of grid ind_grid(i).
void remove_list(const BatchVector<std::int32_t>& ind_part,
                 const BatchVector<std::int32_t>& ind_grid, const BatchVector<bool>& ok, int np);
void remove_list_one(std::int32_t ipart, std::int32_t igrid);

// Resets each slot (position, velocity, mass, identity and level 0, family FAM_UNDEF, tag 0,
// birth time and metallicity 0 when present) and appends it to the tail of the free list.
void add_free(const BatchVector<std::int32_t>& ind_part, int np);
void add_free_cond(const BatchVector<std::int32_t>& ind_part, const BatchVector<bool>& ok, int np);
// Appends one slot to the tail of the free list and updates npart.
void add_free_one(std::int32_t ipart);

// Takes np slots from the head of the free list into ind_part(1..np) and updates npart; with
// too few free slots the run stops ("No more free memory").
void remove_free(BatchVector<std::int32_t>& ind_part, int np);

}  // namespace orvane
