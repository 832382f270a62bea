// The shared block of the clump finder, unbinding and merger trees: the settings of
// CLUMPFIND_PARAMS and the defaults of the UNBINDING_PARAMS and MERGERTREE_PARAMS keys, the
// run-time tables of one clump-finder run (test cells, the peak table with its hash index of
// ghost peaks, the peak communicator, the saddle matrix), and the record type of the
// progenitor/descendant matrices.
#pragma once

#include <array>
#include <cstdint>

#include "clump/sparse_matrix.hpp"
#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

// CLUMPFIND_PARAMS.
inline std::int32_t ivar_clump = 1;  // -1 star particles, 0 dark matter, k >= 1 fluid variable k
inline double relevance_threshold = 2.0;
inline double density_threshold = -1.0;  // code units; derived by the reader when not positive
inline double saddle_threshold = -1.0;   // positive: clumps merge into haloes across denser saddles
inline double mass_threshold = 0.0;
inline bool clinfo = false;
inline double n_clfind = -1.0, rho_clfind = -1.0;  // the threshold in H/cm^3 and in g/cm^3
inline double age_cut_clfind = 0.0;
inline bool output_clump_field = false;
// The density threshold of sinks in code units (SINK_PARAMS), which the finder's threshold
// follows when sinks form from clumps.
inline double d_sink = -1.0;

// UNBINDING_PARAMS (read by unbinding).
inline std::int32_t nmassbins = 50;
inline bool logbins = true, particlebased_clump_output = false, saddle_pot = true;
inline bool iter_properties = true;
inline double conv_limit = 0.009999999776482582;  // 0.01 as a single-precision value
inline std::int32_t repeat_max = 100;

// MERGERTREE_PARAMS (read by the merger trees).
inline std::int32_t nmost_bound = 200, max_past_snapshots = 0;
inline bool use_exclusive_mass = true, make_mock_galaxies = true;

// Test cells of this process (allocated only when there are some).
inline std::int32_t test_cell_count = 0;
inline FArray<double, 1> test_cell_density;
inline FArray<std::int32_t, 1> test_cell_index, test_cell_level, test_cell_max_nbor,
    test_cell_order;

// Peaks: own count, total, capacity of the local table (own peaks then ghosts), per process.
inline std::int32_t npeaks = 0, global_peak_count = 0, npeaks_max = 0;
inline FArray<std::int32_t, 1> peak_count_per_cpu, first_peak_id_per_cpu;  // 1..ncpu
inline FArray<double, 1> peak_density;
inline FArray<std::int32_t, 1> peak_cell, peak_level;

// Local index space 1..npeaks_max: own peaks 1..npeaks, ghosts npeaks+1..hfree-1.
inline std::int32_t hfree = 0;
// Hash index of the ghosts: buckets 1..nhash, chains through hash_next.
inline std::int32_t nhash = 0, hash_collisions = 0;
inline FArray<std::int32_t, 1> hash_head;               // 1..nhash
inline FArray<std::int32_t, 1> ghost_peak_id, hash_next;  // npeaks+1..npeaks_max

// Per-peak arrays, indexed by local peak index.
inline FArray<std::int32_t, 1> clump_ncell, halo_ncell, clump_level, merge_target, halo_id;
inline FArray<double, 1> relevance, min_density, av_density, clump_mass, clump_volume, halo_mass;
inline FArray<double, 2> clump_center, clump_velocity, peak_position;  // (npeaks_max, 3)
inline FArray<double, 1> core_mass, core_star_mass, kinetic_term, thermal_term, gravity_term,
    radiation_term;
inline SPARSE_MAT peak_saddle_mat;
// 1 while a peak takes part in the current merging pass, 0 once it has merged away.
inline FArray<std::int32_t, 1> peak_alive;
// The particle-based masses of the clumps that the unbinding measures, per local peak index;
// the particle-based catalogue lists them.
inline FArray<double, 1> clump_mass_pb, clump_mass_exclusive;

// Merge results: the highest level at which a peak stopped being alive in the last merging
// pass (-1: none); the mass of every labelled test cell over all processes.
inline std::int32_t merge_levels = -1;
inline double mass_above_threshold = 0.0;

// Peak communicator: per process, the ghosts this process asks of it (send side) and the own
// peaks it asks of this process (receive side).
inline FArray<std::int32_t, 1> peak_send_cnt, peak_send_off, peak_recv_cnt, peak_recv_off;
inline std::int32_t peak_send_tot = 0, peak_recv_tot = 0;
inline FArray<std::int32_t, 1> peak_send_id, peak_recv_id;
// hfree at the last build, -1 before the first: an exchange needs it equal to hfree.
inline std::int32_t peak_comm_hfree = -1;

// Primes, each about twice the one before, that size the hash index.
constexpr std::array<std::int32_t, 31> peak_primes = {
    2,        3,        7,        13,        23,        53,        97,        193,
    389,      769,      1543,     3079,      6151,      12289,     24593,     49157,
    98317,    196613,   393241,   786433,    1572869,   3145739,   6291469,   12582917,
    25165843, 50331653, 100663319, 201326611, 402653189, 805306457, 1610612741};

// A sparse matrix of integer counts, one linked list of entries per row; built and used by the
// merger trees.
struct PROG_DESC_MAT {
  FArray<std::int32_t, 1> row_first;    // first entry of each row
  FArray<std::int32_t, 1> row_count;    // entries of each row (0: empty)
  FArray<std::int32_t, 1> entry_value;  // value of each entry
  FArray<std::int32_t, 1> entry_col;    // column of each entry
  FArray<std::int32_t, 1> entry_next;   // next entry of the same row
  std::int32_t entry_used = 0;          // next free entry
};

void clumpfind_params_defaults();

// Reads CLUMPFIND_PARAMS (after SINK_PARAMS when `sink`) and derives `density_threshold` from
// the threshold in physical units; a missing threshold or a contradiction stops every process.
void read_clumpfind_params(const NamelistFile& file);

// The checks of settings with which the clump finder could find nothing or would read an array
// that does not exist; run after all groups of the clump finder and the sinks are read.
void check_clumpfind_params();

}  // namespace orvane
