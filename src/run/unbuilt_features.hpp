// Switches of subsystems that are not part of this program. A run that asks for one stops at
// start-up with a line naming it, never running without it.
#pragma once

namespace orvane {

// Stops the run when a switch of a subsystem this program does not have is on.
void stop_on_unbuilt_features();

}  // namespace orvane
