/*
 * Creates directories and words the reasons why an input file cannot be read. A file is first
 * checked by its status and then by opening it; each process can then pass its own fault text,
 * empty for none, to a collective step that makes all of them agree on whether to go on.
 */
#include "support/file_utils.hpp"

#include <mpi.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace orvane {

static bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void mkdir(const std::string& path, int mode, int* ierr, bool parents) {
  if (ierr) *ierr = 0;
  if (parents) {
    // Starting at 1 skips the leading slash of an absolute path: "/a/b/c" creates "/a" and "/a/b"
    // here, and the call after the loop creates the whole path.
    for (std::size_t i = 1; i < path.size(); ++i) {
      if (path[i] != '/') continue;
      const std::string prefix = path.substr(0, i);
      const int status = ::mkdir(prefix.c_str(), static_cast<mode_t>(mode));
      // A failed call is no error when the directory is there afterwards, as when another process
      // created it first.
      if (status != 0 && !is_directory(prefix) && ierr) *ierr = status;
    }
  }
  const int status = ::mkdir(path.c_str(), static_cast<mode_t>(mode));
  if (status != 0 && !is_directory(path) && ierr) *ierr = status;
}

std::string file_fault(const std::string& path, const std::string& kind) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before the error code, because a missing file may set that too and would then get the
  // vaguer message.
  if (status.type() == fs::file_type::not_found) return "File " + path + " does not exist";
  if (ec) return "File " + path + " cannot be read: " + ec.message();
  if (status.type() == fs::file_type::directory) return "File " + path + " is a directory, not a " + kind;
  if (status.type() != fs::file_type::regular)
    return "File " + path + " is not a regular file, so it cannot be a " + kind;
  // Cleared so that cannot_read reports only a reason set by the open itself, not one left from an
  // earlier call.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return cannot_read(path);
  std::fclose(f);
  return "";
}

std::string cannot_read(const std::string& path) {
  return "File " + path + " cannot be read" + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
}

std::string fault_on_any_process(const std::string& path, const std::string& fault) {
  int mine = fault.empty() ? 0 : 1, anywhere = 0;
  // The maximum of the 0/1 flags works as a logical or. Every process must make this call, even
  // one without a fault, or the others wait in it.
  MPI_Allreduce(&mine, &anywhere, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (!anywhere) return "";
  return fault.empty() ? "File " + path + " cannot be read by every process" : fault;
}

}  // namespace orvane
