// Merging of peaks across the saddles between their patches, over all processes: the
// "relevance" pass merges every peak not sufficiently denser than its highest saddle into the
// denser peak across it and relabels the test cells with the clump they finally belong to; the
// "saddleden" pass merges the relevant clumps into haloes across saddles denser than
// saddle_threshold and sums their masses and cell counts into the haloes. Collective; one thread
// per process.
#pragma once

#include <string>

namespace orvane {

// action: "relevance" or "saddleden". Sets merge_target, clump_level, merge_levels and
// relevance (first pass, with the test cells' flag2 relabelled; the driver refreshes the ghost
// cells) or halo_id, halo_mass and halo_ncell (second pass). The relabelling may register ghosts
// that the peak communicator does not list yet: the next exchange is preceded by a build, as
// every user of the tables does.
void merge_clumps(const std::string& action);

}  // namespace orvane
