// Fatal stop of the fluid and cooling kernels for settings or states they cannot work with.
#pragma once

#include <string>

namespace orvane {

// Prints `message` on standard output, each of its lines (separated by '\n') as one
// free-format line after one blank, and ends the run through clean_stop. The kernels run on
// many threads at once, and several of them may meet the fault together: the first caller
// prints and stops, every later caller waits silently for the end of the job, so that the log
// holds one set of lines.
[[noreturn]] void kernel_stop(const std::string& message);

}  // namespace orvane
