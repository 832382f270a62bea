#pragma once

namespace orvane {

// Allocates the mesh tables of this process, gives the base cells their owners and threads
// every grid slot into the free list.
void init_amr();
// Releases the mesh tables.
void deallocate_amr();

// The mesh statistics lines of process 1: " Level  N has ... grids (min, max, mean,)".
void print_level_stats();

}  // namespace orvane
