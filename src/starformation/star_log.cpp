/*
 * Formats the star log's records and controls access to its file. A writer calls open, which waits
 * for the I/O turn and chooses between a new file and appending, then line for each event, then
 * close, which gives back file and turn. The set of started paths outlives each StarLog, which is
 * how later opens know to append.
 */
#include "starformation/star_log.hpp"

#include <filesystem>
#include <set>

#include "amr/amr_commons.hpp"
#include "amr/snapshot_dir.hpp"
#include "amr/snapshot_lists.hpp"
#include "starformation/sf_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

constexpr int star_log_tag = 1120;

// Files this run has started: later opens append to them.
std::set<std::string>& started_files() {
  static std::set<std::string> files;
  return files;
}

}  // namespace

std::string star_log_header() {
  std::string h = "# event id  ilevel  mp  ";
  for (const char* label : {"xp", "vp"})
    for (int d = 1; d <= 3; ++d) h += label + std::to_string(d) + "  ";
  for (int v = 1; v <= 5; ++v) h += "u" + std::to_string(v) + "  ";
  return h + "tag   ";
}

std::string star_log_record(int event, int id, int level, double mass, const double x[3],
                            const double v[3], const double gas[5], int tag) {
  // Three integers of 10, twelve reals of 24 and the tag of 10 plus a blank make 30 + 288 + 11 =
  // 329 characters.
  std::string r = fmt_i(event, 10) + fmt_i(id, 10) + fmt_i(level, 10) + fmt_e(mass, 24, 12);
  for (int d = 0; d < 3; ++d) r += fmt_e(x[d], 24, 12);
  for (int d = 0; d < 3; ++d) r += fmt_e(v[d], 24, 12);
  for (int k = 0; k < 5; ++k) r += fmt_e(gas[k], 24, 12);
  return r + fmt_i(tag, 10) + " ";
}

std::string star_log_path(int number) {
  return snapshot_dir(number) + "stars_" + title(number) + ".out" + title(myid);
}

void StarLog::open() {
  // With output_number at 2 the log goes to directory 1, hence the lower bound.
  if (!sf_log_properties || output_number < 2) return;
  const std::string path = star_log_path(output_number - 1);
  io_group_wait(star_log_tag);
  const bool fresh = started_files().insert(path).second;
  // A file started earlier in this run but removed since gets its header again.
  const bool header = fresh || !std::filesystem::exists(path);
  file_.emplace(path, !fresh);
  if (header) file_->line(star_log_header());
}

void StarLog::line(const std::string& text) {
  if (file_) file_->line(text);
}

void StarLog::close() {
  // An open that returned early took no turn, so none is passed on.
  if (!file_) return;
  file_->close();
  file_.reset();
  io_group_pass(star_log_tag);
}

}  // namespace orvane
