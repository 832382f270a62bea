// Particle files of the tests: galaxy files of the two-galaxy loader, written from tables, and
// the particle files of a snapshot read back by identity.
#pragma once

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

namespace orvane::test {

struct Particle {
  double x[3], v[3], m;
};

// One record per line: position (kpc), velocity (km/s), mass (10^9 solar masses).
void write_galaxy(const std::filesystem::path& path, const std::vector<Particle>& g);

struct Record {
  Particle p;
  int level, family, tag;
  double tp = 0.0;  // birth time, in the files of runs with stars or sinks
  int partp = 0;    // the last record of files written with MC_tracer (0 without)
};

// Every record of the particle files of snapshot `number` written by `nproc` processes, with
// its identity, in file order (process 1 first).
std::vector<std::pair<int, Record>> read_snapshot_records(const std::filesystem::path& dir, int number,
                                                          int nproc);

// Every particle file of snapshot `number` written by `nproc` processes, by identity;
// `repeats` counts identities found more than once.
std::map<int, Record> read_snapshot(const std::filesystem::path& dir, int number, int nproc, int& repeats);

// Whether two records are the same bit for bit.
bool same_bits(const Record& a, const Record& b);

// The time of snapshot `number` from its info file.
double snapshot_time(const std::filesystem::path& dir, int number);

}  // namespace orvane::test
