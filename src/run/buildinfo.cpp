/*
 * Writes build facts fixed at compile time, one aligned line each, to the caller's stream, which
 * must already be open and is not closed here.
 */
#include "run/buildinfo.hpp"

#include "buildinfo_values.hpp"

namespace orvane {

void write_gitinfo(std::FILE* out) {
  std::fprintf(out, " compile date    = %s\n", ORVANE_BUILD_DATE);
  std::fprintf(out, " compile command = %s\n", ORVANE_BUILD_COMMAND);
  std::fprintf(out, " patch dir       = %s\n", ORVANE_PATCH_DIR);
  std::fprintf(out, " remote repo     = %s\n", ORVANE_REMOTE_REPO);
  std::fprintf(out, " local branch    = %s\n", ORVANE_LOCAL_BRANCH);
  std::fprintf(out, " last commit     = %s\n", ORVANE_LAST_COMMIT);
}

}  // namespace orvane
