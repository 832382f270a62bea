// The common part of every group reader: find and read the group, and report a missing group
// (when the group is required), a malformed one or its values that are no finite numbers on
// process 1, clearing `ok`; and the checks of the values read.
#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>

#include "support/namelist.hpp"

namespace orvane {

NamelistStatus read_group(const NamelistFile& file, NamelistGroup& group, bool required, bool& ok);

// True when the file holds the named group (well-formed or not).
bool group_present(const NamelistFile& file, const char* name);

// Prints an error line on process 1 and clears `ok`: the outcome of every failed check.
void namelist_error(const std::string& text, bool& ok);

// A fatal combination of settings: process 1 prints the lines, then every process stops.
[[noreturn]] void settings_stop(std::initializer_list<std::string> lines);

// A value of the parameter file as the error messages show it ("0.5", "-1e+10").
std::string real_text(double value);

// The domain check of one value: unless `holds`, prints
// "Error in the namelist: <key>=<value> should be <range>" and clears `ok`.
template <typename T>
void require(bool holds, const std::string& key, T value, const std::string& range, bool& ok) {
  if (holds) return;
  std::string text;
  if constexpr (std::is_floating_point_v<T>)
    text = real_text(value);
  else
    text = std::to_string(value);
  namelist_error("Error in the namelist: " + key + "=" + text + " should be " + range, ok);
}

// The same check over the elements lower..upper of an array key, reporting the first element
// outside the domain as "key(i)".
template <typename Array, typename Predicate>
void require_each(const Array& values, int lower, int upper, const char* key, Predicate in_domain,
                  const std::string& range, bool& ok) {
  for (int i = lower; i <= upper; ++i)
    if (!in_domain(values(i))) {
      require(false, std::string(key) + "(" + std::to_string(i) + ")", values(i), range, ok);
      return;
    }
}

}  // namespace orvane
