// Cloud particles that follow their sinks between re-creations, and the fluid copy that the
// accretion after sink creation starts from.
#pragma once

namespace orvane {

// Gives the cloud particles of the level's own grids their sink's mass share and velocity and
// moves them by the displacement their sink owes their level; then clears that displacement for
// this level and every finer one.
void update_cloud(int ilevel);

// unew = uold on the own cells of the level, 0 on its ghost cells (the changes made there are
// summed back to their owners afterwards).
void set_unew_sink(int ilevel);

}  // namespace orvane
