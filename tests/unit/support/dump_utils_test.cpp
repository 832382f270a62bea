// Column dumps and descriptor files, byte for byte against expected files built here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/run_program.hpp"
#include "support/dump_utils.hpp"

using namespace orvane;

namespace {

// Runs columns through the dump functions into a scratch directory, then compares the files whole
// with byte strings built by put, bits_of and record. The expected side doesn't go through
// RecordWriter, so a wrong width or marker can't cancel out. The calls share one running index and
// append to the same two files, so their order fixes both the record order and the descriptor
// lines. Both files must be closed before read_file opens them, because written bytes may still
// sit in a buffer.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Little-endian bytes of an integer of `bytes` bytes.
void put(std::string& out, std::uint64_t value, int bytes) {
  // Shifting the value rather than copying its memory gives the same bytes on any host: 300 in 2
  // bytes becomes 2c 01.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

template <typename T>
std::uint64_t bits_of(T value) {
  // A float covers only four of the eight bytes, so the rest must start at zero. The pattern lands
  // in the low bits on a little-endian host.
  std::uint64_t b = 0;
  std::memcpy(&b, &value, sizeof(T));
  return b;
}

// One record: length, payload, length.
std::string record(const std::string& payload) {
  std::string r;
  // Both markers count payload bytes only: three 4-byte logicals give 12, the data, 12. An empty
  // payload leaves eight zero bytes.
  put(r, payload.size(), 4);
  r += payload;
  put(r, payload.size(), 4);
  return r;
}

}  // namespace

TEST(DumpUtils, EveryColumnTypeAndItsDescriptorLine) {
  test::ScratchDirectory dir("dump");
  const auto data_path = dir.path() / "hydro_00001.out00001";
  const auto desc_path = dir.path() / "hydro_file_descriptor.txt";

  const bool logicals[] = {true, false, true};
  const std::int8_t i8[] = {-128, 0, 127};
  // 300 does not fit in one byte, 65536 in two, nor 2^40 in four, so a column written too narrow
  // shows up.
  const std::int16_t i16[] = {-2, 300};
  const std::int32_t i32[] = {-1, 65536};
  const std::int64_t i64[] = {-3, 1LL << 40};
  const float r32[] = {1.5f, -0.25f};
  const double r64[] = {0.1, -2.0e300};
  {
    RecordWriter data(data_path.string());
    std::FILE* desc = std::fopen(desc_path.c_str(), "w");
    ASSERT_NE(desc, nullptr);
    dump_header_info(desc);
    std::int32_t ivar = 1;
    logicaldump("refined", ivar, logicals, 3, data, true, desc);
    int8dump("family", ivar, i8, 3, data, true, desc);
    int16dump("short", ivar, i16, 2, data, true, desc);
    int32dump("level", ivar, i32, 2, data, true, desc);
    int64dump("identity", ivar, i64, 2, data, true, desc);
    real32dump("mass_f", ivar, r32, 2, data, true, desc);
    real64dump("density   ", ivar, r64, 2, data, true, desc);  // trailing blanks dropped
    real64dump("empty", ivar, nullptr, 0, data, true, desc);  // a record of length 0
    real64dump("not described", ivar, r64, 1, data, false, desc);
    real64dump("velocity x", ivar, r64, 1, data, true, desc);  // inner blank kept
    dump_var_info("birth_time", ivar, "d   ", desc);
    // The ten column calls use 1 to 10, the undescribed one included. dump_var_info writes 11 and
    // leaves the index as it is.
    EXPECT_EQ(ivar, 11);
    std::fclose(desc);
    data.close();
  }

  std::string expected_data;
  std::string p;
  for (bool b : logicals) put(p, b ? 1 : 0, 4);
  expected_data += record(p);
  p.clear();
  for (auto v : i8) put(p, static_cast<std::uint8_t>(v), 1);
  expected_data += record(p);
  p.clear();
  for (auto v : i16) put(p, static_cast<std::uint16_t>(v), 2);
  expected_data += record(p);
  p.clear();
  for (auto v : i32) put(p, static_cast<std::uint32_t>(v), 4);
  expected_data += record(p);
  p.clear();
  for (auto v : i64) put(p, static_cast<std::uint64_t>(v), 8);
  expected_data += record(p);
  p.clear();
  for (auto v : r32) put(p, bits_of(v), 4);
  expected_data += record(p);
  p.clear();
  for (auto v : r64) put(p, bits_of(v), 8);
  expected_data += record(p);
  expected_data += record("");
  p.clear();
  put(p, bits_of(r64[0]), 8);
  // Two equal records: the undescribed column still writes its data, and the one after it holds
  // the same value.
  expected_data += record(p) + record(p);
  EXPECT_EQ(read_file(data_path), expected_data);

  // Number 9 is absent because the undescribed column used it up.
  const std::string expected_desc =
      "# version:  1\n"
      "# ivar, variable_name, variable_type\n"
      " 1, refined, ?\n"
      " 2, family, b\n"
      " 3, short, h\n"
      " 4, level, i\n"
      " 5, identity, q\n"
      " 6, mass_f, f\n"
      " 7, density, d\n"
      " 8, empty, d\n"
      "10, velocity x, d\n"
      "11, birth_time, d\n";
  EXPECT_EQ(read_file(desc_path), expected_desc);
}

TEST(DumpUtils, WideIndexAndNonDescribingProcess) {
  test::ScratchDirectory dir("dump_wide");
  const auto data_path = dir.path() / "part_00001.out00002";
  const auto desc_path = dir.path() / "part_file_descriptor.txt";
  RecordWriter data(data_path.string());
  std::FILE* desc = std::fopen(desc_path.c_str(), "w");
  // Starting at 99 makes the second column 100, too wide for the two-character index, which then
  // prints as asterisks.
  std::int32_t ivar = 99;
  const std::int32_t v[] = {7};
  int32dump("a", ivar, v, 1, data, true, desc);
  int32dump("b", ivar, v, 1, data, true, desc);
  // Without describing, nothing is written to the descriptor (which may be null) but the
  // index still advances.
  int32dump("c", ivar, v, 1, data, false, nullptr);
  EXPECT_EQ(ivar, 102);
  std::fclose(desc);
  data.close();
  EXPECT_EQ(read_file(desc_path), "99, a, i\n**, b, i\n");
  // Each record is a 4-byte marker, one 4-byte integer and a second marker, so 12 bytes, for the
  // undescribed column too.
  EXPECT_EQ(read_file(data_path).size(), 3u * 12u);
}
