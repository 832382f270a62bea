// The record layout of a snapshot file held as bytes: where each record's leading byte count
// stands and how long its payload is, so that tests can damage one record, one byte count or
// one value of a real file.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::test {

struct RecordPlace {
  std::size_t marker;  // offset of the leading byte count
  std::uint32_t size;  // payload bytes
  std::size_t payload() const { return marker + 4; }
  std::size_t trailer() const { return marker + 4 + size; }
};

inline std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The records of a well-formed file, in order (record n is element n-1).
inline std::vector<RecordPlace> records_of(const std::string& bytes) {
  std::vector<RecordPlace> records;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    std::uint32_t size;
    std::memcpy(&size, bytes.data() + at, 4);
    records.push_back({at, size});
    at += 8 + size;
  }
  return records;
}

// Overwrites the 4- or 8-byte value at `offset`.
template <typename T>
void put(std::string& bytes, std::size_t offset, T value) {
  std::memcpy(&bytes[offset], &value, sizeof(T));
}
template <typename T>
T get(const std::string& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace orvane::test
