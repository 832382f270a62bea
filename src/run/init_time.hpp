// Start of the run's clock: the initial-condition headers, the cosmological parameters and the
// Friedmann tables, and the start time, expansion factor and proper time.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Sets the time state before any physics starts. Fresh start: reads the initial-condition
// headers (init_cosmo with `cosmo`, init_file for non-cosmological grafic starts) and starts at
// t = 0 (aexp = 1 without cosmology). Cosmological runs build the Friedmann tables and take the
// start time, or on a restart keep the restored t, aexp and expansion rate, and derive the
// proper time from them.
void init_time();

// Fresh cosmological start: reads the headers of the initial-condition files of every level and
// sets the cosmological parameters, the start expansion factor, the per-level geometry of the
// initial-condition grids, the box size and the growth and velocity factors.
void init_cosmo();

// Fresh non-cosmological start from grafic files: reads the grid geometry of every level from
// the headers of the `ic_d` files.
void init_file();

}  // namespace orvane
