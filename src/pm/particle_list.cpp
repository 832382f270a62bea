/*
 * Moves particle slots between doubly linked lists that share the link arrays prevp and nextp: one
 * list per grid and one of the free slots. Because the links are shared, a slot can be in only one
 * list at a time, and must be unlinked from its grid before it is freed. Free slots are taken at
 * the head and returned at the tail, so a slot just freed is the last to be reused. The number of
 * particles, npart, follows from the free count.
 */
#include "pm/particle_list.hpp"

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "cooling/cooling_parameters.hpp"
#include "pm/gas_particles.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void build_free_list() {
  for (std::int32_t i = 1; i <= npartmax; ++i) {
    prevp(i) = i - 1;
    nextp(i) = i < npartmax ? i + 1 : 0;
  }
  // With npartmax = 10 and npart = 7 the free list has 3 slots, head 8 and tail 10.
  free_part_count = npartmax - npart;
  free_part_head = free_part_count > 0 ? npart + 1 : 0;
  free_part_tail = free_part_count > 0 ? npartmax : 0;
  // The loop chained all slots together, so the first free slot still points back to slot npart.
  // The links of slots 1..npart mean nothing until add_list_one writes them.
  if (free_part_count > 0) prevp(free_part_head) = 0;
}

void add_list_one(std::int32_t ipart, std::int32_t igrid) {
  // The count alone decides whether the list is empty; head and tail are not read in that case.
  if (grid_part_count(igrid) <= 0) {
    grid_part_head(igrid) = ipart;
    grid_part_tail(igrid) = ipart;
    prevp(ipart) = 0;
    nextp(ipart) = 0;
    grid_part_count(igrid) = 1;
  } else {
    const std::int32_t tail = grid_part_tail(igrid);
    nextp(tail) = ipart;
    prevp(ipart) = tail;
    nextp(ipart) = 0;
    grid_part_tail(igrid) = ipart;
    ++grid_part_count(igrid);
  }
}

// Decided by the links of the slot alone: its neighbours in the list, or the grid's head and
// tail when it is at an end.
void remove_list_one(std::int32_t ipart, std::int32_t igrid) {
  // The slot's own links are left as they are; the next append, to a grid or to the free list,
  // overwrites them.
  const std::int32_t a = prevp(ipart), b = nextp(ipart);
  if (a != 0 && b != 0) {
    nextp(a) = b;
    prevp(b) = a;
  } else if (a != 0) {
    nextp(a) = 0;
    grid_part_tail(igrid) = a;
  } else if (b != 0) {
    prevp(b) = 0;
    grid_part_head(igrid) = b;
  } else {
    grid_part_head(igrid) = 0;
    grid_part_tail(igrid) = 0;
  }
  --grid_part_count(igrid);
}

void add_list(const BatchVector<std::int32_t>& ind_part, const BatchVector<std::int32_t>& ind_grid,
              const BatchVector<bool>& ok, int np) {
#pragma omp critical(OMP_PARTICLE_LIST)
  for (int i = 1; i <= np; ++i)
    if (ok(i)) add_list_one(ind_part(i), ind_grid(i));
}

void remove_list(const BatchVector<std::int32_t>& ind_part,
                 const BatchVector<std::int32_t>& ind_grid, const BatchVector<bool>& ok, int np) {
#pragma omp critical(OMP_PARTICLE_LIST)
  for (int i = 1; i <= np; ++i)
    if (ok(i)) remove_list_one(ind_part(i), ind_grid(i));
}

void add_free_one(std::int32_t ipart) {
  if (free_part_count <= 0) {
    free_part_head = ipart;
    free_part_tail = ipart;
    prevp(ipart) = 0;
    nextp(ipart) = 0;
    free_part_count = 1;
  } else {
    nextp(free_part_tail) = ipart;
    prevp(ipart) = free_part_tail;
    nextp(ipart) = 0;
    free_part_tail = ipart;
    ++free_part_count;
  }
  npart = npartmax - free_part_count;
}

// The state of a free slot; partp, move_flag, itmpp, dumpedp and gas_part_extra keep their
// values.
static void reset_slot(std::int32_t ipart) {
  for (int d = 1; d <= 3; ++d) {
    xp(ipart, d) = 0.0;
    vp(ipart, d) = 0.0;
  }
  mp(ipart) = 0.0;
  idp(ipart) = 0;
  levelp(ipart) = 0;
  typep(ipart) = part_t{FAM_UNDEF, 0};
  if (star || sink) {
    tp(ipart) = 0.0;
    if (metal) zp(ipart) = 0.0;
  }
  if (gas_part_mode) gas_part_marker(ipart) = 0.0;
}

// The reset comes before the linking, since another thread may take a slot as soon as it is in the
// free list. It needs no lock while the slots are still the caller's.
void add_free_cond(const BatchVector<std::int32_t>& ind_part, const BatchVector<bool>& ok, int np) {
  for (int i = 1; i <= np; ++i)
    if (ok(i)) reset_slot(ind_part(i));
#pragma omp critical(OMP_PARTICLE_LIST)
  for (int i = 1; i <= np; ++i)
    if (ok(i)) add_free_one(ind_part(i));
}

void add_free(const BatchVector<std::int32_t>& ind_part, int np) {
  BatchVector<bool> all;
  for (int i = 1; i <= np; ++i) all(i) = true;
  add_free_cond(ind_part, all, np);
}

void remove_free(BatchVector<std::int32_t>& ind_part, int np) {
  bool exhausted = false;
#pragma omp critical(OMP_PARTICLE_LIST)
  {
    for (int i = 1; i <= np && !exhausted; ++i) {
      if (free_part_count <= 0) {
        exhausted = true;
        break;
      }
      --free_part_count;
      ind_part(i) = free_part_head;
      // Taking the last slot leaves free_part_tail unchanged; add_free_one sees the zero count and
      // sets both ends anew.
      free_part_head = nextp(free_part_head);
    }
    npart = npartmax - free_part_count;
  }
  // Tested after the critical section, so that clean_stop does not run with the lock held.
  if (exhausted) {
    std::printf(" No more free memory\n in PE %d\n Increase npartmax\n", myid);
    clean_stop();
  }
}

}  // namespace orvane
