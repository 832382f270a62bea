// Communication lists of each level and the exchanges of per-cell values between the owners of
// grids and the processes that hold ghost copies of them.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "support/farray.hpp"

namespace orvane {

// The most columns of a per-cell table that one exchange moves (the fluid variables).
constexpr int max_exchange_columns = nvar;

// Rebuilds active, reception, emission and bnd_grids of `ilevel` (levels in increasing order:
// the lists of ilevel-1 must be current). Collective.
void build_comm(int ilevel);

// Forward exchange: every ghost cell of the level receives its owner's value. Collective.
void make_virtual_fine_dp(FArray<double, 1>& xx, int ilevel);
void make_virtual_fine_int(FArray<std::int32_t, 1>& xx, int ilevel);
// make_virtual_fine_int of every level from finest down to coarsest, with the messages of all
// levels in flight together: one wait instead of one per level, the same values. Collective.
void make_virtual_fine_int_levels(FArray<std::int32_t, 1>& xx, int coarsest, int finest);
// The same for columns first..last of a per-cell table (at most max_exchange_columns), in one
// message per pair of processes.
void make_virtual_fine_columns(FArray<double, 2>& a, int first, int last, int ilevel);
// Every process receives, for every base cell of the box, its owner's value. Collective.
void make_virtual_coarse_int(FArray<std::int32_t, 1>& xx);

// Reverse exchange: what was added into ghost cells is added to the owners' cells, in
// increasing order of the holders' process numbers. Ghost cells keep their values. Collective.
void make_virtual_reverse_dp(FArray<double, 1>& xx, int ilevel);
void make_virtual_reverse_int(FArray<std::int32_t, 1>& xx, int ilevel);
// The same for columns first..last of a per-cell table, in one message per pair of processes.
void make_virtual_reverse_columns(FArray<double, 2>& a, int first, int last, int ilevel);

}  // namespace orvane
