/*
 * Reads parameter groups and turns their failures into messages and a cleared flag. Checks only
 * ever clear `ok` and never set it, so a caller can pass one flag through many groups and decide
 * at the end. settings_stop is the exception, as it ends the run at once.
 */
#include "amr/read_group.hpp"

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

NamelistStatus read_group(const NamelistFile& file, NamelistGroup& group, bool required, bool& ok) {
  const NamelistStatus status = group.read(file);
  // A missing optional group is no error; the caller learns of it from the returned status.
  if (status == NamelistStatus::missing && required) {
    print_root("You need to set up namelist &" + group.name() + " in parameter file.");
    ok = false;
  } else if (status == NamelistStatus::bad) {
    print_root("Error reading namelist &" + group.name() + ". Check formatting.");
    print_root(file.path + ", " + group.error());
    if (group.unclosed_from() > 0)
      print_root(file.path + ", line " + std::to_string(group.unclosed_from()) + ": group &" +
                 group.name() + " begins here and is not closed by '/' or '&end'");
    ok = false;
  }
  // Value errors are reported whatever the status, and each one clears `ok`.
  for (const std::string& e : group.value_errors())
    namelist_error("Error in the namelist &" + group.name() + ": " + e, ok);
  return status;
}

bool group_present(const NamelistFile& file, const char* name) {
  NamelistGroup probe(name);
  return probe.read(file) != NamelistStatus::missing;
}

void namelist_error(const std::string& text, bool& ok) {
  print_root(text);
  ok = false;
}

void settings_stop(std::initializer_list<std::string> lines) {
  for (const std::string& line : lines) print_root(line);
  clean_stop_all();
}

std::string real_text(double value) {
  char text[32];
  // The longest result, a sign, 15 digits, a point and a three-digit exponent, fits in 32
  // characters.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace orvane
