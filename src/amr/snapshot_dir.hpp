// The directory of this process's files in a snapshot: "output_NNNNN/", and with I/O groups
// "output_NNNNN/group_GGGGG/" of the process's group.
#pragma once

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

inline std::string snapshot_dir(int number) {
  std::string dir = "output_" + title(number) + "/";
  if (IOGROUPSIZEREP > 0) {
    constexpr int group_size = IOGROUPSIZEREP > 0 ? IOGROUPSIZEREP : 1;
    dir += "group_" + title((myid - 1) / group_size + 1) + "/";
  }
  return dir;
}

}  // namespace orvane
