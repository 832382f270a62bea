#pragma once

#include <cstdio>

namespace orvane {

// Writes the six build-information lines (date, command, patch directory, repository, branch,
// last commit) to an open text stream.
void write_gitinfo(std::FILE* out);

}  // namespace orvane
