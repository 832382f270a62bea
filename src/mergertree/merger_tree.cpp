/*
 * Runs the merger tree of one snapshot: the previous snapshot's progenitors are read and linked to
 * the present clumps, the tree is written, new tracers are marked and saved for the next snapshot,
 * and the work arrays are freed. Looking up a clump can add a slot, so tree_slot keeps the
 * per-slot arrays as long as the peak table.
 */
#include "mergertree/merger_tree.hpp"

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "mergertree/unbinding.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

std::int32_t tree_slot(std::int32_t gid) {
  const std::int32_t s = unbinding_slot(gid);
  // The size of main_prog stands for the whole group: once npeaks_max exceeds it, the arrays below
  // grow too, their new elements 0 for no progenitor and no merit.
  if (main_prog.allocated() && main_prog.size() < npeaks_max) {
    for (auto* a : {&main_prog, &prog_outputnr}) a->reallocate({1}, {npeaks_max}, 0);
    for (auto* a : {&main_prog_merit, &main_prog_merit_own})
      if (a->allocated()) a->reallocate({1}, {npeaks_max}, 0.0);
    if (prog_desc_links_a.row_count.allocated()) grow_prog_desc_rows(prog_desc_links_a, npeaks_max);
  }
  return s;
}

void make_merger_tree() {
  if (myid == 1) {
    std::printf("%s%s\n", right_align(" Calling merger tree for output", 31).c_str(),
                (" " + fmt_i(output_number, 5)).c_str());
    std::fflush(stdout);
  }
  // Output 1 has no earlier snapshot to read, so it starts with marking tracers.
  if (output_number >= 2) {
    main_prog.allocate1({npeaks_max}, "main_prog", 0);
    prog_outputnr.allocate1({npeaks_max}, "prog_outputnr", 0);
    read_progenitor_data();
    if (prog_count > 0) {
      process_progenitor_data();
      create_prog_desc_links();
      make_trees();
    }
    if (global_peak_count > 0) write_trees();
  }
  if (global_peak_count > 0) {
    // Must precede make_galaxies: it drops the particles of processes that lost the ranking and
    // negates the winners' clump ids, which the galaxy rows negate back.
    mark_tracer_particles();
    if (make_mock_galaxies) make_galaxies();
  }
  write_progenitor_data();
  deallocate_mergertree();
  if (verbose) {
    std::printf(" Finished making merger tree.\n");
    std::fflush(stdout);
  }
}

void deallocate_mergertree() {
  for (auto* a : {&main_prog, &prog_outputnr, &prog_clump_id, &prog_galaxy_pid, &prog_owner,
                  &prog_galaxy_slot, &main_desc, &read_tracer_id, &read_tracer_prog, &match_part,
                  &match_prog, &past_prog_clump_id, &past_prog_outputnr, &past_prog_galaxy_pid,
                  &past_prog_owner, &past_prog_galaxy_slot})
    a->deallocate();
  for (auto* a : {&prog_galaxy_lost, &prog_unfinished})
    a->deallocate();
  for (auto* a : {&prog_mass, &prog_galaxy_halo_mass, &past_prog_mass, &past_prog_galaxy_halo_mass,
                  &galaxy_halo_mass, &clump_mass_exclusive})
    a->deallocate();
  most_bound_energy.deallocate();
  most_bound_part.deallocate();
  // An id left here would hand the next snapshot a stale progenitor slot.
  prog_slot_of_id.clear();
  deallocate_prog_desc_mat(prog_desc_links_a);
  deallocate_prog_desc_mat(prog_desc_links_b);
}

}  // namespace orvane
