// The clump finder's driver: the density field, the test cells (leaf cells denser than
// density_threshold) numbered over all processes, their peaks numbered over all processes,
// the peak patches grown by steepest ascent until no process moves a cell, the saddles between
// the patches, the relevance merge, the clump properties, the haloes (saddle_threshold > 0), and
// at a snapshot the catalogues, the particle clump ids and the clump field. Collective from
// start to end; one thread per process.
#pragma once

#include <cstdint>

#include "clump/density_field.hpp"

namespace orvane {

// The field ivar_clump selects: rho for 0 and -1, column ivar_clump of uold with hydro, else
// none.
CellDensity clump_density_field();

// One run. With create_output (the snapshot call) it does nothing in the coarse steps in which
// the snapshot writer writes nothing, and builds the particle density from levelmin, else from
// level 1. With keep_alive every table stays allocated for the caller, who frees them with
// free_clump_tables; otherwise the run frees them. A run while tables of an earlier run are
// still allocated stops.
void clump_finder(bool create_output, bool keep_alive);

// With unbind: the unbinding of the clumps found, which writes the catalogues itself;
// registered by the unbinding with its default settings (null before).
inline void (*unbinding_step)() = nullptr;

// The tables of a run: peak_count_per_cpu, first_peak_id_per_cpu, the test-cell arrays, then
// the peak table.
void free_clump_tables();

// From npeaks of every process: peak_count_per_cpu, first_peak_id_per_cpu, global_peak_count
// (printed by process 1 when positive), npeaks_max = max(1000, 4 x the largest count) and the
// driver's peak arrays of that size. Collective.
void number_peaks();

// The ghost copies of flag2 on every level the finder works on, finest first. Collective.
void exchange_flag2();

// Steepest-ascent sweeps (propagate_flag, then the ghost copies of flag2) until a sweep moves
// no cell on any process, with the " istep= nmove=" line of each sweep under verbose when there
// are test cells; returns the number of sweeps. Collective.
std::int32_t propagate_peak_ids(std::int64_t total_test_cells);

// The test cells of the density field counted, numbered over all processes and collected, the
// peaks found and numbered, the patches grown by the sweeps, the rest of the peak table allocated
// and the peak communicator built. Collective.
void find_peak_patches(const CellDensity& xx);

// One pass over the own leaf cells of a level: action 1 marks the test cells in flag2 (1, else
// 0) and counts them into test_cell_count; action 2 numbers them after `offset` in flag2 and
// collects them into the test-cell arrays. Nothing on a level empty everywhere or without a
// density field.
void count_test_particle(const CellDensity& xx, int ilevel, std::int32_t offset, int action);

}  // namespace orvane
