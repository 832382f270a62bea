// A scratch directory that every process of a test uses: the one process 1 made.
#pragma once

#include <mpi.h>

#include <cstring>
#include <filesystem>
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

// Process 1's scratch directory as the working directory of every process while it lives; the
// processes meet before it is removed.
class SharedWorkingDirectory {
 public:
  explicit SharedWorkingDirectory(const std::string& name)
      : own_(name), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(shared_directory(own_));
  }
  ~SharedWorkingDirectory() {
    std::filesystem::current_path(previous_);
    MPI_Barrier(MPI_COMM_WORLD);
  }

 private:
  ScratchDirectory own_;
  std::filesystem::path previous_;
};

}  // namespace orvane::test
