// The start and the release of the particles of a run: the store with its particles and
// everything that rides on them (the sinks, the stellar objects, the tracers). The run control
// holds them because they reach every particle subsystem; the store itself is pm/init_part.hpp.
#pragma once

namespace orvane {

// Makes the store for npartmax slots with every array the switches call for, the per-grid
// particle lists (empty) and their registrations with the mesh, then fills slots 1..npart: at a
// restart from this process's particle file of snapshot nrestart, otherwise with the
// two-galaxy loader (load_ascii). Then starts the sinks, the stellar objects and the tracers the
// switches ask for. A second call does nothing. Collective.
void init_part();

// Releases the store, the per-grid lists and the sink arrays, and drops their registrations and
// the tracers' hooks.
void deallocate_pm();

}  // namespace orvane
