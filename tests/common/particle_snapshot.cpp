/*
 * Writes particle tables as text and reads snapshot particle files back into records paired with
 * their identities. The reader goes through the files process by process and takes each file's
 * records strictly in sequence, so every read or skip must match the layout. The map of identities
 * and its repeat count are built from that list. Mismatches are reported as non-fatal test
 * failures, after which reading goes on.
 */
#include "common/particle_snapshot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/run_program.hpp"
#include "support/record_file.hpp"

namespace orvane::test {

namespace fs = std::filesystem;

void write_galaxy(const fs::path& path, const std::vector<Particle>& g) {
  std::ofstream out(path);
  // Seventeen significant digits let a double survive the trip through text unchanged.
  out.precision(17);
  for (const Particle& p : g)
    out << p.x[0] << " " << p.x[1] << " " << p.x[2] << " " << p.v[0] << " " << p.v[1] << " " << p.v[2]
        << " " << p.m << "\n";
}

std::vector<std::pair<int, Record>> read_snapshot_records(const fs::path& dir, int number, int nproc) {
  std::vector<std::pair<int, Record>> out;
  char nchar[6];
  std::snprintf(nchar, sizeof nchar, "%05d", number);
  for (int c = 1; c <= nproc; ++c) {
    char name[64];
    std::snprintf(name, sizeof name, "output_%s/part_%s.out%05d", nchar, nchar, c);
    RecordReader in((dir / name).string());
    EXPECT_EQ(in.read<std::int32_t>(), nproc);
    EXPECT_EQ(in.read<std::int32_t>(), 3);
    const int n = in.read<std::int32_t>();
    for (int k = 4; k <= 8; ++k) in.skip();
    std::vector<double> r[7];
    for (auto& col : r) {
      col.resize(n);
      in.read_array(col.data(), n);
    }
    std::vector<std::int32_t> id(n), level(n);
    std::vector<std::int8_t> family(n), tag(n);
    in.read_array(id.data(), n);
    in.read_array(level.data(), n);
    in.read_array(family.data(), n);
    in.read_array(tag.data(), n);
    // Then the birth times (runs with stars or sinks) and partp (runs with MC_tracer), told
    // apart by their sizes.
    std::vector<double> birth(n, 0.0);
    std::vector<std::int32_t> partp(n, 0);
    // With n = 10, birth times take 80 bytes and partp 40, so a file holding only partp fails this
    // test and leaves the record for the next one.
    if (!in.at_end() && in.peek_size() == sizeof(double) * n) in.read_array(birth.data(), n);
    if (!in.at_end() && in.peek_size() == sizeof(std::int32_t) * n) in.read_array(partp.data(), n);
    EXPECT_TRUE(in.at_end());
    for (int i = 0; i < n; ++i) {
      Record rec;
      for (int d = 0; d < 3; ++d) {
        rec.p.x[d] = r[d][i];
        // Columns 0 to 2 hold the position, 3 to 5 the velocity and 6 the mass.
        rec.p.v[d] = r[3 + d][i];
      }
      rec.p.m = r[6][i];
      rec.level = level[i];
      rec.family = family[i];
      rec.tag = tag[i];
      rec.tp = birth[i];
      rec.partp = partp[i];
      out.emplace_back(id[i], rec);
    }
  }
  return out;
}

std::map<int, Record> read_snapshot(const fs::path& dir, int number, int nproc, int& repeats) {
  std::map<int, Record> out;
  repeats = 0;
  // The first record of an identity is kept; one found three times adds 2 to repeats.
  for (const auto& [id, rec] : read_snapshot_records(dir, number, nproc))
    if (!out.emplace(id, rec).second) ++repeats;
  return out;
}

bool same_bits(const Record& a, const Record& b) {
  // Comparing bytes tells 0.0 from -0.0 and lets identical NaNs match. Particle is seven doubles
  // without padding, whereas Record as a whole can hold padding bytes.
  return std::memcmp(&a.p, &b.p, sizeof(Particle)) == 0 && a.level == b.level && a.family == b.family &&
         a.tag == b.tag && std::memcmp(&a.tp, &b.tp, sizeof(double)) == 0;
}

double snapshot_time(const fs::path& dir, int number) {
  char name[64];
  std::snprintf(name, sizeof name, "output_%05d/info_%05d.txt", number, number);
  // The first line starting with "time" decides.
  for (const std::string& line : lines_of(file_bytes(dir / name)))
    if (line.rfind("time", 0) == 0) return std::stod(line.substr(line.find('=') + 1));
  ADD_FAILURE() << "no time in " << name;
  return 0.0;
}

}  // namespace orvane::test
