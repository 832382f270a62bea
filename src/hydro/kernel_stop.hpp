// Fatal stop of the fluid kernels for settings they cannot work with.
#pragma once

namespace orvane {

// Prints `message` as one free-format line (after one blank) on standard output and ends the
// run through clean_stop. The kernels run on many threads at once, and all of them meet a bad
// setting together: the first caller prints and stops, every later caller waits silently for
// the end of the job.
[[noreturn]] void kernel_stop(const char* message);

}  // namespace orvane
