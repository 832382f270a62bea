// The once-per-coarse-step work of the sinks at the end of the step of levelmin: new sinks
// formed from the clumps of the gas (create_sinks), the clouds rebuilt around the current table, the zone gas measured on every level, the accretion rates
// and the sink report.
#pragma once

namespace orvane {

// The sink step: every particle up to level 1, the clouds removed, the table made the same on
// every process, with create_sinks new sinks formed at the peaks of the clumps chosen, the
// table cleaned of merged sinks, the clouds made anew and sorted down the tree (the
// zone sums of each level taken as soon as its particles are in place, with hydro), the
// particles merged back to levelmin (with hydro each level's newborn sinks taking their seed
// masses first, and the fluid made consistent across levels and processes afterwards), the
// clouds moved with their sinks, then with hydro the rates and the report. Collective.
void create_sink();

// The particles, all in the grids of from_level, sorted into the finest grids that hold them,
// level by level; with hydro each level's zone sums taken as soon as its particles are in
// place. (Sorting from a coarser level would drop the lists of from_level.) Collective.
void sort_clouds_and_measure_zones(int from_level);

// At start-up, once the clouds exist: the zone sums of every level, so that the first accretion
// of a run or a restart has rates. The particles start and end in the grids of levelmin.
// Collective.
void measure_zones_at_start();

// The table of process 1 on every process (ten broadcasts of the whole arrays). Collective.
void synchronize_sink_info();

// Removes the sinks whose mass is not positive (or not a number) and closes the gaps, every
// per-sink array moving with its sink; process 1 names each removed sink. The same on every
// process; no communication.
void clean_merged_sinks();

}  // namespace orvane
