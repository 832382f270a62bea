// Switches of subsystems that this version does not have yet. A run that asks for one stops at
// start-up with a line naming it, never running without it.
#pragma once

namespace orvane {

// Stops the run when a switch of a subsystem that is not built yet is on.
void stop_on_unbuilt_features();

}  // namespace orvane
