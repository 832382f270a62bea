// The stellar-object table: its allocation and restart, the table file stellar_NNNNN.csv of
// every snapshot, the collective removal of objects, the renaming of hosts when sinks merge,
// and the report on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// The two header lines of the table file, and the length of one of its rows,
// (I10,3(A1,ES25.16E3)).
extern const char* const stellar_csv_names;
extern const char* const stellar_csv_units;
constexpr int stellar_csv_row_length = 88;

// Row `i` of the table as the file holds it.
std::string stellar_csv_row(int i);

// Allocates the table (with stellar); on a restart reads output_NNNNN/stellar_NNNNN.csv of
// nrestart. A missing file, a malformed row or more rows than nstellarmax stop every process
// (status 2) with a line naming the file and the row. Every process reads the whole file.
void init_stellar();
// Frees the table.
void release_stellar();

// Writes the table file `filename` (process 1, from the snapshot driver).
void output_stellar_csv(const std::string& filename);

// Removes the objects whose flag (1..stellar_count) is set on any process, keeping the order
// of the others. Collective.
void delete_stellar(std::vector<int>& flags);

// Gives every object hosted by sink `from` the host `to` (a merge of sinks).
void rename_stellar_host(std::int32_t from, std::int32_t to);

// The table on process 1, on coarse steps that are multiples of ncontrol, when not empty.
void print_stellar_properties();

}  // namespace orvane
