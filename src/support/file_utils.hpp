// Directory creation for the output directories (snapshots, movies, light cones, galaxies), and
// the reasons why an input file cannot be read.
#pragma once

#include <string>

namespace orvane {

// Creates the directory `path` with permission bits `mode` (callers pass 0755) through
// mkdir(2), no shell. `ierr`, when given, is 0 on success and -1 when `path` is not a directory
// afterwards; an existing directory is not an error, an existing file of that name is. With
// `parents`, every leading directory of the path is created first.
void mkdir(const std::string& path, int mode, int* ierr = nullptr, bool parents = false);

// Why the file `path` cannot be read as a `kind` ("parameter file"), as one line: it does not
// exist, is a directory or another file that is not a regular one, or cannot be opened; an empty
// text when it can be read.
std::string file_fault(const std::string& path, const std::string& kind);

// "File <path> cannot be read", with the reason that errno gives when it gives one.
std::string cannot_read(const std::string& path);

// The fault of one input file that every process reads, agreed among them (collective): this
// process's `fault`, or, when only other processes meet one, that not every process can read
// `path`; an empty text when every process can read it.
std::string fault_on_any_process(const std::string& path, const std::string& fault);

}  // namespace orvane
