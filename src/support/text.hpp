// Blank-padded text, as parameter values and fixed-width file fields hold it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace orvane {

// The text without its trailing blanks.
inline std::string trim_right(const std::string& s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Whether the text holds nothing but blanks.
inline bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// A fixed-width field read as a Fortran edit descriptor reads it: blanks around one number and
// nothing else. False for an empty or malformed field; a value too large comes back infinite.
inline bool read_real_field(const std::string& field, double& value) {
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  const char* start = field.c_str() + first;
  char* end = nullptr;
  value = std::strtod(start, &end);
  if (end == start) return false;
  for (const char* c = end; *c != '\0'; ++c)
    if (*c != ' ') return false;
  return true;
}

// The same for an integer field: digits only, within the 32-bit range.
inline bool read_int_field(const std::string& field, std::int32_t& value) {
  double v = 0.0;
  if (!read_real_field(field, v) || field.find_first_of(".eExXpPnNiI") != std::string::npos) return false;
  if (v < -2147483648.0 || v > 2147483647.0) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace orvane
