// The order of the particle store. Slots are handed out from the free list, so after a few steps
// the particles of one grid list lie anywhere in the store and every kernel that walks a list
// waits for memory at each particle. Renumbering the slots in list order makes each list a run
// of consecutive slots, read as a stream.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

// rank[old slot] = new slot (rank[0] = 0) of the store ordering of level ilevel: first the
// particles of the level's grid lists (own grids, then the ghost grids of processes 1..ncpu,
// each list in list order), then the other live slots in ascending order, then the free list in
// its order, then any slot left (none in a consistent store) in ascending order.
std::vector<std::int32_t> slot_rank(int ilevel);

// Renumbers every slot of the store to its rank from slot_rank(ilevel): every per-particle array
// moves with its slots, and every slot number held elsewhere (the heads, tails and links of the
// grid lists of every level, the free list, a star tracer's star) is rewritten. Each list keeps
// its particles in the same order; only their slot numbers change. Call it where the particles
// of the run sit in the lists of level ilevel, on one thread (the copies run in parallel).
void sort_particle_store(int ilevel);

}  // namespace orvane
