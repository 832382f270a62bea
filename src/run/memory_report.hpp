// The memory report of the control output: the resident memory of a process in pages of 4096
// bytes, read from its status line, printed in kB, MB, GB or TB.
#pragma once

#include <string>

namespace orvane {

// The resident memory of the calling process in pages (the resident-set field of
// "/proc/self/stat", or of `path`); 0 when the file does not exist or cannot be read (then
// process 1 prints "Problem in checking free memory").
void getmem(float& mem, const std::string& path = "/proc/self/stat");

// The line " Used memory:" + the size + unit for `mem` pages; empty at 1 kB or less.
std::string used_memory_line(float mem);

// Prints used_memory_line(mem) on the calling process (nothing when it is empty).
void writemem(float mem);

}  // namespace orvane
