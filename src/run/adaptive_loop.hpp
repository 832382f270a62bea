#pragma once

namespace orvane {

// The coarse-step loop: builds the initial state and advances it to the end of the run.
[[noreturn]] void adaptive_loop();

}  // namespace orvane
