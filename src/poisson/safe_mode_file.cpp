// The multigrid safe-mode state of every level in a snapshot, safe_mode_NNNNN.txt, a text file
// in fixed columns:
//   # Multigrid safe mode state
//   levelmax    6                      (8 characters, I5)
//   mg_safe_mode_reset       10        (18 characters, a blank, I8)
//   # level  safe_mode  solves_left
//       1        F           0         (I5, 8 blanks and T or F, I12), one line per level
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "poisson/gravity_files.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// The integer of columns first..first+width-1 of a line, as a formatted read takes it: blanks
// count for nothing (a blank field is 0); false when the field holds anything else.
bool integer_field(const std::string& line, std::size_t first, std::size_t width, std::int32_t& value) {
  const std::string field = first < line.size() ? line.substr(first, width) : "";
  std::string digits;
  for (char ch : field)
    if (ch != ' ') digits += ch;
  if (digits.empty()) {
    value = 0;
    return true;
  }
  std::size_t used = 0;
  try {
    const long v = std::stol(digits, &used);
    if (used != digits.size() || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<std::int32_t>(v);
  } catch (...) {
    return false;
  }
  return true;
}

// The logical of a field: its first non-blank character, after an optional '.', is T or F.
bool logical_field(const std::string& line, std::size_t first, std::size_t width, bool& value) {
  const std::string field = first < line.size() ? line.substr(first, width) : "";
  std::size_t k = field.find_first_not_of(' ');
  if (k != std::string::npos && field[k] == '.') ++k;
  if (k >= field.size()) return false;
  const char ch = field[k];
  if (ch != 'T' && ch != 't' && ch != 'F' && ch != 'f') return false;
  value = ch == 'T' || ch == 't';
  return true;
}

// Process 1: the state of the file `name` into safe_mode and solves_left; levels the file does
// not give, and all levels when it is missing or its header cannot be read, are off with 0.
void read_safe_mode_file(const std::string& name) {
  for (int l = 1; l <= nlevelmax; ++l) {
    safe_mode(l) = 0;
    solves_left(l) = 0;
  }
  std::ifstream in(name);
  if (!in) {
    std::printf(" No safe_mode file found in the restart output.\n");
    std::printf(" All levels restart with safe_mode=.false.\n");
    return;
  }
  std::string line[4];
  std::int32_t nlevel_file = 0, reset_file = 0;
  bool header = true;
  for (std::string& l : line) header = header && static_cast<bool>(std::getline(in, l));
  header = header && integer_field(line[1], 8, 5, nlevel_file) &&
           integer_field(line[2], 19, 8, reset_file);
  if (!header) {
    std::printf(" Safe mode file %s has an unreadable header: it counts as missing.\n", name.c_str());
    std::printf(" All levels restart with safe_mode=.false.\n");
    return;
  }
  for (int l = 1; l <= nlevel_file && l <= nlevelmax; ++l) {
    std::string text;
    std::int32_t level_read = 0, left = 0;
    bool on = false;
    if (!std::getline(in, text) || !integer_field(text, 0, 5, level_read) ||
        !logical_field(text, 5, 9, on) || !integer_field(text, 14, 12, left)) {
      std::printf(" Truncated safe mode file, ignoring levels from %d\n", l);
      for (int k = l; k <= nlevelmax; ++k) {
        safe_mode(k) = 0;
        solves_left(k) = 0;
      }
      break;
    }
    safe_mode(l) = on ? 1 : 0;
    solves_left(l) = left;
  }
  // A changed reset count shifts what is left of every countdown.
  if (mg_safe_mode_reset > 0 && mg_safe_mode_reset != reset_file)
    for (int l = 1; l <= nlevelmax; ++l) {
      if (!safe_mode(l)) continue;
      const std::int64_t v = std::int64_t{solves_left(l)} + mg_safe_mode_reset - reset_file;
      if (v <= 0) {
        safe_mode(l) = 0;
        solves_left(l) = 0;
      } else {
        solves_left(l) = static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX));
      }
    }
}

}  // namespace

void backup_safe_mode(const std::string& path) {
  if (verbose) std::printf(" Entering backup_safe_mode\n");
  std::FILE* out = std::fopen(path.c_str(), "w");
  bool ok = out != nullptr;
  if (ok) {
    std::fprintf(out, "# Multigrid safe mode state\n");
    std::fprintf(out, "levelmax%s\n", fmt_i(nlevelmax, 5).c_str());
    std::fprintf(out, "mg_safe_mode_reset %s\n", fmt_i(mg_safe_mode_reset, 8).c_str());
    std::fprintf(out, "# level  safe_mode  solves_left\n");
    for (int l = 1; l <= nlevelmax; ++l)
      std::fprintf(out, "%s        %c%s\n", fmt_i(l, 5).c_str(), safe_mode(l) ? 'T' : 'F',
                   fmt_i(solves_left(l), 12).c_str());
    ok = std::ferror(out) == 0;
  }
  const int err = errno;
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::printf(" Error - Could not write %s: %s\n", path.c_str(), std::strerror(err ? err : errno));
    std::fflush(stdout);
    clean_stop();
  }
}

void restore_safe_mode() {
  if (myid == 1) read_safe_mode_file("output_" + title(nrestart) + "/safe_mode_" + title(nrestart) + ".txt");
  MPI_Bcast(safe_mode.data(), nlevelmax, MPI_INT8_T, 0, MPI_COMM_WORLD);
  MPI_Bcast(solves_left.data(), nlevelmax, MPI_INT32_T, 0, MPI_COMM_WORLD);
  if (verbose) std::printf(" SAFE MODE backup file read completed\n");
}

}  // namespace orvane
