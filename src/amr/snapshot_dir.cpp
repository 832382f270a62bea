/*
 * Process 1 alone makes the directory while the others wait at the barrier, so that no process
 * goes on to use it before it is there.
 */
#include "amr/snapshot_dir.hpp"

#include <mpi.h>
#include <sys/stat.h>

#include <cstdio>

#include "support/clean_stop.hpp"
#include "support/file_utils.hpp"
#include "support/text.hpp"

namespace orvane {

void make_snapshot_dir(const std::string& dir) {
  // Names from snapshot_dir end in a slash: "output_00001/" becomes "output_00001" here, while "/"
  // alone stays as it is.
  std::string name = trim_right(dir);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  int ierr = 0;
  mkdir(name, 0755, &ierr);
  if (ierr != 0) {
    struct stat st;
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (exists)
      std::printf(" Error - Could not create %s: a file of that name exists and is not a directory\n",
                  name.c_str());
    else
      std::printf(" Error - Could not create %s error code= %d\n", name.c_str(), ierr);
    std::fflush(stdout);
    clean_stop();
  }
}

void create_output_dirs(const std::string& dir) {
  if (myid == 1) make_snapshot_dir(dir);
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace orvane
