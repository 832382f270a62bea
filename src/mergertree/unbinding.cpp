#include "mergertree/unbinding.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_files.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mergertree/merger_tree.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Extent of the per-peak arrays of the unbinding, which follows npeaks_max.
std::int32_t unbinding_peak_extent = 0;

// Calls f(array, initial value) for every per-peak array of the unbinding, so that allocation,
// growth and release treat the same list.
template <typename F>
void for_each_unbinding_peak_array(F f) {
  f(clump_first_part, 0);
  f(clump_last_part, 0);
  f(clump_npart, 0);
  f(clump_has_bound, 1);
  f(clump_mass_pb, 0.0);
  f(clump_mass_exclusive, 0.0);
  f(closest_border, 3.0 * boxlen * boxlen);
  f(clump_to_iterate, std::int8_t{1});
  f(is_halo, std::int8_t{0});
  f(clump_vel_pb, 0.0);
  f(cmp_mass, 0.0);
  f(cmp_distances, 0.0);
}

// The most-bound records follow the peak table too, with make_mergertree only.
void size_most_bound_arrays(std::int32_t n) {
  if (!make_mergertree) return;
  most_bound_energy.reallocate({1, 1}, {n, nmost_bound}, no_candidate_energy);
  most_bound_part.reallocate({1, 1}, {n, nmost_bound}, 0);
}

template <typename T>
void size_peak_array(FArray<T, 1>& a, T initial, std::int32_t n) {
  a.reallocate({1}, {n}, initial);
}
template <typename T>
void size_peak_array(FArray<T, 2>& a, T initial, std::int32_t n) {
  if (&a == &clump_vel_pb)
    a.reallocate({1, 1}, {n, 3}, initial);
  else
    a.reallocate({1, 0}, {n, nmassbins}, initial);
}

// The storage of the per-slot arrays, kept from one unbinding to the next: new storage for
// every slot of the particle store costs a page fault per page at each snapshot (about 0.01 s
// for 10^6 slots), several times what filling the kept storage again costs. The arrays are
// filled whole at every allocation, so nothing of an earlier unbinding is read.
FArray<std::int32_t, 1> kept_part_clump_id, kept_clump_next_part;
FArray<std::int8_t, 1> kept_part_contributes;

template <typename T>
void take_slot_array(FArray<T, 1>& a, FArray<T, 1>& kept, const char* name, T value) {
  if (kept.size() == npartmax && kept.lower(1) == 1) {
    a = std::move(kept);
    a.fill(value);
  } else {
    a.allocate1({npartmax}, name, value);
  }
  kept.deallocate();
}

template <typename T>
void keep_slot_array(FArray<T, 1>& a, FArray<T, 1>& kept) {
  kept = std::move(a);
  a.deallocate();
}

bool is_own_halo(std::int32_t i) {
  return merge_target(i) > 0 && unbinding_slot(merge_target(i)) == i;
}

// The smallest positive particle mass over all processes (+infinity without one).
double smallest_particle_mass() {
  double smallest = std::numeric_limits<double>::infinity();
  for (std::int32_t k = 1; k <= npartmax && mp.allocated(); ++k)
    if (mp(k) > 0.0) smallest = std::min(smallest, mp(k));
  double all = smallest;
  MPI_Allreduce(&smallest, &all, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  return all;
}

std::int32_t sum_over_processes(std::int32_t n) {
  std::int32_t total = 0;
  MPI_Allreduce(&n, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return total;
}

// The " Unbound" line of a pass: "(A10,I10,A30,I5[,A7,I5])".
std::string unbound_line(std::int32_t count, int ilevel, bool with_pass) {
  std::string line = right_align(" Unbound", 10) + fmt_i(count, 10) +
                     right_align("particles at level", 30) + fmt_i(ilevel, 5);
  if (with_pass) line += right_align("loop", 7) + fmt_i(unbind_iteration, 5);
  return line;
}

void report_pass(int ilevel) {
  const std::int32_t count = sum_over_processes(nunbound_iter);
  if (myid != 1) return;
  if (!iter_properties) {
    std::printf("%s\n", unbound_line(count, ilevel, false).c_str());
  } else if (unbind_loop_again) {
    std::printf("%s\n", unbound_line(count, ilevel, true).c_str());
  } else if (unbind_iteration < repeat_max) {
    std::printf("%s\n", unbound_line(count, ilevel, true).c_str());
    std::printf("%s%s%s%s%s\n", right_align("Level ", 7).c_str(), fmt_i(ilevel, 5).c_str(),
                right_align("clump properties converged after ", 35).c_str(),
                fmt_i(unbind_iteration, 5).c_str(), right_align("iterations.", 12).c_str());
  } else {
    std::printf("%s%s%s%s%s\n", right_align("WARNING: Level ", 15).c_str(),
                fmt_i(ilevel, 5).c_str(), right_align("not converged after ", 20).c_str(),
                fmt_i(repeat_max, 5).c_str(),
                right_align("iterations. Moving on to next step.", 35).c_str());
  }
  std::fflush(stdout);
}

// The passes of one merge level: property passes and energy tests until no clump of any
// process asks for another pass, the last one removing the unbound particles.
void unbind_level(int ilevel) {
  unbind_final_pass = !iter_properties;
  unbind_loop_again = true;
  unbind_iteration = 0;
  release_level_lists();
  for (std::int32_t i = 1; i < hfree; ++i) {
    clump_to_iterate(i) = clump_level(i) == ilevel ? 1 : 0;
    clump_has_bound(i) = 1;
  }
  for (std::int32_t i = npeaks + 1; i < hfree; ++i) is_halo(i) = is_own_halo(i) ? 1 : 0;

  while (unbind_loop_again) {
    ++unbind_iteration;
    unbind_loop_again = false;
    nunbound_iter = 0;
    get_clump_properties_pb(unbind_iteration == 1, ilevel);
    if (unbind_iteration == repeat_max) unbind_loop_again = false;
    int again = unbind_loop_again ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &again, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
    unbind_loop_again = again != 0;
    if (!unbind_loop_again) unbind_final_pass = true;
    // The borders depend only on the clump field and the peak positions, which the unbinding
    // leaves alone, and the clumps searched in a level only become fewer: the first pass's
    // search gives every later pass's value.
    if (saddle_pot && unbind_iteration == 1) get_closest_border();
    for (std::int32_t i = 1; i < hfree; ++i)
      if (clump_mass_pb(i) > 0.0 && clump_level(i) == ilevel)
        particle_unbinding(i, unbind_final_pass);
    if (unbind_loop_again) {
      build_peak_communicator();
      virtual_peak_int(clump_has_bound, "max");
      boundary_peak_int(clump_has_bound);
      for (std::int32_t i = 1; i < hfree; ++i)
        if (clump_has_bound(i) == 0 || (unbind_iteration == 1 && is_halo(i))) clump_to_iterate(i) = 0;
    } else if (make_mergertree) {
      // The merger tree weighs sub-clumps by their exclusive masses: those of the level are
      // formed (by the clean-up), and the too small sub-clumps merged away, once the level is done.
      dissolve_small_clumps(ilevel, false, false);
    }
    if (clinfo) report_pass(ilevel);
  }
}

// Every ghost copy takes its owner's relevance, merge level, merge target and peak position.
// Run again after the clump lists: a process that holds cells of a sub-clump but none of its
// parent meets the parent there for the first time.
void copy_clump_data_to_ghosts() {
  build_peak_communicator();
  boundary_peak_dp(relevance);
  boundary_peak_int(clump_level);
  boundary_peak_int(merge_target);
  for (int a = 1; a <= 3; ++a) boundary_peak_column_dp(peak_position, a);
}

// The inclusive masses of the merger tree rebuilt from the exclusive ones: a halo keeps its
// exclusive mass, every other clump carries the sub-clumps merged into it, level by level.
void inclusive_masses_from_exclusive() {
  for (std::int32_t i = 1; i <= npeaks; ++i) clump_mass_pb(i) = clump_mass_exclusive(i);
  for (int m = 0; m <= merge_levels; ++m) {
    for (std::int32_t i = npeaks + 1; i < hfree; ++i) clump_mass_pb(i) = 0.0;
    for (std::int32_t i = 1; i <= npeaks; ++i) {
      if (clump_level(i) != m || !(clump_mass_exclusive(i) > 0.0) || is_halo(i)) continue;
      const std::int32_t p = unbinding_slot(merge_target(i));
      if (!is_halo(p)) clump_mass_pb(p) += clump_mass_pb(i);
    }
    build_peak_communicator();
    virtual_peak_dp(clump_mass_pb, "sum");
  }
}

}  // namespace

std::int32_t unbinding_slot(std::int32_t gid) {
  const std::int32_t s = get_local_peak_id(gid);
  if (npeaks_max != unbinding_peak_extent) {
    for_each_unbinding_peak_array([](auto& a, auto initial) { size_peak_array(a, initial, npeaks_max); });
    size_most_bound_arrays(npeaks_max);
    unbinding_peak_extent = npeaks_max;
  }
  return s;
}

void allocate_unbinding_arrays() {
  take_slot_array(part_clump_id, kept_part_clump_id, "part_clump_id", 0);
  take_slot_array(clump_next_part, kept_clump_next_part, "clump_next_part", 0);
  take_slot_array(part_contributes, kept_part_contributes, "part_contributes", std::int8_t{1});
  release_clump_lists();
  cmp_phi.allocate({0}, {nmassbins}, "cmp_phi", 0.0);
  for_each_unbinding_peak_array([](auto& a, auto initial) {
    a.deallocate();
    size_peak_array(a, initial, npeaks_max);
  });
  most_bound_energy.deallocate();
  most_bound_part.deallocate();
  size_most_bound_arrays(npeaks_max);
  unbinding_peak_extent = npeaks_max;
}

void deallocate_unbinding_arrays() {
  // The copies of the lists hold particle slots: they go with the particle arrays.
  release_level_lists();
  release_clump_lists();
  keep_slot_array(part_clump_id, kept_part_clump_id);
  keep_slot_array(clump_next_part, kept_clump_next_part);
  keep_slot_array(part_contributes, kept_part_contributes);
  cmp_phi.deallocate();
  for_each_unbinding_peak_array([](auto& a, auto) { a.deallocate(); });
  most_bound_energy.deallocate();
  most_bound_part.deallocate();
  unbinding_peak_extent = 0;
}

void unbinding() {
  print_root("Started unbinding.");
  copy_clump_data_to_ghosts();

  unbind_gravconst = cosmo ? aexp * 0.11936621305607419 * omega_m : 1.0;
  unbind_periodic = nx == 1;
  nunbound = nunbind_candidates = ndissolved = nmerged = most_bound_count = next_prog_count = 0;
  merge_levels = std::max(merge_levels, 0);
  if (ivar_clump == 0)
    unbind_partmass = smallest_particle_mass();
  else if (hydro)
    unbind_partmass = mass_sph;

  allocate_unbinding_arrays();
  if (global_peak_count > 0) {
    for (std::int32_t i = 1; i <= npeaks; ++i) is_halo(i) = is_own_halo(i) ? 1 : 0;
    get_clumpparticles();
    copy_clump_data_to_ghosts();
    get_cmp_noiter();
    for (int l = 0; l <= merge_levels; ++l) unbind_level(l);
    if (clinfo) {
      const std::int32_t unbound_all = sum_over_processes(nunbound);
      const std::int32_t candidates_all = sum_over_processes(nunbind_candidates);
      if (myid == 1) {
        std::printf("%s%s%s%s%s\n", right_align(" Found", 6).c_str(), fmt_i(unbound_all, 10).c_str(),
                    right_align("unbound particles out of ", 30).c_str(),
                    fmt_i(candidates_all, 10).c_str(), right_align(" candidates", 12).c_str());
        std::fflush(stdout);
      }
    }
    // The clean-up forms the exclusive masses of level 0 from the final lists first.
    dissolve_small_clumps(0, true, false);
  } else {
    print_root("I have no clumps to work with. Skipping unbinding.");
  }

  const std::string nchar = title(output_number);
  create_output_dirs("output_" + nchar + "/");
  write_particle_clump_ids(snapshot_dir(output_number) + "unbinding_" + nchar + ".out" + title(myid),
                           part_clump_id.data());
  if (global_peak_count > 0) {
    print_root("Outputing clump properties to disc.");
    write_clump_properties(true);
  }
  if (make_mergertree) {
    if (!use_exclusive_mass || make_mock_galaxies) inclusive_masses_from_exclusive();
    build_peak_communicator();
    boundary_peak_dp(clump_mass_pb);
    make_merger_tree();
  }
  deallocate_unbinding_arrays();
  if (verbose)
    std::printf(" Finished unbinding.\n");
  else
    print_root("Finished unbinding.");
  std::fflush(stdout);
}

}  // namespace orvane
