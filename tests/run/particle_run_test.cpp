// The merger set-up with particles but without gravity (the slots set by the test program
// pic_probe), level 5 refined to 7 and a load balance every coarse step: the first snapshot's
// particle files hold exactly the records of both galaxy files that lie strictly inside the box,
// as an independent computation places them, the same on 1, 2 and 4 processes and 1 and 4
// threads; later snapshots hold the same identities once each, streamed on straight lines; a run
// restarted after 2 coarse steps writes the same particle, mesh and fluid files as one run
// straight on; bad input stops naming it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "amr/units.hpp"
#include "common/axis_rotation.hpp"
#include "common/particle_snapshot.hpp"
#include "common/record_layout.hpp"
#include "common/run_program.hpp"
#include "support/record_file.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  for (const auto& [from, to] : edits) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The merger example without gravity on a 32^3 base mesh refined to level 7, 4 coarse steps, a
// snapshot (of conservative variables, which a restart reads back bit for bit) and a load
// balance every step.
std::string merger_params(const std::string& extra_run = "") {
  return replaced(file_bytes(fs::path(ORVANE_SOURCE_DIR) / "namelist" / "merger.nml"),
                  {{"poisson=.true.", "poisson=.false."},
                   {"levelmin=6", "levelmin=5"},
                   {"ngridmax=200000", "ngridmax=30000"},
                   {"nremap=5", "nremap=1\nnstepmax=4\n" + extra_run},
                   {"tout=4.0,8.0,12.0",
                    "tout=50.0\nfoutput=1\nwrite_conservative=.true.\nread_conservative=.true."}});
}

// A galaxy file of n records with positions up to `spread` kpc from its centre.
std::vector<Particle> galaxy(int n, double spread, unsigned seed) {
  std::vector<Particle> out(n);
  unsigned s = seed;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  for (Particle& p : out) {
    for (double& c : p.x) c = (next() - 0.5) * 2.0 * spread;
    for (double& c : p.v) c = (next() - 0.5) * 400.0;
    p.m = 1e-3 * (1.0 + next());
  }
  return out;
}

// The example's galaxies as the loader must place them (box of 100 kpc), by identity.
std::map<int, Particle> expected(const std::vector<Particle>& g1, const std::vector<Particle>& g2) {
  double sl, st, sd, sv, sn, s2;
  units(sl, st, sd, sv, sn, s2);
  const double boxlen = 100.0, r2 = 1.0 / std::sqrt(2.0);
  const double axis[2][3] = {{0, 0, 1}, {0, r2, r2}}, centre[2][3] = {{-20, 0, 0}, {20, 0, 0}},
               vel[2][3] = {{100, 0, 0}, {-100, 0, 0}};
  std::map<int, Particle> out;
  int id = 0;
  for (int g = 0; g < 2; ++g)
    for (const Particle& p : g == 0 ? g1 : g2) {
      ++id;
      Particle e;
      double x[3], v[3];
      for (int d = 0; d < 3; ++d) {
        x[d] = p.x[d] * 3.0856776e21 / sl;
        v[d] = p.v[d] * 1e5 / sv;
      }
      rotate_z_onto(axis[g], x, e.x);
      rotate_z_onto(axis[g], v, e.v);
      bool inside = true;
      for (int d = 0; d < 3; ++d) {
        e.x[d] += centre[g][d] + boxlen / 2;
        e.v[d] += vel[g][d] * 1e5 / sv;
        inside = inside && std::fabs(e.x[d] - boxlen / 2) < boxlen / 2;
      }
      e.m = p.m * 1.9891e42 / (sd * sl * sl * sl);
      if (inside) out[id] = e;
    }
  return out;
}

class ParticleRun : public testing::Test {
 protected:
  // The run directory of the example with its rotation curves and galaxy files.
  void prepare(const ScratchDirectory& dir, const std::string& params) {
    dir.write("merger.nml", params);
    dir.write("Vcirc1.dat", "0 0\n1 150\n2 200\n80 220\n");
    dir.write("Vcirc2.dat", "0 0\n1 120\n2 160\n80 170\n");
    fs::create_directories(dir.path() / "ics");
    write_galaxy(dir.path() / "ics/ic_part1", g1);
    write_galaxy(dir.path() / "ics/ic_part2", g2);
  }
  std::vector<Particle> g1 = galaxy(1500, 45.0, 1), g2 = galaxy(700, 15.0, 2);
};

TEST_F(ParticleRun, SnapshotsHoldTheGalaxiesOnEveryProcessCount) {
  const std::map<int, Particle> want = expected(g1, g2);
  ASSERT_LT(want.size(), g1.size() + g2.size());  // some records lie outside the box
  std::map<int, Record> reference;
  for (const auto& [nproc, threads] : {std::pair{1, 1}, std::pair{2, 4}, std::pair{4, 1}, std::pair{4, 4}}) {
    SCOPED_TRACE(std::to_string(nproc) + " processes, " + std::to_string(threads) + " threads");
    ScratchDirectory dir("particle_run");
    prepare(dir, merger_params());
    const auto r = run_orvane(ORVANE_PIC_PROBE_EXE, nproc, {"4000", "merger.nml"}, dir.path(), threads);
    ASSERT_EQ(r.status, 0) << r.output;
    int repeats = 0;
    const auto first = read_snapshot(dir.path(), 1, nproc, repeats);
    EXPECT_EQ(repeats, 0);
    ASSERT_EQ(first.size(), want.size());
    for (const auto& [id, rec] : first) {
      auto it = want.find(id);
      ASSERT_NE(it, want.end()) << id;
      for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(rec.p.x[d], it->second.x[d], 1e-12 * 100.0) << id;
        EXPECT_NEAR(rec.p.v[d], it->second.v[d], 1e-12 * std::fabs(it->second.v[d]) + 1e-15) << id;
      }
      EXPECT_NEAR(rec.p.m, it->second.m, 1e-12 * it->second.m);
      EXPECT_EQ(rec.family, 1);
      EXPECT_EQ(rec.tag, 0);
      EXPECT_EQ(rec.level, 5);
    }
    if (reference.empty()) {
      reference = first;
    } else {
      for (const auto& [id, rec] : first) EXPECT_TRUE(same_bits(rec, reference.at(id))) << id;
    }
    const std::string header = file_bytes(dir.path() / "output_00001/header_00001.txt");
    char line[64];
    std::snprintf(line, sizeof line, "           DM%15zu\n", want.size());
    EXPECT_NE(header.find(line), std::string::npos) << header;
    // Without gravity the particles stream on straight lines through the periodic box.
    const double t1 = snapshot_time(dir.path(), 1);
    for (int number = 2; number <= 4; ++number) {
      const auto later = read_snapshot(dir.path(), number, nproc, repeats);
      EXPECT_EQ(repeats, 0) << "snapshot " << number;
      EXPECT_EQ(later.size(), want.size()) << "snapshot " << number;
      const double t = snapshot_time(dir.path(), number) - t1;
      EXPECT_GT(t, 0.0);
      for (const auto& [id, rec] : later) {
        const Record& r0 = first.at(id);
        for (int d = 0; d < 3; ++d) {
          EXPECT_EQ(rec.p.v[d], r0.p.v[d]) << id;
          const double x = r0.p.x[d] + r0.p.v[d] * t;
          EXPECT_NEAR(rec.p.x[d], x - 100.0 * std::floor(x / 100.0), 1e-10 * 100.0) << id;
        }
        EXPECT_EQ(rec.p.m, r0.p.m);
      }
    }
  }
}

TEST_F(ParticleRun, RestartAfterTwoStepsWritesTheSameFiles) {
  for (const int nproc : {1, 4}) {
    SCOPED_TRACE(std::to_string(nproc) + " processes");
    ScratchDirectory straight("particle_restart_straight"), restarted("particle_restart_again");
    prepare(straight, merger_params());
    auto r = run_orvane(ORVANE_PIC_PROBE_EXE, nproc, {"4000", "merger.nml"}, straight.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    prepare(restarted, merger_params("nrestart=3\n"));
    fs::copy(straight.path() / "output_00003", restarted.path() / "output_00003", fs::copy_options::recursive);
    r = run_orvane(ORVANE_PIC_PROBE_EXE, nproc, {"4000", "merger.nml"}, restarted.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path a = straight.path() / "output_00005", b = restarted.path() / "output_00005";
    ASSERT_TRUE(fs::exists(a) && fs::exists(b));
    for (const std::string kind : {"part", "amr", "hydro"})
      for (int c = 1; c <= nproc; ++c) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_00005.out%05d", kind.c_str(), c);
        EXPECT_TRUE(file_bytes(a / name) == file_bytes(b / name)) << name;
      }
  }
}

// The particle file `bytes` with the level of its last particle (record 17) set to `level`.
std::string with_level(std::string bytes, std::int32_t level) {
  const auto records = records_of(bytes);
  put<std::int32_t>(bytes, records[16].payload() + records[16].size - 4, level);
  return bytes;
}

// Restarts from particle files that do not fit the run stop naming the file and what differs,
// before any snapshot is written.
TEST_F(ParticleRun, RestartFromFilesThatDoNotFitStops) {
  ScratchDirectory dir("particle_restart_refusals");
  prepare(dir, replaced(merger_params(), {{"nstepmax=4", "nstepmax=1"}}));
  auto r = run_orvane(ORVANE_PIC_PROBE_EXE, 1, {"4000", "merger.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  fs::remove_all(dir.path() / "output_00002");  // the end-of-run snapshot: the restart would write it again
  dir.write("merger.nml", replaced(merger_params("nrestart=1\n"), {{"nstepmax=4", "nstepmax=2"}}));
  const fs::path file = dir.path() / "output_00001/part_00001.out00001";
  const std::string good = file_bytes(file);
  int n = 0;
  std::memcpy(&n, good.data() + 2 * 12 + 4, 4);  // record 3
  struct Case {
    const char* what;
    std::string bytes, npartmax, message;
  };
  const Case cases[] = {
      {"more particles than slots", good, std::to_string(n - 1),
       " File part.tmp not compatible\n Found   =           1           3" + std::string(12 - std::to_string(n).size(), ' ') +
           std::to_string(n) + "\n Expected=           1           3" +
           std::string(12 - std::to_string(n - 1).size(), ' ') + std::to_string(n - 1)},
      {"cut short", good.substr(0, good.size() - 100), "4000",
       " Error reading file output_00001/part_00001.out00001, record 19: "},
      {"written with birth times", good + std::string("\x08\0\0\0\0\0\0\0\0\0\0\0\x08\0\0\0", 16), "4000",
       " Error reading file output_00001/part_00001.out00001: records follow record 19"},
      {"missing", "", "4000", "output_00001/part_00001.out00001"},
      // Levels that no mesh file level of the snapshot (1..7) holds.
      {"a particle level of 2000000000", with_level(good, 2000000000), "4000",
       " Error reading file output_00001/part_00001.out00001, record 17: particle level 2000000000 outside 1..7\n"},
      {"a particle level of 8", with_level(good, 8), "4000",
       " Error reading file output_00001/part_00001.out00001, record 17: particle level 8 outside 1..7\n"},
      {"a particle level of 0", with_level(good, 0), "4000", "record 17: particle level 0 outside 1..7\n"},
      {"a particle level of -3", with_level(good, -3), "4000", "record 17: particle level -3 outside 1..7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.bytes.empty()) {
      fs::remove(file);
    } else {
      std::ofstream(file, std::ios::binary) << c.bytes;
    }
    r = run_orvane(ORVANE_PIC_PROBE_EXE, 1, {c.npartmax, "merger.nml"}, dir.path(), 1);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "output_00002"));
  }
}

TEST_F(ParticleRun, BadInputStopsNamingIt) {
  struct Case {
    const char* what;
    std::string gal1;      // text of ic_part1 ("" = the generated galaxy)
    std::string npartmax;  // slots per process
    std::string message;
  };
  const Case cases[] = {
      {"not a number", "1 2 3 4 5 6 7\n1 2 x 4 5 6 7\n", "4000",
       " Error in galaxy file ics/ic_part1, record 2 (line 2): 'x' is not a finite number"},
      {"not finite", "1 2 3 4 5 nan 7\n", "4000",
       " Error in galaxy file ics/ic_part1, record 1 (line 1): 'nan' is not a finite number"},
      {"cut short", "1 2 3 4 5 6 7\n1 2 3\n", "4000",
       " Error in galaxy file ics/ic_part1, record 2 (line 2): the file ends inside the record (3 of 7 numbers)"},
      {"a short line", "1 2 3 4 5 6 7\n\n1 2 3 4 5 6\n1 2 3 4 5 6 7\n", "4000",
       " Error in galaxy file ics/ic_part1, record 2 (line 3): the line holds 6 numbers, not 7"},
      {"a long line", "1 2 3 4 5 6 7 8\n1 2 3 4 5 6 7\n", "4000",
       " Error in galaxy file ics/ic_part1, record 1 (line 1): the line holds more than 7 values"},
      {"too many particles", "", "100", " Maximum number of particles incorrect\n npartmax should be greater than 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("particle_bad_input");
    prepare(dir, merger_params());
    if (!c.gal1.empty()) dir.write("ics/ic_part1", c.gal1);
    const auto r = run_orvane(ORVANE_PIC_PROBE_EXE, 1, {c.npartmax, "merger.nml"}, dir.path(), 1);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "output_00001"));
  }
}

}  // namespace
}  // namespace orvane::test
