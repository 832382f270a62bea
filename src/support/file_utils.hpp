// Directory creation for the output directories (snapshots, movies, light cones, galaxies).
#pragma once

#include <string>

namespace orvane {

// Creates the directory `path` with permission bits `mode` (callers pass 0755) through
// mkdir(2), no shell. `ierr`, when given, is 0 on success and -1 when `path` is not a directory
// afterwards; an existing directory is not an error, an existing file of that name is. With
// `parents`, every leading directory of the path is created first.
void mkdir(const std::string& path, int mode, int* ierr = nullptr, bool parents = false);

}  // namespace orvane
