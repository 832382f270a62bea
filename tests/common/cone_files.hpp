// The files of the light cones read back by the tests: the record file of one process, checked
// record by record against its layout (three header records, then blocks of seven records, or
// ten with the carried values of the galaxy cone, of exactly 65536 values and one shorter
// block), and its five-line summary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/record_layout.hpp"
#include "common/run_program.hpp"

namespace orvane::test {

// One entry: position over the box size and velocity in the cone frame, its redshift and its
// three carried values (zero in the particle cone).
struct ConeEntry {
  float x[3], v[3], z, c[3];
  bool operator<(const ConeEntry& o) const { return std::memcmp(this, &o, sizeof o) < 0; }
  bool operator==(const ConeEntry& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

struct ConeFile {
  std::int32_t ncpu = 0, nstride = 0, npart = 0;
  std::vector<ConeEntry> entries;
};

// The file `path`, with a failed expectation for every fault of its layout; `carried` for the
// blocks of ten records of the galaxy cone.
inline ConeFile read_cone_file(const std::filesystem::path& path, bool carried = false) {
  const std::size_t per_block = carried ? 10 : 7, per_component = carried ? 3 : 2;
  ConeFile f;
  const std::string bytes = bytes_of(path);
  const std::vector<RecordPlace> recs = records_of(bytes);
  std::size_t end = recs.empty() ? 0 : recs.back().trailer() + 4;
  EXPECT_EQ(end, bytes.size()) << path << ": not a whole number of records";
  EXPECT_GE(recs.size(), 3 + per_block) << path << ": no header and block";
  if (recs.size() < 3 || end != bytes.size()) return f;
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(recs[r].size, 4u) << path << " record " << r + 1;
    EXPECT_EQ(get<std::uint32_t>(bytes, recs[r].trailer()), 4u) << path << " record " << r + 1;
  }
  f.ncpu = get<std::int32_t>(bytes, recs[0].payload());
  f.nstride = get<std::int32_t>(bytes, recs[1].payload());
  f.npart = get<std::int32_t>(bytes, recs[2].payload());
  EXPECT_EQ((recs.size() - 3) % per_block, 0u) << path << ": blocks of " << per_block << " records";
  const std::size_t nblocks = (recs.size() - 3) / per_block;
  for (std::size_t b = 0; b < nblocks; ++b) {
    const std::uint32_t m = recs[3 + per_block * b].size / 4;
    bool whole = b + 1 < nblocks ? m == 65536u : m >= 1 && m <= 65536u;
    EXPECT_TRUE(whole) << path << " block " << b + 1 << " of " << nblocks << " holds " << m;
    for (std::size_t r = 0; r < per_block; ++r) {
      const RecordPlace& p = recs[3 + per_block * b + r];
      EXPECT_EQ(p.size, 4 * m) << path << " block " << b + 1 << " record " << r + 1;
      EXPECT_EQ(get<std::uint32_t>(bytes, p.trailer()), p.size);
      whole = whole && p.size == 4 * m;
    }
    if (!whole) return f;
    const std::size_t first = f.entries.size();
    f.entries.resize(first + m);
    for (std::uint32_t i = 0; i < m; ++i) {
      ConeEntry& e = f.entries[first + i];
      const std::size_t r0 = 3 + per_block * b;
      for (std::size_t a = 0; a < 3; ++a) {
        e.x[a] = get<float>(bytes, recs[r0 + per_component * a].payload() + 4 * i);
        e.v[a] = get<float>(bytes, recs[r0 + per_component * a + 1].payload() + 4 * i);
        e.c[a] = carried ? get<float>(bytes, recs[r0 + per_component * a + 2].payload() + 4 * i) : 0.0f;
      }
      e.z = get<float>(bytes, recs[r0 + per_block - 1].payload() + 4 * i);
    }
  }
  return f;
}

// The five lines of the summary: ncpu, 65536, entries, aexp of the previous coarse step, aexp.
struct ConeSummary {
  long ncpu = 0, nstride = 0, entries = 0;
  double aexp_prev = 0, aexp = 0;
};
inline ConeSummary read_cone_summary(const std::filesystem::path& path) {
  const std::vector<std::string> lines = lines_of(file_bytes(path));
  EXPECT_EQ(lines.size(), 5u) << path;
  ConeSummary s;
  if (lines.size() != 5) return s;
  for (const std::string& l : lines) EXPECT_EQ(l.substr(0, 1), " ") << path;
  s.ncpu = std::stol(lines[0]);
  s.nstride = std::stol(lines[1]);
  s.entries = std::stol(lines[2]);
  s.aexp_prev = std::stod(lines[3]);
  s.aexp = std::stod(lines[4]);
  return s;
}

// "<stem>NNNNN/<stem>NNNNN.outCCCCC" of coarse step `step` and process `cpu`.
inline std::filesystem::path cone_file_name(int step, int cpu, const std::string& stem = "cone_") {
  char name[96];
  std::snprintf(name, sizeof name, "%s%05d/%s%05d.out%05d", stem.c_str(), step, stem.c_str(), step, cpu);
  return name;
}

}  // namespace orvane::test
