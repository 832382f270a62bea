// Shared state of the particles: the particle store of this process (slots 1..npartmax), its
// free list, the per-grid particle lists and the run counters that travel with the particle
// files.
#pragma once

#include <cstdint>

#include "pm/particle_families.hpp"
#include "support/farray.hpp"
#include "support/random.hpp"

namespace orvane {

// Random states of star formation (with the stellar objects) and of the tracers, one per
// process; -1 in every digit marks a state that is not seeded yet (seeded on first use with
// `rans`).
inline RandomState localseed = {-1, -1, -1, -1};
inline RandomState tracer_seed = {-1, -1, -1, -1};

// The tracer term of a leaf cell's load-balance cost (settings of TRACER_PARAMS): the tracers
// counted per leaf cell from level tracer_first_balance_levelmin on.
inline std::int32_t tracer_first_balance_part_per_cell;
inline std::int32_t tracer_first_balance_levelmin;  // a value <= 0 becomes nlevelmax+1

// ---- Particle store -----------------------------------------------------------------------
// Made once by init_part for npartmax slots. A used slot has levelp > 0; a free slot has levelp
// 0, family FAM_UNDEF and tag 0, and sits on the free list.
inline FArray<double, 2> xp;   // (slot, 1..3): position, code length units
inline FArray<double, 2> vp;   // (slot, 1..3): velocity
inline FArray<double, 1> mp;   // mass
inline FArray<std::int32_t, 1> idp;     // identity
inline FArray<std::int32_t, 1> levelp;  // level the particle was last kicked at; 0 = free slot
inline FArray<part_t, 1> typep;         // family and tag
inline FArray<std::int32_t, 1> nextp, prevp;  // links of the list that holds the slot; 0 = none
inline FArray<std::int8_t, 1> dumpedp;  // taken by the snapshot writer in its grid walk
inline FArray<double, 1> tp;   // birth time: with star or sink
inline FArray<double, 1> zp;   // metallicity: with (star or sink) and metal
inline FArray<std::int32_t, 1> partp;      // with MC_tracer: a gas tracer's cell, a star tracer's star slot
inline FArray<std::int32_t, 1> move_flag;  // with MC_tracer: the tracer's hold counter
inline FArray<std::int32_t, 1> itmpp;      // with MC_tracer: scratch of the particle exchange

inline std::int32_t npart = 0;  // used slots: npartmax - free_part_count after every list change

// Free list: taken at its head, returned at its tail (slots are reused first in, first out).
inline std::int32_t free_part_head = 0, free_part_tail = 0, free_part_count = 0;
inline std::int32_t free_part_count_min = 0;  // smallest free_part_count over all processes

// ---- Per-grid particle lists --------------------------------------------------------------
// Per grid slot (1..ngridmax): first and last particle and the number of particles; a count <= 0
// is an empty list, whose head and tail are not read.
inline FArray<std::int32_t, 1> grid_part_head, grid_part_tail, grid_part_count;
// Marked moves of the tree routines, zero outside make_tree_fine and kill_tree_fine: the
// destination grid of each marked slot and the number of marked particles of each grid.
inline FArray<std::int32_t, 1> particle_move_target;  // per slot
inline FArray<std::int32_t, 1> grid_pending_moves;    // per grid slot

// ---- Run counters carried in the particle files --------------------------------------------
inline std::int32_t nstar_tot = 0;   // stars formed so far, over all processes
inline double mstar_tot = 0.0;       // their total mass
inline double mstar_lost = 0.0;      // stellar mass not formed because of the cap on the cell gas
inline std::int32_t nsink = 0;       // number of sinks
inline std::int32_t nlevelmax_part = 0;  // level whose cell mass matches the lightest dark matter

}  // namespace orvane
