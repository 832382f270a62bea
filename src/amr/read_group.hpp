// The common part of every group reader: find and read the group, and report a missing group
// (when the group is required) or a malformed one on process 1, clearing `ok`.
#pragma once

#include "support/namelist.hpp"

namespace orvane {

NamelistStatus read_group(const NamelistFile& file, NamelistGroup& group, bool required, bool& ok);

// True when the file holds the named group (well-formed or not).
bool group_present(const NamelistFile& file, const char* name);

// Prints an error line on process 1 and clears `ok`: the outcome of every failed check.
void namelist_error(const std::string& text, bool& ok);

}  // namespace orvane
