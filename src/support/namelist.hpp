// Reader of parameter files made of namelist groups:
//
//   &RUN_PARAMS
//   hydro=.true.            ! comments run to the end of the line
//   nsubcycle=1,1,2
//   tout(3)=2.5, aout=3*0.5
//   filetype='grafic'
//   /
//
// A group closes with '/' or with '&end' (any case).
// Group names and keys are case-insensitive; groups may stand in any order with other groups
// and free text between them. Arrays fill from their first element or from the element named
// after the key, `r*value` repeats a value and `r*` or an empty item between commas skips
// elements. Logicals are `.true.`/`.false.` or `T`/`F`; text values are quoted with ' or ".
//
// The reader never stops the run: it reports the group as missing or bad, with a description of
// the first fault, and the group readers decide what to do. A real value written in a correct
// form that is not a finite number (nan, inf, infinity, or beyond the 64-bit range) leaves its
// variable as it is and is listed among the value errors of an otherwise good group, so that
// the group readers report it with their own checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/farray.hpp"

namespace orvane {

// The whole text of a parameter file, read once and searched by every group reader.
struct NamelistFile {
  std::string path;
  std::string text;
  // Reads the file; false when it cannot be opened or read.
  bool load(const std::string& file_path);
};

// Result of reading one group, with the sign convention of a namelist read status:
// negative when the group is not in the file, positive when it is malformed.
enum class NamelistStatus { ok = 0, missing = -1, bad = 1 };

class NamelistGroup {
 public:
  explicit NamelistGroup(std::string name) : name_(std::move(name)) {}

  // Declare the keys of the group, each bound to the variable it sets. Values the file leaves
  // out keep whatever the variable holds (its built-in default).
  void add(const char* key, bool& value);
  void add(const char* key, std::int32_t& value);
  void add(const char* key, std::int64_t& value);
  void add(const char* key, double& value);
  // Text of at most `length` characters; a longer value is an error, never silently cut.
  void add(const char* key, std::string& value, std::size_t length);
  template <typename T, int N, int Lower>
  void add(const char* key, FixedArray<T, N, Lower>& array) {
    add_array(key, array.data(), Lower, N);
  }
  template <int N, int Lower>
  void add(const char* key, FixedArray<std::string, N, Lower>& array, std::size_t length) {
    add_text_array(key, array.data(), Lower, N, length);
  }
  void add_array(const char* key, bool* first, int lower, int count);
  void add_array(const char* key, std::int32_t* first, int lower, int count);
  void add_array(const char* key, double* first, int lower, int count);
  void add_text_array(const char* key, std::string* first, int lower, int count, std::size_t length);

  // Finds the group in the file and sets the declared variables from it.
  NamelistStatus read(const NamelistFile& file);

  const std::string& name() const { return name_; }
  // Description of the fault after a bad read, with its line number.
  const std::string& error() const { return error_; }
  // After a bad read of a group that the next group's '&' or the end of the file ends before
  // its closing: the line where the group begins; else 0.
  int unclosed_from() const { return unclosed_from_; }
  // Keys that the last successful read set (lower case), in file order.
  const std::vector<std::string>& keys_set() const { return keys_set_; }
  bool was_set(const char* key) const;
  // Values of the last read that are not finite numbers, each as
  // "key(i)=value should be a finite real number (line n)".
  const std::vector<std::string>& value_errors() const { return value_errors_; }

 private:
  enum class Kind { logical, int32, int64, real, text };
  struct Key {
    std::string name;  // lower case
    Kind kind;
    void* first;
    int lower;
    int count;  // 0 for a scalar
    std::size_t length;
  };
  void declare(const char* key, Kind kind, void* first, int lower, int count, std::size_t length);
  friend class NamelistParser;

  std::string name_;
  std::vector<Key> keys_;
  std::string error_;
  int unclosed_from_ = 0;
  std::vector<std::string> keys_set_;
  std::vector<std::string> value_errors_;
};

}  // namespace orvane
