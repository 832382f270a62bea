// The common part of every group reader: find and read the group, and report a missing group
// (when the group is required) or a malformed one on process 1, clearing `ok`.
#pragma once

#include <initializer_list>
#include <string>

#include "support/namelist.hpp"

namespace orvane {

NamelistStatus read_group(const NamelistFile& file, NamelistGroup& group, bool required, bool& ok);

// True when the file holds the named group (well-formed or not).
bool group_present(const NamelistFile& file, const char* name);

// Prints an error line on process 1 and clears `ok`: the outcome of every failed check.
void namelist_error(const std::string& text, bool& ok);

// A fatal combination of settings: process 1 prints the lines, then every process stops.
[[noreturn]] void settings_stop(std::initializer_list<std::string> lines);

}  // namespace orvane
