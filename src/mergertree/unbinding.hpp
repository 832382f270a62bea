// Particle unbinding at a snapshot: the cell-based clumps of the clump finder turned into
// particle-based ones. Every clump gets the list of the particles in its cells (its sub-clumps'
// lists appended), a spherical mass profile round its peak and the potential of that profile;
// the particles of a sub-clump that are not bound to it (energy in the clump's frame not below
// zero, or not below the potential at its nearest border with another clump under saddle_pot)
// are handed to its parent. Clumps lighter than mass_threshold are dissolved or merged into
// their parents. Every process then writes output_NNNNN/unbinding_NNNNN.outCCCCC, one record of
// npart int32 values: the clump of every used particle slot in slot order (0: none).
//
// Per-peak arrays are indexed by local peak slot (own peaks 1..npeaks, ghosts npeaks+1..hfree-1)
// and follow the peak table when it grows. A value summed over a clump's particles is formed on
// every process for every slot and completed by the ghost-to-owner exchange followed by the
// owner-to-ghost copy. Tracers (family 0 or below) belong to no clump. One thread per process;
// the routines marked collective are called by every process at the same point.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "clump/cell_lookup.hpp"
#include "clump/clfind_commons.hpp"
#include "pm/pm_commons.hpp"
#include "support/batch_array.hpp"
#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

// Scalars kept between unbindings.
inline double unbind_gravconst = 1.0;  // G of the potential; aexp 3/(8 pi) omega_m with cosmo
inline double unbind_partmass = 0.0;   // the mass unit of mass_threshold

// State of one unbinding.
inline bool unbind_periodic = false;  // distances wrap round the box (nx = 1)
inline bool unbind_loop_again = false, unbind_final_pass = false;
inline std::int32_t unbind_iteration = 0;
// Particles tested in final passes, removed in them, found unbound in the current pass (this
// process; the tested count is named apart from the bisection ordering's candidate count).
inline std::int32_t nunbind_candidates = 0, nunbound = 0, nunbound_iter = 0;
inline std::int32_t ndissolved = 0, nmerged = 0;
inline double cmp_rmin = 0.0;  // innermost bin radius of logarithmic bins

// Per particle slot (1..npartmax).
inline FArray<std::int32_t, 1> part_clump_id;    // global id of the clump; 0 = none
inline FArray<std::int32_t, 1> clump_next_part;  // next slot of the same clump list
inline FArray<std::int8_t, 1> part_contributes;  // 1: counts in the next property pass

// Per local peak slot (1..npeaks_max); cmp_* columns 0..nmassbins.
inline FArray<std::int32_t, 1> clump_first_part, clump_last_part, clump_npart, clump_has_bound;
// clump_mass_pb and clump_mass_exclusive: clfind_commons.hpp.
inline FArray<double, 1> closest_border;
inline FArray<double, 2> clump_vel_pb;                // (slot, 1..3)
inline FArray<double, 2> cmp_mass, cmp_distances;     // (slot, 0..nmassbins)
inline FArray<double, 1> cmp_phi;                     // 0..nmassbins, of the last compute_phi
inline FArray<std::int8_t, 1> clump_to_iterate, is_halo;  // logical, 0 or 1

// Most-bound records, only with make_mergertree: per local peak slot and rank 1..nmost_bound the
// energies (ascending) and particle slots of this process's most strongly bound own particles,
// 1.7976931348623157e308 and 0 where it has none; and the number of lists recorded here. They and
// clump_mass_exclusive are read by the merger tree, whose driver frees them.
constexpr double no_candidate_energy = std::numeric_limits<double>::max();
inline FArray<double, 2> most_bound_energy;
inline FArray<std::int32_t, 2> most_bound_part;
inline std::int32_t most_bound_count = 0;

// UNBINDING_PARAMS. A missing group keeps the defaults; a malformed one, repeat_max < 1,
// nmassbins < 1, a conv_limit that is negative or no finite number, unbind without clumpfind
// and unbind without pic stop every process.
void unbinding_params_defaults();
void read_unbinding_params(const NamelistFile& file);

// The whole unbinding, called by the clump finder at a snapshot. Collective.
void unbinding();
void allocate_unbinding_arrays();
void deallocate_unbinding_arrays();

// The local slot of global clump id `gid` (a new ghost when the table has none), with the
// per-peak arrays of the unbinding grown along with the peak table.
std::int32_t unbinding_slot(std::int32_t gid);

// The clump lists (own test cells first, then the lists of the clumps merged in, level by
// level) and part_clump_id of every particle of a relevant clump's cell. Local.
void get_clumpparticles();
// The clump_npart(s) particles of the list of slot s in list order, read from one copy of every
// list that get_clumpparticles makes along with the links (a list made otherwise is copied from
// its links at its first use). Entry n is place place[n] of a table of the listed particles,
// which keeps each one's slot and, side by side, its position and mass, so that walking a list
// reads memory in order rather than the particle store at random slots. The lists do not change
// after get_clumpparticles, but a clean-up may empty one. The pointers hold until the next call.
struct ClumpList {
  const std::int32_t* place;
  const std::int32_t* slot;   // per place
  const double* position;     // per place, three coordinates each
  const double* mass;         // per place
  std::int32_t slot_of(std::int32_t n) const { return slot[place[n]]; }
  const double* position_of(std::int32_t n) const { return position + 3 * static_cast<std::size_t>(place[n]); }
  double mass_of(std::int32_t n) const { return mass[place[n]]; }
};
ClumpList clump_list(std::int32_t s);
// Drops that copy (called with the allocation and the release of the unbinding arrays).
void release_clump_lists();
// The cumulative mass profiles of every clump over all processes. Collective.
void get_cmp_noiter();
// cmp_phi of clump `ipeak` from its profile (a clump of outer radius 0 gets 0). Local.
void compute_phi(std::int32_t ipeak);
// Minus the potential of clump `ipeak` at distance r (cmp_phi must hold its potential).
void potential(std::int32_t ipeak, double r, double& result);
// The potential of clump s (not minus it) at each particle of its list, in list order, appended
// to phi (cmp_phi must hold its potential).
void append_list_potentials(std::int32_t s, std::vector<double>& phi);
// Energy per unit mass of particle slot `ipart` in clump `ipeak`.
void eparttot(std::int32_t ipeak, std::int32_t ipart, double& e);
// Its kinetic part: half the squared velocity relative to the clump's bulk velocity.
double relative_kinetic_energy(std::int32_t ipeak, std::int32_t ipart);
// The same relative to the velocity bulk.
inline double kinetic_energy_relative_to(const double bulk[3], std::int32_t ipart) {
  double v2 = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double dv = vp(ipart, a + 1) - bulk[a];
    v2 += dv * dv;
  }
  return 0.5 * v2;
}
// Distance of particle slot `ipart` from the peak of `ipeak`, across the box when periodic.
double particle_distance(std::int32_t ipeak, std::int32_t ipart);
// The same distance of the point x from the point peak.
inline double distance_to_peak(const double peak[3], const double x[3]) {
  double r2 = 0.0;
  for (int a = 0; a < 3; ++a) {
    double d = x[a] - peak[a];
    if (unbind_periodic) {
      if (d < -0.5 * boxlen) d += boxlen;
      if (d > 0.5 * boxlen) d -= boxlen;
    }
    r2 += d * d;
  }
  return std::sqrt(r2);
}
// Calls f(n, r) for the entries n of the list of slot s in list order, r being the distance of
// the particle from the peak of s (as particle_distance gives it).
template <typename F>
void for_each_list_distance(std::int32_t s, F f) {
  const ClumpList list = clump_list(s);
  const double peak[3] = {peak_position(s, 1), peak_position(s, 2), peak_position(s, 3)};
  for (std::int32_t n = 0; n < clump_npart(s); ++n) f(n, distance_to_peak(peak, list.position_of(n)));
}

// Particle-based masses and bulk velocities of the iterating clumps, and their convergence.
// Collective.
void get_clump_properties_pb(bool first, int ilevel);
// Drops the potentials at the particles of the clump lists taken for the passes of one level
// (called when a level starts and when the unbinding ends).
void release_level_lists();
// The energy test of the particles of clump `ipeak`; in the final pass the unbound own
// particles of a sub-clump go to its parent. Local.
void particle_unbinding(std::int32_t ipeak, bool final_pass);

// closest_border of every searched clump: squared distance from its peak to the nearest
// midpoint between one of its cells and a touching leaf cell of another clump. Collective.
void get_closest_border();
// For the cells(1..n) of level ilevel (test cells of searched clumps): every touching leaf
// cell (the neighbour stencil of the peak search) that belongs to another clump.
void unbinding_neighborsearch(const BatchVector<std::int32_t>& cells, int n, int ilevel);
// closest_border of the clump of global id `id` lowered to the midpoints between the cell
// centre and the probes 1..m whose cells belong to another clump (ok(j) is cleared for others).
void bordercheck(const double centre[3], std::int32_t id, const LookupPositions& probes,
                 const LookupCells& probe_cells, bool* ok, int m);

// Exclusive masses of the clumps of level ilevel over all processes. Collective.
void get_exclusive_clump_mass(int ilevel);
// Clumps of level ilevel below mass_threshold dissolved (haloes) or merged into their parents
// (sub-clumps); with for_halos the counts of the unbinding are printed and reset. Collective.
void dissolve_small_clumps(int ilevel, bool for_halos, bool initial_cleanup);

}  // namespace orvane
