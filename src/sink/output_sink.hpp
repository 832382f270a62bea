// The sink table file: two header lines and one fixed-format row per sink, written with every
// snapshot (sink_NNNNN.csv) and beside the movie maps (sink_NNNNN.txt), read back on restart.
#pragma once

#include <string>

namespace orvane {

// Line 1 (column names) and line 2 (their dimensions in code units).
extern const char* const sink_csv_names;
extern const char* const sink_csv_units;

// Row layout (I10,21(A1,ES25.16E3),A1,I10): an identity, 21 reals, the level.
constexpr int sink_csv_reals = 21;
constexpr int sink_csv_int_width = 10;
constexpr int sink_csv_real_width = 25;
constexpr int sink_csv_row_length =
    sink_csv_int_width + sink_csv_reals * (1 + sink_csv_real_width) + 1 + sink_csv_int_width;
// The longest file name the writer takes.
constexpr std::size_t sink_file_name_length = 80;

// The row of sink slot i.
std::string sink_csv_row(int i);

// Writes the whole table to `filename` (replacing it). Called on process 1 only; a name longer
// than 80 characters stops the run instead of being cut.
void output_sink_csv(const std::string& filename);

}  // namespace orvane
