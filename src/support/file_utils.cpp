#include "support/file_utils.hpp"

#include <sys/stat.h>
#include <sys/types.h>

namespace orvane {

static bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void mkdir(const std::string& path, int mode, int* ierr, bool parents) {
  if (ierr) *ierr = 0;
  if (parents) {
    for (std::size_t i = 1; i < path.size(); ++i) {
      if (path[i] != '/') continue;
      const std::string prefix = path.substr(0, i);
      const int status = ::mkdir(prefix.c_str(), static_cast<mode_t>(mode));
      if (status != 0 && !is_directory(prefix) && ierr) *ierr = status;
    }
  }
  const int status = ::mkdir(path.c_str(), static_cast<mode_t>(mode));
  if (status != 0 && !is_directory(path) && ierr) *ierr = status;
}

}  // namespace orvane
