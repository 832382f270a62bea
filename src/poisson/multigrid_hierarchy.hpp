// The coarse levels of a multigrid solve: which grids of a level take part (the members, own
// and ghost copies) and which own members the other processes hold, built before the V-cycles
// and released after them; and the exchanges of one column of a coarse level between the
// owners and the ghost copies (tag 101).
#pragma once

#include "amr/amr_commons.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane {

// Builds coarse level ifine-1 from the grids of `list` (a grid list of level ifine held here):
// every grid of level ifine-1 around the father cell of an input grid becomes a member; every
// own member gets as ghosts the members owned elsewhere around its father cell. Sets
// mg_grids(*, ifine-1), mg_emission(*, ifine-1) and mg_lookup of the members. The lists of the
// level must be empty and mg_lookup of its grids as build_comm leaves it. Collective (tag 777).
void build_parent_comms_mg(const Communicator& list, int ifine);
// The same with an own list of a coarse level as input.
void build_parent_comms_mg(const CommunicatorMg& list, int ifine);

// Gives every member of coarse level l its mg_lookup value of build_comm back and frees the
// level's lists.
void cleanup_mg_level(int l);

// Column `col` of every list of coarse level l, own and ghost copies, set to `value`.
void fill_mg_column(int l, int col, double value);

// Column ivar (1..4) of the own list of coarse level l copied into the ghost copies. Collective.
void make_virtual_mg_dp(int ivar, int l);
// Column ivar of the ghost copies of level l added into the owners' entries, the contributions
// of the holders in increasing process order. Ghost entries keep their values. Collective.
void make_reverse_mg_dp(int ivar, int l);

}  // namespace orvane
