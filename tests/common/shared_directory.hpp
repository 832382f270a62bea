// A scratch directory that every process of a test uses: the one process 1 made.
#pragma once

#include <mpi.h>

#include <cstring>
#include <string>

#include "common/run_program.hpp"

namespace orvane::test {

// The path of process 1's `own` directory, on every process (each process makes its own, empty
// but for process 1, so that each removes one when the test ends).
inline std::string shared_directory(const ScratchDirectory& own) {
  char path[4096] = {};
  std::strncpy(path, own.path().c_str(), sizeof path - 1);
  MPI_Bcast(path, sizeof path, MPI_CHAR, 0, MPI_COMM_WORLD);
  return path;
}

}  // namespace orvane::test
