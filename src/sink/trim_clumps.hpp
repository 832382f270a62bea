// Clumps cut down to their cores for sink formation (clump_core): the test cells farther than
// ir_cloud finest sink cells from their clump's peak leave the clump; the peak table stays.
#pragma once

namespace orvane {

// Every test cell whose centre lies farther than ir_cloud dx_sink from its clump's peak (taken
// periodically) gets flag2 = 0, on own and ghost cells alike; a cell exactly at that distance
// stays. Collective.
void trim_clumps();

}  // namespace orvane
