#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "decomposition/quick_sort.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/pm_commons.hpp"

namespace orvane {

namespace {

// Progenitor i, merged, into the past-merged table: over the entry read for its galaxy particle
// when there is one, else into a new entry.
void add_new_pmprog(std::int32_t i) {
  std::int32_t k = 1;
  while (k <= past_prog_count && past_prog_galaxy_pid(k) != prog_galaxy_pid(i)) ++k;
  if (k > past_prog_count) k = past_prog_next++;
  past_prog_clump_id(k) = prog_clump_id(i);
  past_prog_galaxy_pid(k) = prog_galaxy_pid(i);
  past_prog_outputnr(k) = output_number - 1;
  past_prog_owner(k) = myid;
  past_prog_mass(k) = prog_mass(i);
  if (make_mock_galaxies) {
    past_prog_galaxy_slot(k) = prog_galaxy_slot(i);
    past_prog_galaxy_halo_mass(k) = prog_galaxy_halo_mass(i);
  }
}

// The past-merged progenitor (read from the previous snapshot) whose galaxy particle is most
// strongly bound to clump slot s among the clump's particles here: main_prog(s) = its clump id +
// offset, energies(s) its energy, prog_outputnr(s) its past-merged slot.
void find_prog_in_older_snapshots(std::int32_t s, std::int32_t offset, FArray<double, 1>& energies) {
  const std::int32_t n = clump_npart(s);
  if (n <= 0) return;
  std::vector<std::int32_t> ids(std::size_t(n), 0), slots(std::size_t(n), 0);
  std::int32_t p = clump_first_part(s);
  for (std::int32_t j = 0; j < n && p > 0; ++j, p = clump_next_part(p)) {
    if (part_clump_id(p) > 0 && tree_slot(part_clump_id(p)) == s) {
      ids[std::size_t(j)] = idp(p);
      slots[std::size_t(j)] = p;
    }
  }
  quick_sort_int_int(ids.data(), slots.data(), n);
  std::int32_t h = 0;
  while (h < n && ids[std::size_t(h)] <= 0) ++h;
  compute_phi(s);
  double best = no_candidate_energy;
  std::int32_t chosen = 0;
  for (std::int32_t k = 1; h < n && k <= past_prog_count;) {
    const std::int32_t m = past_prog_galaxy_pid(k);
    if (ids[std::size_t(h)] < m) {
      ++h;
    } else if (ids[std::size_t(h)] > m) {
      ++k;
    } else {
      double e = 0.0;
      eparttot(s, slots[std::size_t(h)], e);
      if (e < best) {
        best = e;
        chosen = k;
      }
      ++h;
      ++k;
    }
  }
  if (chosen == 0) return;
  main_prog(s) = past_prog_clump_id(chosen) + offset;
  energies(s) = best;
  prog_outputnr(s) = chosen;
}

}  // namespace

void match_past_merged_progenitors(std::int32_t offset) {
  for (std::int32_t i = 1; i <= prog_count; ++i)
    if (main_desc(i) < 0 && prog_owner(i) == myid && !prog_galaxy_lost(i)) add_new_pmprog(i);

  bool unmatched = false;
  for (std::int32_t s = 1; s <= clump_to_iterate.size(); ++s) {
    clump_to_iterate(s) = 0;
    if (!(clump_mass_exclusive(s) > 0.0)) continue;
    if (main_prog(s) == 0) {
      clump_to_iterate(s) = 1;
      unmatched = true;
    } else {
      prog_outputnr(s) = output_number - 1;
    }
  }
  MPI_Allreduce(MPI_IN_PLACE, &unmatched, 1, MPI_C_BOOL, MPI_LOR, MPI_COMM_WORLD);
  if (!unmatched) return;

  build_peak_communicator();
  for (int j = 1; j <= nmassbins; ++j) boundary_peak_column_dp(cmp_mass, j);
  for (int a = 1; a <= 3; ++a) {
    boundary_peak_column_dp(peak_position, a);
    boundary_peak_column_dp(clump_vel_pb, a);
  }
  boundary_peak_column_dp(cmp_distances, nmassbins);
  for (std::int32_t s = npeaks + 1; s < hfree; ++s) {
    if (cmp_distances(s, nmassbins - 1) != 0.0) continue;
    const double rmax = cmp_distances(s, nmassbins);
    for (int j = logbins ? 1 : 0; j < nmassbins; ++j)
      cmp_distances(s, j) = logbins ? cmp_rmin * std::pow(rmax / cmp_rmin, double(float(j) * (1.0f / float(nmassbins))))
                                    : j * rmax / nmassbins;
  }

  // A copy without a match takes no part in the minimum over the copies: it offers the largest
  // energy, so that whether a match stands does not depend on how many processes hold the clump.
  main_prog_merit.fill(no_candidate_energy);
  const std::int32_t n = hfree - 1;
  for (std::int32_t s = 1; s <= n; ++s)
    if (clump_to_iterate(s)) find_prog_in_older_snapshots(s, offset, main_prog_merit);
  main_prog_merit_own = main_prog_merit;
  build_peak_communicator();
  virtual_peak_dp(main_prog_merit, "min");
  boundary_peak_dp(main_prog_merit);
  for (std::int32_t s = 1; s <= n; ++s) {
    if (!clump_to_iterate(s)) continue;
    if (main_prog_merit(s) >= main_prog_merit_own(s)) {
      const std::int32_t k = prog_outputnr(s);
      if (k >= 1) {
        past_prog_owner(k) = 0;
        prog_outputnr(s) = past_prog_outputnr(k);
      }
    } else {
      main_prog(s) = 0;
      prog_outputnr(s) = 0;
    }
  }
  virtual_peak_int(main_prog, "max");
  virtual_peak_int(prog_outputnr, "max");
  for (std::int32_t s = 1; s <= npeaks; ++s)
    if (main_prog(s) > offset) main_prog(s) = offset - main_prog(s);
}

}  // namespace orvane
