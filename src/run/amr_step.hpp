#pragma once

namespace orvane {

// One time step of level `ilevel` (sub-step `icount`, 1 or 2, of the coarser level's step) and,
// recursively, the sub-steps of every finer level. Collective.
void amr_step(int ilevel, int icount);

// Whether the mesh may change in the current call (levelmin < nlevelmax, and the run is not
// static or this is the first coarse step of a restart with restart_remap).
bool mesh_may_change();
// The same without the level-range condition: whether flagging is allowed.
bool flagging_allowed();

}  // namespace orvane
