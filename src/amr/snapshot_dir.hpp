// The directory of a process's files in a snapshot: "output_NNNNN/", and with I/O groups
// "output_NNNNN/group_GGGGG/" of the process's group; and the creation of snapshot directories,
// which the snapshot driver and the writers of every subsystem share.
#pragma once

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

inline std::string snapshot_dir(int number, int process = myid) {
  std::string dir = "output_" + title(number) + "/";
  if (IOGROUPSIZEREP > 0) {
    constexpr int group_size = IOGROUPSIZEREP > 0 ? IOGROUPSIZEREP : 1;
    dir += "group_" + title((process - 1) / group_size + 1) + "/";
  }
  return dir;
}

// Creates `dir` (one path component, mode 0755), or accepts an existing directory of that
// name; anything else stops the run naming it. One process alone.
void make_snapshot_dir(const std::string& dir);

// Process 1 creates the directory `dir` (one path component, mode 0755); an existing directory
// is reused, anything else that cannot be created stops the run. Ends with a barrier of all
// processes. Collective.
void create_output_dirs(const std::string& dir);

}  // namespace orvane
