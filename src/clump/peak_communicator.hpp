// Exchanges of per-peak values between the owner of a peak and the processes holding ghost
// copies of it. The communicator lists, per process pair, the ghosts one asks of the other; it
// holds until a ghost is added, and an exchange on an out-of-date communicator stops the run.
// Every operation is collective.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/farray.hpp"

namespace orvane {

// Builds the communicator from the current ghost slots.
void build_peak_communicator();

// Ghost copies to the owner: the owner combines every received value into its own element by
// the action's first three letters, "max", "min" or "sum"; any other action changes nothing.
// Ghost elements keep their values.
void virtual_peak_int(FArray<std::int32_t, 1>& array, const std::string& action);
void virtual_peak_dp(FArray<double, 1>& array, const std::string& action);

// Owner to ghost copies: every ghost element takes the owner's value.
void boundary_peak_int(FArray<std::int32_t, 1>& array);
void boundary_peak_dp(FArray<double, 1>& array);
// boundary_peak_int with this process's `counts` in the same messages: returns the counts summed
// over all processes, as a sum reduction would, without a collective of its own. It may follow
// lookups that added ghosts: the communicator is then built first (whether any process added one
// rides in the same messages, see boundary_merge_state).
std::vector<std::int32_t> boundary_peak_int_with_sum(FArray<std::int32_t, 1>& array,
                                                     const std::vector<std::int32_t>& counts);

// The same two exchanges on column k of a per-peak table (slot, k).
void virtual_peak_column_dp(FArray<double, 2>& table, int k, const std::string& action);
void boundary_peak_column_dp(FArray<double, 2>& table, int k);

// The same two exchanges on several per-peak columns at once, in one message per process pair:
// a column is the address of slot 1 (&array(1), &table(1, k)); slot s is element s-1.
void virtual_peak_columns_dp(const std::vector<double*>& columns, const std::string& action);
// The same with one action per column (as many as columns).
void virtual_peak_columns_dp(const std::vector<double*>& columns,
                             const std::vector<std::string>& actions);
void boundary_peak_columns_dp(const std::vector<double*>& columns);
void boundary_peak_columns_int(const std::vector<std::int32_t*>& columns);

// The columns of a per-peak table, (slot, k), in k order.
std::vector<double*> peak_columns(FArray<double, 2>& table);

// The saddle-matrix row maximum of each ghost row goes to the owner, which keeps the larger
// one with its partner and makes the partner a ghost; a build must follow before the next
// exchange.
void virtual_saddle_max();

// Every ghost takes its owner's merge state, in one record per peak: the saddle-matrix row
// maximum and its partner, the peak density, the merge target and the alive flag. It may follow
// lookups that added ghosts, as build_peak_communicator followed by the exchange would: the
// exchange runs on the lists of the last build with each process's flag of ghosts added since in
// its messages, and only when some process added one are the lists rebuilt and the exchange run
// again for every ghost. That spares the build's own reduction.
void boundary_merge_state();

}  // namespace orvane
