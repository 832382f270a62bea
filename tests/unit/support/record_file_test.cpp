// Record files: exact bytes on disk, and the checks of every read.
#include "support/record_file.hpp"

#include <gtest/gtest.h>

#include "common/death.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/run_program.hpp"

namespace orvane {
namespace {

std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The empty braces give the end-of-stream iterator, so the copy takes the whole file; one that
  // cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RecordFile, LayoutOnDisk) {
  test::ScratchDirectory dir("records");
  const auto path = dir.path() / "f.out";
  {
    RecordWriter w(path.string());
    w.write<std::int32_t>(3);
    const double v[2] = {1.0, -2.0};
    w.write_array(v, 2);
    w.write_text("ab", 4);
    w.write_bytes(nullptr, 0);
    w.close();
  }
  std::string expected;
  auto add = [&](const void* p, std::size_t n) { expected.append(static_cast<const char*>(p), n); };
  const std::uint32_t four = 4, sixteen = 16, zero = 0;
  const std::int32_t three = 3;
  const double v[2] = {1.0, -2.0};
  // A record is its payload between two 4-byte copies of its length, so this int takes 12 bytes.
  add(&four, 4), add(&three, 4), add(&four, 4);
  add(&sixteen, 4), add(v, 16), add(&sixteen, 4);
  // Text shorter than its width is padded with blanks, which read_text(4) drops again below.
  add(&four, 4), expected += "ab  ", add(&four, 4);
  // An empty record still has both length markers, 8 bytes in all.
  add(&zero, 4), add(&zero, 4);
  EXPECT_EQ(bytes_of(path), expected);

  RecordReader r(path.string());
  EXPECT_EQ(r.read<std::int32_t>(), 3);
  EXPECT_EQ(r.peek_size(), 16u);
  double back[2];
  r.read_array(back, 2);
  EXPECT_EQ(back[1], -2.0);
  EXPECT_EQ(r.read_text(4), "ab");
  r.skip();
  // The skipped record counts, but peek_size() does not: it left the array record to be read.
  EXPECT_EQ(r.records_read(), 4);
}

TEST(RecordFileDeathTest, ReadsAreChecked) {
  test::ScratchDirectory dir("records_bad");
  const auto path = dir.path() / "f.out";
  {
    // Leaving the block destroys the writer before any reader opens the file.
    RecordWriter w(path.string());
    w.write<std::int32_t>(3);
    w.write<double>(1.0);
  }
  ORVANE_EXPECT_STOP(
      {
        RecordReader r(path.string());
        r.read<std::int32_t>();
        r.read<std::int32_t>();
      },
      "f.out, record 2: expected 4 bytes, found 8");
  ORVANE_EXPECT_STOP(
      {
        RecordReader r(path.string());
        r.skip();
        r.skip();
        r.read<std::int32_t>();
      },
      "record 3: the file ends before the record");
  ORVANE_EXPECT_STOP(RecordReader((dir.path() / "missing.out").string()), "cannot open file .*missing.out");
  // A file cut inside a record.
  const std::string whole = bytes_of(path);
  // The first record takes 12 bytes, so 16 keeps just the opening length of the second and none of
  // its 8 payload bytes. The temporary stream closes at the end of this statement, before the
  // reader opens the file.
  std::ofstream(dir.path() / "cut.out", std::ios::binary) << whole.substr(0, 16);
  ORVANE_EXPECT_STOP(
      {
        RecordReader r((dir.path() / "cut.out").string());
        r.read<std::int32_t>();
        r.read<double>();
      },
      "record 2: the file ends inside the record");
}

}  // namespace
}  // namespace orvane
