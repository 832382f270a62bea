// New sinks at the formation cells of one level: every own cell whose flag2 is positive becomes
// one sink, numbered over all processes (process 1's first, then within a process by batch of
// grids, cell position and grid), at the density peak near the cell centre, with the cell's gas
// velocity and a mass of 1e-10 of the cell's gas, which the cell gives up.
#pragma once

namespace orvane {

// Collective: every process calls it for the same level, with or without formation cells (one
// reduction for the numbering, and where a sink forms anywhere on the level eleven more for the
// new table entries). A table that would hold more than nsinkmax sinks stops the run, before it
// changes, with process 1 saying why.
void make_sink_from_clump(int ilevel);

}  // namespace orvane
