// The choice of the clumps that turn into new sinks, once per coarse step after the clump
// finder and both clump property passes: star-forming mode (any alive, dense, heavy and, with
// check_energies, bound clump away from the sinks) or black-hole seeding mode (smbh: the main
// clump of a massive halo without a sink in it), and the FlagFormationSites table.
#pragma once

namespace orvane {

// On return flag2 is 0 everywhere except in the cells that hold the peaks of the chosen clumps,
// where it is the clump's local slot; make_sink_from_clump then makes one sink in each. The
// clumps are taken densest first; a clump whose peak lies within 2 ir_cloud dx_sink of a sink
// (strictly, periodically) is blocked, and in black-hole mode so is a clump holding a sink and
// the halo of a blocked clump. With clinfo in star-forming mode process 1 prints the table of
// every process's clumps. Collective.
void flag_formation_sites();

}  // namespace orvane
