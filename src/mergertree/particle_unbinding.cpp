#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "decomposition/quick_sort.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/pm_commons.hpp"

namespace orvane {

namespace {

// The potential of each clump of the level being unbound at each particle of its list, in list
// order, taken from the profile at the clump's first energy test (the profiles and the peak
// positions do not change during the unbinding).
struct LevelPotentials {
  std::vector<std::int64_t> begin;  // per slot: first entry of its list, -1 before its first test
  std::vector<double> phi;
};
LevelPotentials level_potentials;

// The potentials at the particles of the list of slot s (cmp_phi must hold the clump's potential
// at its first call in the level).
const double* list_potentials(std::int32_t s) {
  LevelPotentials& l = level_potentials;
  if (l.begin.size() <= static_cast<std::size_t>(s)) l.begin.resize(static_cast<std::size_t>(s) + 1, -1);
  std::int64_t& begin = l.begin[static_cast<std::size_t>(s)];
  if (begin < 0) {
    begin = static_cast<std::int64_t>(l.phi.size());
    append_list_potentials(s, l.phi);
  }
  return l.phi.data() + begin;
}

// The most-bound record of clump s from the energies and slots of its list positions (positions
// without a bound own particle hold no_candidate_energy and slot 0, and sort behind the others).
void record_most_bound(std::int32_t s, std::vector<double>& energy, std::vector<std::int32_t>& slot) {
  const std::int32_t n = static_cast<std::int32_t>(energy.size());
  quick_sort_real_int(energy.data(), slot.data(), n);
  for (std::int32_t j = 1; j <= std::min(nmost_bound, n); ++j) {
    most_bound_energy(s, j) = energy[std::size_t(j - 1)];
    most_bound_part(s, j) = slot[std::size_t(j - 1)];
  }
  ++most_bound_count;
}

}  // namespace

// Emptied, keeping the storage for the next level (and snapshot): it is about as large as the
// lists' copy, and new storage costs a page fault per page.
void release_level_lists() {
  level_potentials.begin.clear();
  level_potentials.phi.clear();
}

void get_clump_properties_pb(bool first, int ilevel) {
  if (verbose) std::printf(" Entered get_clump_properties (particle based)\n");
  std::vector<double> previous_v2(static_cast<std::size_t>(hfree), 0.0);
  auto speed2 = [](std::int32_t s) {
    return clump_vel_pb(s, 1) * clump_vel_pb(s, 1) + clump_vel_pb(s, 2) * clump_vel_pb(s, 2) +
           clump_vel_pb(s, 3) * clump_vel_pb(s, 3);
  };
  if (!first)
    for (std::int32_t s = 1; s < hfree; ++s)
      if (clump_to_iterate(s)) previous_v2[static_cast<std::size_t>(s)] = speed2(s);

  // Ghost slots carry only this pass's contributions into the exchange.
  for (std::int32_t s = npeaks + 1; s < hfree; ++s) {
    clump_mass_pb(s) = 0.0;
    for (int a = 1; a <= 3; ++a) clump_vel_pb(s, a) = 0.0;
  }
  for (std::int32_t s = 1; s < hfree; ++s) {
    if (!clump_to_iterate(s)) continue;
    clump_mass_pb(s) = 0.0;
    for (int a = 1; a <= 3; ++a) clump_vel_pb(s, a) = 0.0;
    if (clump_has_bound(s) <= 0) continue;
    // The sums run in list order in locals (the same additions, without a store and a load of
    // the per-peak arrays at every particle).
    const ClumpList list = clump_list(s);
    const bool halo = is_halo(s);
    double mass = 0.0, momentum[3] = {0.0, 0.0, 0.0};
    for (std::int32_t n = 0; n < clump_npart(s); ++n) {
      const std::int32_t p = list.slot_of(n);
      if (part_contributes(p) || halo) {
        const double m = list.mass_of(n);
        mass += m;
        for (int a = 0; a < 3; ++a) momentum[a] += m * vp(p, a + 1);
      } else {
        part_contributes(p) = 1;
      }
    }
    clump_mass_pb(s) = mass;
    for (int a = 1; a <= 3; ++a) clump_vel_pb(s, a) = momentum[a - 1];
  }
  build_peak_communicator();
  virtual_peak_dp(clump_mass_pb, "sum");
  boundary_peak_dp(clump_mass_pb);
  for (int a = 1; a <= 3; ++a) {
    virtual_peak_column_dp(clump_vel_pb, a, "sum");
    boundary_peak_column_dp(clump_vel_pb, a);
  }

  if (first) dissolve_small_clumps(ilevel, false, true);

  for (std::int32_t s = 1; s < hfree; ++s)
    if (clump_to_iterate(s) && clump_mass_pb(s) > 0.0) {
      const double inverse = 1.0 / clump_mass_pb(s);
      for (int a = 1; a <= 3; ++a) clump_vel_pb(s, a) *= inverse;
    }

  if (!iter_properties) return;
  if (first) {
    unbind_loop_again = true;
    return;
  }
  for (std::int32_t s = 1; s < hfree; ++s) {
    if (!clump_to_iterate(s) || is_halo(s) || !(clump_mass_pb(s) > 0.0)) continue;
    // A bulk velocity of 0 after one of 0 (0/0) has converged; after a non-zero one it has not.
    const double previous = previous_v2[static_cast<std::size_t>(s)], now = speed2(s);
    const bool moving = now > 0.0 ? std::fabs(std::sqrt(previous / now) - 1.0) >= conv_limit
                                  : previous > 0.0;
    if (moving)
      unbind_loop_again = true;
    else
      clump_to_iterate(s) = 0;
  }
}

void particle_unbinding(std::int32_t ipeak, bool final_pass) {
  const std::int32_t n = clump_npart(ipeak);
  if (n < 1) {
    clump_has_bound(ipeak) = 0;
    return;
  }
  const bool record = final_pass && make_mergertree;
  // A halo keeps every particle; with merger trees its most bound ones are recorded.
  if (is_halo(ipeak) && !record) return;
  compute_phi(ipeak);
  const double* phi = list_potentials(ipeak);
  const ClumpList list = clump_list(ipeak);
  // Own particles carry the clump's id, not one of its sub-clumps'.
  const std::int32_t own_id = global_peak_id(ipeak);
  const double bulk[3] = {clump_vel_pb(ipeak, 1), clump_vel_pb(ipeak, 2), clump_vel_pb(ipeak, 3)};
  std::vector<double> record_energy;
  std::vector<std::int32_t> record_slot;
  if (record) {
    record_energy.assign(std::size_t(n), no_candidate_energy);
    record_slot.assign(std::size_t(n), 0);
  }
  if (is_halo(ipeak)) {
    for (std::int32_t k = 0; k < n; ++k) {
      const std::int32_t p = list.slot_of(k);
      if (part_clump_id(p) != own_id) continue;
      const double e = kinetic_energy_relative_to(bulk, p) + phi[k];
      if (e < 0.0) {
        record_energy[std::size_t(k)] = e;
        record_slot[std::size_t(k)] = p;
      }
    }
    record_most_bound(ipeak, record_energy, record_slot);
    return;
  }

  // Under saddle_pot the energy is measured from the potential at the nearest border, so that
  // a particle that can climb to the saddle towards a neighbour counts as unbound.
  double border = 0.0;
  if (saddle_pot) {
    const double rb = std::sqrt(closest_border(ipeak));
    if (rb <= cmp_distances(ipeak, nmassbins)) potential(ipeak, rb, border);
  }
  auto energy = [&](std::int32_t k) {
    return kinetic_energy_relative_to(bulk, list.slot_of(k)) + phi[k] + border;
  };

  if (final_pass) {
    for (std::int32_t k = 0; k < n; ++k) {
      const std::int32_t p = list.slot_of(k);
      if (part_clump_id(p) != own_id) continue;
      ++nunbind_candidates;
      const double e = energy(k);
      if (e < 0.0) {
        if (record) {
          record_energy[std::size_t(k)] = e;
          record_slot[std::size_t(k)] = p;
        }
        continue;
      }
      ++nunbound;
      ++nunbound_iter;
      part_clump_id(p) = merge_target(ipeak);
    }
    if (record) record_most_bound(ipeak, record_energy, record_slot);
    return;
  }
  if (!clump_to_iterate(ipeak)) return;
  clump_has_bound(ipeak) = 0;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t p = list.slot_of(k);
    if (part_clump_id(p) == own_id) {
      if (energy(k) < 0.0) {
        clump_has_bound(ipeak) = 1;
        continue;
      }
      ++nunbound_iter;
    }
    part_contributes(p) = 0;
  }
}
}  // namespace orvane
