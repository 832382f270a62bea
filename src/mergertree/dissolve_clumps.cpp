/*
 * Removes clumps of one level whose mass is positive but below a threshold by rewriting the clump
 * ids of their particles: 0 for a halo, the merge target for a sub-clump. Outside the initial
 * cleanup the exclusive masses are first summed over all processes, so that the copies of a clump
 * are judged by the same mass. The counts build up over calls until one for halos prints and
 * clears them.
 */
#include <mpi.h>

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Calls f(p, m) for every particle slot p (of mass m) of the list of slot s that belongs to s
// itself (that carries the id of s, not of one of its sub-clumps).
template <typename F>
void for_each_own_particle(std::int32_t s, F f) {
  const std::int32_t id = global_peak_id(s);
  const ClumpList list = clump_list(s);
  for (std::int32_t n = 0; n < clump_npart(s); ++n)
    if (part_clump_id(list.slot_of(n)) == id) f(list.slot_of(n), list.mass_of(n));
}

}  // namespace

void get_exclusive_clump_mass(int ilevel) {
  for (std::int32_t s = 1; s < hfree; ++s) {
    // Ghost slots are cleared at every level, since the sum below would otherwise add an old ghost
    // value to the owner again.
    if (s > npeaks) clump_mass_exclusive(s) = 0.0;
    if (clump_level(s) != ilevel) continue;
    clump_mass_exclusive(s) = 0.0;
    for_each_own_particle(s, [s](std::int32_t, double m) { clump_mass_exclusive(s) += m; });
  }
  build_peak_communicator();
  virtual_peak_dp(clump_mass_exclusive, "sum");
  boundary_peak_dp(clump_mass_exclusive);
}

void dissolve_small_clumps(int ilevel, bool for_halos, bool initial_cleanup) {
  if (!initial_cleanup) get_exclusive_clump_mass(ilevel);
  // With mass_threshold 10 and unbind_partmass 0.5 the limit is 5.0: a clump of 4.9 goes, one of
  // exactly 5.0 stays.
  const double threshold = mass_threshold * unbind_partmass;
  for (std::int32_t s = 1; s < hfree; ++s) {
    const double m = initial_cleanup ? clump_mass_pb(s) : clump_mass_exclusive(s);
    if (clump_level(s) != ilevel || !(relevance(s) > relevance_threshold) || !(m > 0.0) ||
        !(m < threshold))
      continue;
    const bool own_slot = s <= npeaks;
    if (initial_cleanup && is_halo(s)) {
      // The whole hierarchy of the halo leaves every clump; tracer marks stay.
      const ClumpList list = clump_list(s);
      for (std::int32_t n = 0; n < clump_npart(s); ++n)
        if (part_clump_id(list.slot_of(n)) > 0) part_clump_id(list.slot_of(n)) = 0;
      // Ghost copies of the clump are handled on other processes too, so counting own slots alone
      // tallies it once.
      if (own_slot) ++ndissolved;
    } else if (initial_cleanup || (!is_halo(s) && !for_halos)) {
      for_each_own_particle(s, [s](std::int32_t p, double) { part_clump_id(p) = merge_target(s); });
      if (own_slot) ++nmerged;
    } else if (is_halo(s) && for_halos) {
      for_each_own_particle(s, [](std::int32_t p, double) { part_clump_id(p) = 0; });
      if (own_slot) ++ndissolved;
    } else {
      continue;
    }
    // An emptied list adds nothing when the exclusive mass is next summed, so the slot then fails
    // the m > 0.0 test.
    clump_npart(s) = 0;
    clump_mass_pb(s) = 0.0;
    clump_mass_exclusive(s) = 0.0;
  }
  if (!for_halos) return;
  std::int32_t counts[2] = {ndissolved, nmerged};
  // myid counts from 1, so myid 1 is rank 0, the root, where alone MPI_IN_PLACE may be the send
  // buffer.
  MPI_Reduce(myid == 1 ? MPI_IN_PLACE : counts, counts, 2, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
  if (myid == 1) {
    std::printf("%s%s%s\n", right_align(" Handling too small clumps: Dissolved ", 39).c_str(),
                fmt_i(counts[0], 12).c_str(), right_align(" halos;", 8).c_str());
    std::printf("%s%s%s\n", right_align("                               Merged ", 39).c_str(),
                fmt_i(counts[1], 12).c_str(), right_align(" to their parents.", 19).c_str());
    std::fflush(stdout);
  }
  ndissolved = 0;
  nmerged = 0;
}

}  // namespace orvane
