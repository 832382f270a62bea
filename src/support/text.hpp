// Blank-padded text, as parameter values and fixed-width file fields hold it.
#pragma once

#include <string>

namespace orvane {

// The text without its trailing blanks.
inline std::string trim_right(const std::string& s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Whether the text holds nothing but blanks.
inline bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

}  // namespace orvane
