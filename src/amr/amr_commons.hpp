// Shared state of the run: process identity and the parameter file.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

inline std::int32_t myid = 0;  // this process, 1..ncpu (MPI rank + 1)
inline std::int32_t ncpu = 0;  // processes of the job
inline std::int32_t nthr = 1;  // threads of this process (1 in the build without threads)

inline std::string namelist_path;  // the parameter file named on the command line

// Prints one free-format log line ("<blank>text") on process 1 only.
void print_root(const std::string& text);

}  // namespace orvane
