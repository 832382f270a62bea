// The star-formation log of this process: one text file per snapshot interval,
// output_NNNNN/stars_NNNNN.outCCCCC (NNNNN the last snapshot written, CCCCC this process), with
// an 80-character header line and one 329-character record per event: a star formed (event 0,
// written by star_formation) or a supernova (event 1, written by thermal_feedback). Written only
// with sf_log_properties and once a snapshot exists; no part of the program reads it back.
#pragma once

#include <optional>
#include <string>

#include "support/text_file.hpp"

namespace orvane {

// The header line (without its line end).
std::string star_log_header();

// One record (without its line end): the event, the particle's identity, level and mass, its
// position and velocity, five gas values and the particle's tag.
std::string star_log_record(int event, int id, int level, double mass, const double x[3],
                            const double v[3], const double gas[5], int tag);

// The path of this process's log in the directory of snapshot `number`.
std::string star_log_path(int number);

// The log file open during one call of a writer. The first open of a file in this run starts
// it afresh with its header (a restart rewrites the interval it continues, so that levels
// and time steps never decide what survives); every later open appends.
class StarLog {
 public:
  // Opens the log when sf_log_properties is set and a snapshot has been written; passes the
  // I/O-group turn (tag 1120) when groups are on.
  void open();
  bool is_open() const { return file_.has_value(); }
  // Writes one line; nothing when the log is not open.
  void line(const std::string& text);
  // Closes the log (a failed write stops the run, naming the file) and passes the turn on.
  void close();

 private:
  std::optional<TextFile> file_;
};

}  // namespace orvane
