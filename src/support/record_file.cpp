/*
 * Writes and reads binary files of records, each payload framed by its byte count as a 4-byte
 * integer in the machine's byte order, once before and once after. The writer builds every record
 * through write_bytes; the reader checks both counts and keeps a running record number for its
 * messages. Failures shown here print a message and call clean_stop, and the code after those
 * calls relies on it not returning. By contrast, holds_whole_records checks the framing of a whole
 * file and just returns a verdict.
 */
#include "support/record_file.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "support/clean_stop.hpp"

namespace orvane {

// Up to this size a count reads the same as a signed or an unsigned 32-bit integer.
static constexpr std::size_t max_record = std::numeric_limits<std::int32_t>::max();

RecordWriter::RecordWriter(const std::string& path, const std::string& open_failure)
    : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    if (!open_failure.empty())
      std::printf(" %s\n", open_failure.c_str());
    else
      std::printf(" Error: cannot create file %s: %s\n", path.c_str(), std::strerror(errno));
    clean_stop();
  }
}

// Ignores the result of fclose, so call close() first to have a late write failure reported.
RecordWriter::~RecordWriter() {
  if (file_) std::fclose(file_);
}

void RecordWriter::write_bytes(const void* payload, std::size_t bytes) {
  if (bytes > max_record) {
    std::printf(" Error: record of %zu bytes is too large for file %s\n", bytes, path_.c_str());
    clean_stop();
  }
  const std::uint32_t marker = static_cast<std::uint32_t>(bytes);
  // A 5-byte payload takes 13 bytes in the file. An empty one is just two zero counts, and payload
  // is then not read.
  bool ok = std::fwrite(&marker, 4, 1, file_) == 1;
  if (bytes > 0) ok = ok && std::fwrite(payload, 1, bytes, file_) == bytes;
  ok = ok && std::fwrite(&marker, 4, 1, file_) == 1;
  if (!ok) {
    std::printf(" Error: cannot write to file %s: %s\n", path_.c_str(), std::strerror(errno));
    clean_stop();
  }
}

void RecordWriter::write_text(const std::string& text, std::size_t length) {
  // With length 5, "abcdef" is cut to "abcde" and "abc" gains two blanks, so the record size
  // depends on length alone.
  std::string padded = text.substr(0, length);
  padded.resize(length, ' ');
  write_bytes(padded.data(), length);
}

void RecordWriter::close() {
  if (!file_) return;
  // Buffered data may reach the disk only here, so a full disk can first show up at this point.
  // The pointer is cleared even on failure, which keeps the destructor from closing twice.
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) {
    std::printf(" Error: cannot write to file %s: %s\n", path_.c_str(), std::strerror(errno));
    clean_stop();
  }
}

RecordReader::RecordReader(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    std::printf(" Error: cannot open file %s: %s\n", path.c_str(), std::strerror(errno));
    clean_stop();
  }
}

RecordReader::~RecordReader() {
  if (file_) std::fclose(file_);
}

void RecordReader::damaged(const std::string& what, int record) {
  std::printf(" Error reading file %s, record %d: %s\n", path_.c_str(), record > 0 ? record : record_,
              what.c_str());
  clean_stop();
}

std::uint32_t RecordReader::read_marker() {
  std::uint32_t marker;
  if (std::fread(&marker, 4, 1, file_) != 1) fail("the file ends before the record");
  return marker;
}

void RecordReader::read_bytes(void* payload, std::size_t bytes) {
  // Counted before anything is read, so that a failure names the record being read, not the last
  // good one.
  ++record_;
  const std::uint32_t head = read_marker();
  // The size must match exactly, and a mismatch is reported before payload is written to.
  if (head != bytes)
    fail("expected " + std::to_string(bytes) + " bytes, found " + std::to_string(head));
  if (bytes > 0 && std::fread(payload, 1, bytes, file_) != bytes)
    fail("the file ends inside the record");
  const std::uint32_t tail = read_marker();
  if (tail != head) fail("the closing byte count " + std::to_string(tail) + " does not match");
}

void RecordReader::read_finite(double* values, std::size_t count) {
  read_array(values, count);
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", values[i]);
      fail("value " + std::to_string(i + 1) + " of the record is " + value +
           ", not a finite number");
    }
}

// Trailing blanks are dropped, so an all-blank record gives an empty string, and blanks that ended
// the text before write_text padded it are lost too.
std::string RecordReader::read_text(std::size_t length) {
  std::string text(length, ' ');
  read_bytes(&text[0], length);
  const std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::size_t RecordReader::peek_size() {
  const long here = std::ftell(file_);
  // Raised only while the count is read, so a failure names the coming record; the later read or
  // skip counts it for good. At the end of the file this fails, so test at_end() first.
  ++record_;
  const std::uint32_t head = read_marker();
  --record_;
  std::fseek(file_, here, SEEK_SET);
  return head;
}

bool RecordReader::at_end() {
  const int c = std::fgetc(file_);
  if (c == EOF) return true;
  // The byte goes back because it is the first of the next record's count.
  std::ungetc(c, file_);
  return false;
}

void RecordReader::skip() {
  ++record_;
  const std::uint32_t head = read_marker();
  // Seeking past the end of a regular file can succeed, so a cut record is usually caught by
  // reading the closing count.
  if (std::fseek(file_, head, SEEK_CUR) != 0) fail("the file ends inside the record");
  const std::uint32_t tail = read_marker();
  if (tail != head) fail("the closing byte count " + std::to_string(tail) + " does not match");
}

bool holds_whole_records(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool whole = std::fseek(f, 0, SEEK_END) == 0;
  const long size = whole ? std::ftell(f) : -1;
  long at = 0;
  whole = whole && size > 0 && std::fseek(f, 0, SEEK_SET) == 0;
  while (whole && at < size) {
    std::uint32_t head = 0, tail = 0;
    // A head of 5 at offset 0 puts end at 13 and the closing count at 9. If the head cannot be
    // read, size stands in for it, which pushes end past the file and makes the check fail.
    const long end = at + 8 + static_cast<long>(std::fread(&head, 4, 1, f) == 1 ? head : size);
    whole = end <= size && std::fseek(f, end - 4, SEEK_SET) == 0 && std::fread(&tail, 4, 1, f) == 1 &&
            tail == head;
    at = end;
  }
  std::fclose(f);
  return whole;
}

}  // namespace orvane
