// Saddles between peak patches: for every pair of patches that touch on this process, the
// largest mean density of two touching cells of the two patches, stored in the saddle matrix
// in both orders. One thread per process; nothing here communicates, but a foreign peak seen
// for the first time becomes a ghost of the peak table.
#pragma once

#include <cstdint>

#include "clump/cell_lookup.hpp"
#include "clump/density_field.hpp"

namespace orvane {

// The saddle action of the neighbour search over all test cells (flag2 must hold the peak ids,
// ghost cells included).
void saddlepoint_search(const CellDensity& xx);

// One cell with peak id `own_id` and its probes 1..nprobe: every accepted probe of another,
// non-zero peak id offers the mean of the two densities for the entries (own, other) and
// (other, own), each kept when above the stored value.
void saddlecheck(const CellDensity& xx, std::int32_t cell, const LookupCells& probe_cell,
                 std::int32_t own_id, const bool* accepted, int nprobe);

}  // namespace orvane
