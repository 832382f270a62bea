// Merger-tree state across snapshots. At every snapshot the most strongly bound particles of
// every clump over all processes become its tracers (their clump ids negated); their ids, the
// clump masses and the past-merged progenitors still carried are written to three files of the
// snapshot directory, and the next snapshot reads them back, finds the tracers among its own
// particles and the processes that hold the progenitors' galaxy particles:
//   output_NNNNN/progenitor_data.dat        E entries (one per clump and process holding tracers
//       of it): E int32 clump ids, E int32 tracer counts, T int32 tracer ids (the galaxy particle,
//       rank 1, negated), E real64 masses and, with make_mock_galaxies, E real64 galaxy halo masses;
//   output_NNNNN/past_merged_progenitors.dat  P entries: int32 clump ids, output numbers, galaxy
//       particle ids, real64 masses and, with make_mock_galaxies, real64 galaxy halo masses;
//   output_NNNNN/progenitorcount.dat        one record of four int32: the clumps with positive
//       mass, E, T and P.
// The data files hold no record markers; each block holds the parts of processes 1..ncpu in
// turn. Nothing but these files carries merger-tree state from one snapshot to the next: the
// work arrays below live within one call of make_merger_tree. Slots are 1-based.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "clump/clfind_commons.hpp"
#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

// Counters of one call (prog_next and past_prog_next keep their last values between calls).
inline std::int32_t prog_count = 0;       // progenitors: clumps of the previous snapshot
inline std::int32_t prog_next = 1;        // next free progenitor slot
inline std::int32_t past_prog_count = 0;  // past-merged progenitors read
inline std::int32_t past_prog_next = 1;   // next free past-merged slot
inline std::int32_t past_prog_capacity = 0;
inline std::int32_t match_count = 0;      // local particles that are read tracers
inline std::int32_t next_prog_count = 0;  // own clumps of positive mass at this snapshot
// The number of tracer ids read (T of the previous snapshot).
inline std::int32_t read_tracer_count = 0;

// Progenitor table, by progenitor slot.
inline FArray<std::int32_t, 1> prog_clump_id, prog_galaxy_pid, prog_owner, prog_galaxy_slot,
    main_desc;
inline FArray<double, 1> prog_mass, prog_galaxy_halo_mass;
// Slot of every progenitor clump id met so far (the index of get_local_prog_id).
inline std::unordered_map<std::int32_t, std::int32_t> prog_slot_of_id;

// Read tracers (positive ids) with their progenitor slots; matched local particles.
inline FArray<std::int32_t, 1> read_tracer_id, read_tracer_prog;
inline FArray<std::int32_t, 1> match_part, match_prog;

// Descendant side, by local peak slot.
inline FArray<std::int32_t, 1> main_prog, prog_outputnr;

// Past-merged table, by past-merged slot.
inline FArray<std::int32_t, 1> past_prog_clump_id, past_prog_outputnr, past_prog_galaxy_pid,
    past_prog_owner, past_prog_galaxy_slot;
inline FArray<double, 1> past_prog_mass, past_prog_galaxy_halo_mass;

// Links of one snapshot: progenitor slot -> global clump id of the descendant (b) and local peak
// slot -> progenitor slot (a); the values are shared tracer counts, negative once the matching
// has set a link aside.
inline PROG_DESC_MAT prog_desc_links_b, prog_desc_links_a;
// The merit of the current main-progenitor candidate of each local peak slot (0: none).
inline FArray<double, 1> main_prog_merit, main_prog_merit_own;
// Per progenitor slot: no process holds its galaxy particle any more (its owner is the lowest
// process holding one of its tracers), so it is not carried as a past-merged progenitor.
inline FArray<std::int8_t, 1> prog_galaxy_lost;
// Per progenitor slot: owned here and its main descendant not yet mutual.
inline FArray<std::int8_t, 1> prog_unfinished;

// Per local peak slot: the halo mass of the clump's mock galaxy (made by make_galaxies).
inline FArray<double, 1> galaxy_halo_mass;

// MERGERTREE_PARAMS: a missing group keeps the defaults and prints its line; a malformed one,
// a negative nmost_bound or make_mergertree without clumpfind stop every process. Switches unbind
// on (with its two lines) so that UNBINDING_PARAMS, read after this group, is not skipped.
void mergertree_params_defaults();
void read_mergertree_params(const NamelistFile& file);

// The merger tree of snapshot output_number: reads the progenitor files of the previous
// snapshot, finds the tracers here, marks this snapshot's tracers and writes its three files.
// Collective; called by the unbinding on every process, also without clumps.
void make_merger_tree();
void deallocate_mergertree();

// The distributed merge of the most-bound records: afterwards, at every rank of every clump of
// positive exclusive mass, exactly the processes holding the clump's globally ranked particle
// keep it, and its clump id is negated. Collective.
void mark_tracer_particles();

// The three files of this snapshot; collective. A file that cannot be written stops the run.
void write_progenitor_data();
// The files of snapshot output_number - 1 into the tables; a missing, short or inconsistent
// file stops the run naming it. Collective.
void read_progenitor_data();
// Checks that the progenitor files of snapshot `number` exist and agree with their count
// record, stopping the run naming the file otherwise. Collective.
void check_progenitor_files(int number);
// The progenitor slot of a clump id: slots are handed out 1, 2, ... in the order in which the
// ids are first met.
void get_local_prog_id(std::int32_t clump_id, std::int32_t& slot);

// The local matches of the read tracers, the owners of the galaxy particles (equal on every
// process) and the past-merged table ordered by galaxy particle id. Collective.
void process_progenitor_data();

// Empty matrix of nrows rows with room for `capacity` entries (entry_used = 1); more rows.
void allocate_prog_desc_mat(PROG_DESC_MAT& mat, std::int32_t nrows, std::int32_t capacity);
void grow_prog_desc_rows(PROG_DESC_MAT& mat, std::int32_t nrows);
void deallocate_prog_desc_mat(PROG_DESC_MAT& mat);
// Entry (row, col) by the action's first three letters: "add" adds value (creating the entry),
// "set" stores it (creating the entry), "inv" flips the sign of a present entry and leaves an
// absent one absent. A new column goes after the last entry of its row; the entry arrays grow
// when they are full.
void fill_matrix(PROG_DESC_MAT& mat, std::int32_t row, std::int32_t col, std::int32_t value,
                 const std::string& action);

// The local peak slot of global clump id gid (a new ghost when unknown here), with every
// per-slot array of the unbinding and the merger tree grown along with the peak table.
std::int32_t tree_slot(std::int32_t gid);

// Both link matrices from the matched tracers, complete for every progenitor on its owner and
// on every process holding some of its tracers. Collective; frees match_part and match_prog.
void create_prog_desc_links();

// Main descendants (main_desc) and main progenitors (main_prog, prog_outputnr) by mutual best
// merit. Collective.
void make_trees();
// One pass of the main-descendant search (every progenitor owned here and not yet matched
// chooses again), completed over all processes. Collective.
void search_main_desc_loop();
// Passes of the matching loop after which the matches stand as they are and the debug dump of
// the unfinished ones is written.
inline int mergertree_pass_limit = 1000;
// Passes of the matching loop in the last make_trees (reported by the benchmark).
inline int mergertree_passes = 0;
// output_NNNNN/debug_dump_mtree.txtCCCCC: the unfinished progenitors, own and ghost clumps.
// Collective (one more main-descendant pass).
void dump_mergertree_debug();
// output_NNNNN/mergertree_NNNNN.txtCCCCC: a row per own clump of positive exclusive mass with
// its main progenitor, then a row per progenitor owned here that merged into a clump. Collective.
void write_trees();

// After the main search: merged progenitors owned here into the past-merged table; clumps of
// positive mass without a main progenitor take the past-merged progenitor of an older snapshot
// whose galaxy particle is most strongly bound to them (main_prog = minus its clump id,
// prog_outputnr its snapshot). Collective.
void match_past_merged_progenitors(std::int32_t merge_code_offset);

// With make_mock_galaxies: galaxy_halo_mass of every clump (a halo the larger of its mass and its
// main progenitor's halo mass, a sub-clump its main progenitor's) and
// output_NNNNN/galaxies_NNNNN.txtCCCCC, a row per galaxy particle held here, then the orphan
// galaxies of the past-merged progenitors held here. Collective.
void make_galaxies();
// The halo mass own clump slot s records for its galaxy: its inclusive mass at the first
// snapshot, else by its main progenitor as above (0 without exclusive mass).
double galaxy_source_mass(std::int32_t s);

// The clump mass the merits use at local slot s.
double tree_clump_mass(std::int32_t s);
// The merit of a link of n shared tracers between masses mp and md.
double link_merit(std::int32_t n, double mp, double md);

// The paths of the three files of snapshot `number`.
std::string progenitor_path(int number, const char* name);

}  // namespace orvane
