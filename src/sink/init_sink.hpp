// Start-up of the sink table: the arrays, the table of the restart snapshot, the initial sink
// file, the cloud counts and the direct-force flags.
#pragma once

#include <string>

namespace orvane {

// Allocates every per-sink array at its initial value (nsinkmax slots).
void allocate_sink_arrays();
// Frees them at the end of the run.
void deallocate_sink_arrays();

// Moves every per-sink array entry of slot `from` into slot `to`; clears every entry of slot s.
void move_sink_slot(int from, int to);
void clear_sink_slot(int s);

// The number of cloud-lattice points of one sink (the half-cell lattice within ir_cloud finest
// cells) and of those that carry mass (also within ir_cloud_massive).
void compute_ncloud_sink();

// Reads a sink table file into slots 1..: sets nsink, sink_level_last and sink_id_counter (the
// largest identity). A missing file is an empty table. A row that breaks the format, a
// non-finite value, a level outside levelmin..nlevelmax, a position outside a bounded axis or
// more rows than nsinkmax stop the run naming the file and the row.
void read_sink_table(const std::string& path);

// Appends the sinks of an initial sink file (12 free-format values per record, positions from
// the box centre) with new identities and birth time t; returns how many it added.
int read_initial_sinks(const std::string& path);

// sink_direct_force of every live sink from mass_sink_direct_force (solar masses).
void set_direct_force_flags();

// The whole start-up, on every process, from init_part.
void init_sink();

}  // namespace orvane
