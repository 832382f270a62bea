// Snapshot files as sequences of records: a 4-byte little-endian byte count, the payload, the
// count again. Integers are 32-bit, reals 64-bit IEEE, arrays first index fastest, text blank
// padded. Every read checks the record's count against what the caller expects; a mismatch
// stops the run naming the file, the record number and both sizes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane {

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "record files are written in the machine's byte order, which must be little-endian"
#endif

class RecordWriter {
 public:
  // Creates (or replaces) the file; stops the run with a message when it cannot: the line
  // `open_failure` when given, else one naming the file and the reason.
  explicit RecordWriter(const std::string& path, const std::string& open_failure = "");
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void write_bytes(const void* payload, std::size_t bytes);
  template <typename T>
  void write(const T& value) {
    write_bytes(&value, sizeof(T));
  }
  template <typename T>
  void write_array(const T* values, std::size_t count) {
    write_bytes(values, count * sizeof(T));
  }
  // A text record of exactly `length` characters, blank padded.
  void write_text(const std::string& text, std::size_t length);
  // Flushes and closes; stops the run when the data could not be written.
  void close();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

class RecordReader {
 public:
  // Opens the file; stops the run with a message naming it when it is missing.
  explicit RecordReader(const std::string& path);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Reads the next record, which must hold exactly `bytes` bytes.
  void read_bytes(void* payload, std::size_t bytes);
  template <typename T>
  T read() {
    T value;
    read_bytes(&value, sizeof(T));
    return value;
  }
  template <typename T>
  void read_array(T* values, std::size_t count) {
    read_bytes(values, count * sizeof(T));
  }
  // A record of reals that must all be finite numbers: a NaN or an infinity stops the run
  // naming the file, the record and the value's position in it.
  void read_finite(double* values, std::size_t count);
  double read_finite() {
    double value;
    read_finite(&value, 1);
    return value;
  }
  // A text record of exactly `length` characters, returned without trailing blanks.
  std::string read_text(std::size_t length);
  // Byte count of the next record without consuming it.
  std::size_t peek_size();
  void skip();
  // Whether the file has no byte left after the records read so far.
  bool at_end();
  int records_read() const { return record_; }
  const std::string& path() const { return path_; }

  // Stops the run: " Error reading file <path>, record <n>: <what>", n being the last record
  // read unless given.
  [[noreturn]] void damaged(const std::string& what, int record = 0);
  // Every one of the n values lies in lo..hi, else the stop naming the last record read.
  template <typename T>
  void check_range(const T* v, std::int64_t n, std::int64_t lo, std::int64_t hi, const char* what) {
    for (std::int64_t i = 0; i < n; ++i)
      if (v[i] < lo || v[i] > hi)
        damaged(std::string(what) + " " + std::to_string(v[i]) + " outside " + std::to_string(lo) +
                ".." + std::to_string(hi));
  }

 private:
  [[noreturn]] void fail(const std::string& what) { damaged(what); }
  std::uint32_t read_marker();

  std::FILE* file_ = nullptr;
  std::string path_;
  int record_ = 0;
};

// Whether the file is a sequence of whole records, each closed by the byte count that opens it
// and the last one ending where the file ends: a file cut short while it was written is not.
// Reads the byte counts alone, a few bytes per record.
bool holds_whole_records(const std::string& path);

}  // namespace orvane
