// Damaged copies of a two-process Sedov snapshot: files cut short at several points, emptied or
// missing, byte counts of records changed, counts and grid indices changed, values that are not
// finite numbers; and copies of a two- and four-process snapshot where one process's mesh file
// holds another time, step count, box size or domain bound than the others, or the snapshot was
// not written to its end. Each restart either stops with exit status 2 and a message naming the
// damaged file, without writing anything or changing the earlier snapshot, or (where the damage
// hits a record the restart does not use) continues exactly as the restart from the undamaged
// snapshot. None crashes, hangs or runs on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/record_layout.hpp"
#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The Sedov example on an 8^3 base mesh refined to level 4, a snapshot every coarse step.
std::string sedov(int nstepmax) {
  std::string text = bytes_of(fs::path(ORVANE_SOURCE_DIR) / "namelist" / "sedov3d.nml");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"levelmin=5", "levelmin=3"},
                                 {"levelmax=7", "levelmax=4"},
                                 {"ngridmax=60000", "ngridmax=2000"},
                                 {"foutput=1000", "foutput=1"},
                                 {"&RUN_PARAMS", "&RUN_PARAMS\nnstepmax=" + std::to_string(nstepmax)}}) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The restart from a snapshot (2 unless given), bounded in time so that a hang fails the test.
ProgramResult restart(const fs::path& dir, int nproc, const char* snapshot = "2") {
  return run_program({"timeout", "-k", "5", "120", ORVANE_MPIEXEC, "-n", std::to_string(nproc),
                      ORVANE_THREADED_EXE, "restart.nml", snapshot},
                     dir, {"OMP_NUM_THREADS=1", "OMP_WAIT_POLICY=passive"});
}

// Every file of a snapshot directory with its bytes.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename()] = bytes_of(e.path());
  return files;
}

// The mesh and fluid files of every snapshot the restart wrote.
std::map<std::string, std::string> written(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const char* snapshot : {"output_00003", "output_00004"}) {
    if (!fs::exists(dir / snapshot)) continue;
    for (const auto& e : fs::directory_iterator(dir / snapshot)) {
      const std::string name = e.path().filename();
      if ((name.rfind("amr_", 0) == 0 || name.rfind("hydro_", 0) == 0) && name.find(".out") != std::string::npos)
        files[std::string(snapshot) + "/" + name] = bytes_of(e.path());
    }
  }
  return files;
}

// Every file of a snapshot directory.
std::map<std::string, std::string> snapshot_files(const fs::path& snapshot) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(snapshot)) files[e.path().filename()] = bytes_of(e.path());
  return files;
}

using Damage = std::function<void(std::string& bytes, const std::vector<RecordPlace>& records)>;

struct Case {
  std::string what;
  std::string file;  // the damaged file of snapshot 2
  Damage damage;     // empty: the file is removed
  bool refused;      // false: the damage hits a record the restart does not use
  int nproc = 2;     // the processes that wrote the snapshot and restart from it
  std::string message = "";  // a part of the output, besides the name of the file
};

Damage cut_to(std::function<std::size_t(const std::string&, const std::vector<RecordPlace>&)> size) {
  return [size](std::string& b, const std::vector<RecordPlace>& r) { b.resize(size(b, r)); };
}
// Adds `by` to the leading (or trailing) byte count of record n.
Damage marker(std::size_t n, bool leading, std::uint32_t by) {
  return [=](std::string& b, const std::vector<RecordPlace>& r) {
    const std::size_t at = leading ? r[n - 1].marker : r[n - 1].trailer();
    put<std::uint32_t>(b, at, get<std::uint32_t>(b, at) + by);
  };
}
// Sets value k (1-based) of record n.
template <typename T>
Damage value(std::size_t n, std::size_t k, T v) {
  return [=](std::string& b, const std::vector<RecordPlace>& r) {
    put<T>(b, r[n - 1].payload() + (k - 1) * sizeof(T), v);
  };
}
template <typename T>
Damage add_to_value(std::size_t n, std::size_t k, T by) {
  return [=](std::string& b, const std::vector<RecordPlace>& r) {
    const std::size_t at = r[n - 1].payload() + (k - 1) * sizeof(T);
    put<T>(b, at, get<T>(b, at) + by);
  };
}

// Mesh file records (two processes, four levels, no boundary regions, Hilbert ordering): 1..29
// the header (7 ngrid_in_use, 10 the file's tout, 12 t, 20 list heads, 22 list counts, 23 level
// statistics), then per list of grids 37 records: slots, next, prev, 3 x xg, father, 6 x nbor,
// 8 x son, 8 x cpu_map, 8 x flag1. Fluid file records: 1..6 the header (1 ncpu, 2 nvar, 3 ndim,
// 4 levels, 5 boundary regions, 6 gamma), then per list the level, the count and 8 x 5 records of values.
constexpr std::size_t amr_header = 29, hydro_header = 6;

// A snapshot file of process p.
std::string file_of(const char* kind, int p) {
  return std::string(kind) + "_00002.out0000" + std::to_string(p);
}

std::vector<Case> cases() {
  const std::string amr = "amr_00002.out00002", hydro = "hydro_00002.out00002";
  const std::string incomplete = " Error: snapshot 2 is incomplete, it was not written to its end (";
  const std::string complete_one = "); the newest complete snapshot is 1: restart from that one";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Case> c;
  for (const std::string& f : {amr, hydro}) {
    const std::size_t header = f == amr ? amr_header : hydro_header;
    // A file cut short or missing is also what a run killed while writing the snapshot leaves:
    // the restart says that the snapshot is incomplete and names the complete one before it.
    const std::string cut = incomplete + "output_00002/" + f + " ends inside a record" + complete_one;
    c.push_back({"cut inside the first byte count", f, cut_to([](auto&, auto&) { return 2; }), true, 2, cut});
    // (Cut between two records the file looks whole; the timer file says the snapshot was written.)
    c.push_back({"cut after the header", f, cut_to([=](auto&, auto& r) { return r[header].marker; }), true});
    c.push_back({"cut in the middle", f, cut_to([](auto& b, auto&) { return b.size() / 2; }), true, 2, cut});
    c.push_back({"cut before the last byte count", f, cut_to([](auto& b, auto&) { return b.size() - 4; }), true, 2, cut});
    c.push_back({"one byte short", f, cut_to([](auto& b, auto&) { return b.size() - 1; }), true, 2, cut});
    c.push_back({"empty", f, cut_to([](auto&, auto&) { return 0; }), true, 2, cut});
    c.push_back({"missing", f, nullptr, true, 2, incomplete + "output_00002/" + f + " is missing" + complete_one});
    // The leading byte count of every header record; both byte counts of the first record, the
    // last of the header, the first of the grid lists, one in the middle and the last.
    for (std::size_t n = 1; n <= header; ++n)
      c.push_back({"leading byte count of record " + std::to_string(n), f, marker(n, true, 8), true});
    for (const std::string where : {"first", "header end", "grids", "middle", "last"})
      c.push_back({"trailing byte count, " + where, f,
                   [=](std::string& b, const std::vector<RecordPlace>& r) {
                     const std::size_t n = where == "first"        ? 1
                                           : where == "header end" ? header
                                           : where == "grids"      ? header + 1
                                           : where == "middle"     ? r.size() / 2
                                                                   : r.size();
                     marker(n, false, 1)(b, r);
                   },
                   true});
    for (const std::string where : {"grids", "middle", "last"})
      c.push_back({"leading byte count, " + where + ", by 2^24", f,
                   [=](std::string& b, const std::vector<RecordPlace>& r) {
                     const std::size_t n = where == "grids" ? header + 1 : where == "middle" ? r.size() / 2 : r.size();
                     marker(n, true, 1u << 24)(b, r);
                   },
                   true});
  }
  const std::size_t g = amr_header + 1;  // first record of the first list of grids
  // Counts and indices.
  c.push_back({"ngrid_in_use plus one", amr, add_to_value<std::int32_t>(7, 1, 1), true});
  c.push_back({"a list head beyond the grids", amr, add_to_value<std::int32_t>(20, 1, 5000), true});
  c.push_back({"a list count plus one", amr,
               [](std::string& b, const std::vector<RecordPlace>& r) {
                 for (std::size_t k = 1; k <= 8; ++k)
                   if (get<std::int32_t>(b, r[21].payload() + 4 * (k - 1)) > 0) {
                     add_to_value<std::int32_t>(22, k, 1)(b, r);
                     return;
                   }
               },
               true});
  c.push_back({"grid slot 0", amr, value<std::int32_t>(g, 1, 0), true});
  c.push_back({"a parent cell beyond the cells", amr, value<std::int32_t>(g + 6, 1, 1 << 30), true});
  c.push_back({"a negative neighbour cell", amr, value<std::int32_t>(g + 7, 1, -3), true});
  c.push_back({"a child grid beyond the grids", amr, value<std::int32_t>(g + 13, 1, 5000), true});
  c.push_back({"owner process 3", amr, value<std::int32_t>(g + 21, 1, 3), true});
  c.push_back({"process count 3", amr, value<std::int32_t>(1, 1, 3), true});
  c.push_back({"fluid variables 6", hydro, value<std::int32_t>(2, 1, 6), true});
  c.push_back({"fluid levels 99", hydro, value<std::int32_t>(4, 1, 99), true});
  // Header counts that must be the mesh file's: another one would leave levels unread or put
  // the lists into the wrong grids.
  c.push_back({"fluid levels 2 of the mesh's 4", hydro, value<std::int32_t>(4, 1, 2), true, 2,
               " Error reading file output_00002/hydro_00002.out00002, record 4: levels 2, the mesh file's is 4\n"});
  c.push_back({"fluid process count 7", hydro, value<std::int32_t>(1, 1, 7), true, 2,
               "record 1: process count 7, the mesh file's is 2\n"});
  c.push_back({"fluid dimensions 2", hydro, value<std::int32_t>(3, 1, 2), true, 2,
               "record 3: dimensions 2, the mesh file's is 3\n"});
  c.push_back({"fluid boundary regions 1", hydro, value<std::int32_t>(5, 1, 1), true, 2,
               "record 5: boundary regions 1, the mesh file's is 0\n"});
  c.push_back({"level number of the first list", hydro, value<std::int32_t>(7, 1, 2), true});
  c.push_back({"grid count of the first list plus one", hydro, add_to_value<std::int32_t>(8, 1, 1), true});
  // Values that are not finite numbers.
  c.push_back({"NaN time", amr, value<double>(12, 1, nan), true});
  c.push_back({"NaN grid position", amr, value<double>(g + 3, 1, nan), true});
  c.push_back({"NaN gamma", hydro, value<double>(6, 1, nan), true});
  c.push_back({"NaN in a fluid record", hydro,
               [=](std::string& b, const std::vector<RecordPlace>& r) {
                 for (std::size_t n = hydro_header + 1; n <= r.size(); ++n)
                   if (r[n - 1].size > 4) return value<double>(n, 1, nan)(b, r);
               },
               true});
  c.push_back({"infinity in the last fluid record", hydro,
               [=](std::string& b, const std::vector<RecordPlace>& r) { value<double>(r.size(), 1, -inf)(b, r); },
               true});
  // The files of process 1.
  c.push_back({"process 1: cut in the middle", "amr_00002.out00001", cut_to([](auto& b, auto&) { return b.size() / 2; }), true});
  c.push_back({"process 1: NaN in the last fluid record", "hydro_00002.out00001",
               [=](std::string& b, const std::vector<RecordPlace>& r) { value<double>(r.size(), 1, nan)(b, r); },
               true});
  c.push_back({"process 1: fluid levels 3 of the mesh's 4", "hydro_00002.out00001", value<std::int32_t>(4, 1, 3),
               true, 2, " Error reading file output_00002/hydro_00002.out00001, record 4: levels 3, the mesh file's is 4\n"});
  // One process's mesh file holds another value than those of the others, on two and four
  // processes, each process's file in turn: another step count (which sent the processes
  // different ways and hung the job) or a box size that is not positive.
  for (int nproc : {2, 4})
    for (int p = 1; p <= nproc; ++p) {
      c.push_back({"nstep_coarse plus 2", file_of("amr", p), add_to_value<std::int32_t>(15, 2, 2), true,
                   nproc, " Error: the files of the processes disagree in record 15 (nstep_coarse): "});
      c.push_back({"boxlen -1", file_of("amr", p), value<double>(8, 1, -1.0), true, nproc,
                   ", record 8: boxlen -1 is not positive"});
    }
  c.push_back({"nstep_coarse -3", file_of("amr", 1), value<std::int32_t>(15, 2, -3), true, 2,
               " Error: the files of the processes disagree in record 15 (nstep_coarse): -3 in output_00002/amr_00002.out00001, "});
  c.push_back({"boxlen 2 in the file of process 1", file_of("amr", 1), value<double>(8, 1, 2.0), true, 2,
               " Error: the files of the processes disagree in record 8 (boxlen): 2 in "
               "output_00002/amr_00002.out00001, 1 in output_00002/amr_00002.out00002"});
  c.push_back({"another time", file_of("amr", 3), value<double>(12, 1, 0.25), true, 4,
               "disagree in record 12 (t): "});
  c.push_back({"another domain bound", file_of("amr", 4), add_to_value<double>(26, 2, 1.0), true, 4,
               "disagree in record 26 (bound_key, value 2 of 5): "});
  // The timer file is written last, once every process has closed its files: without it, or
  // cut short, the snapshot was not written to its end.
  c.push_back({"the timer file missing", "timer_00002.txt", nullptr, true, 2,
               incomplete + "output_00002/timer_00002.txt is missing" + complete_one});
  c.push_back({"the timer file cut short", "timer_00002.txt",
               cut_to([](auto& b, auto&) { return b.size() - 1; }), true, 4,
               incomplete + "output_00002/timer_00002.txt is cut short" + complete_one});
  // Records the restart does not use: the schedule of the writing run and the mesh statistics,
  // which the first step computes again.
  c.push_back({"the file's tout", amr, value<double>(10, 1, 0.125), false});
  c.push_back({"the mesh statistics", amr, add_to_value<std::int32_t>(23, 1, 3), false});
  return c;
}

TEST(DamagedSnapshot, EachCopyIsRefusedNamingTheFileOrRestartsAsTheUndamagedOne) {
  // The runs on two and four processes that write the snapshots 1 to 3.
  ScratchDirectory base("damaged_snapshot"), base4("damaged_snapshot_4");
  for (const ScratchDirectory* b : {&base, &base4}) {
    b->write("sedov.nml", sedov(2));
    const auto w = run_orvane(ORVANE_THREADED_EXE, b == &base ? 2 : 4, {"sedov.nml"}, b->path());
    ASSERT_EQ(w.status, 0) << w.output;
    ASSERT_TRUE(fs::exists(b->path() / "output_00003" / "info_00003.txt"));
  }
  const fs::path snapshot = base.path() / "output_00002";

  // The layout the cases rely on.
  const auto amr_records = records_of(bytes_of(snapshot / "amr_00002.out00002"));
  ASSERT_GT(amr_records.size(), amr_header + 37);
  EXPECT_EQ(amr_records[6].size, 4u);
  EXPECT_EQ(amr_records[9].size, 24u);        // tout of 3 entries
  EXPECT_EQ(amr_records[22].size, 4u * 40u);  // level statistics of 4 levels
  EXPECT_EQ(amr_records[amr_header + 3].size, amr_records[amr_header].size * 2u);  // reals of a list
  const auto hydro_records = records_of(bytes_of(snapshot / "hydro_00002.out00002"));
  ASSERT_GT(hydro_records.size(), hydro_header + 2);
  EXPECT_EQ(hydro_records[5].size, 8u);

  // The restart from the undamaged snapshot.
  ScratchDirectory reference("damaged_snapshot_reference");
  fs::copy(snapshot, reference.path() / "output_00002");
  reference.write("restart.nml", sedov(3));
  const auto ref = restart(reference.path(), 2);
  ASSERT_EQ(ref.status, 0) << ref.output;
  const auto expected = written(reference.path());
  ASSERT_EQ(expected.size(), 8u);

  for (const Case& c : cases()) {
    SCOPED_TRACE(c.file + ": " + c.what);
    ScratchDirectory dir("damaged_snapshot_case");
    const fs::path& from = c.nproc == 2 ? base.path() : base4.path();
    for (const char* s : {"output_00001", "output_00002"}) fs::copy(from / s, dir.path() / s);
    const auto earlier = files_of(dir.path() / "output_00001");
    dir.write("restart.nml", sedov(3));
    const fs::path file = dir.path() / "output_00002" / c.file;
    if (c.damage) {
      std::string bytes = bytes_of(file);
      c.damage(bytes, records_of(bytes));
      ASSERT_NE(bytes, bytes_of(file));
      write_bytes(file, bytes);
    } else {
      fs::remove(file);
    }
    const auto before = snapshot_files(dir.path() / "output_00002");
    const auto r = restart(dir.path(), c.nproc);
    if (c.refused) {
      EXPECT_TRUE(snapshot_files(dir.path() / "output_00002") == before);
      EXPECT_EQ(r.status, 2) << r.output;
      EXPECT_NE(r.output.find("output_00002/" + c.file), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(c.message), std::string::npos) << c.message << "\n" << r.output;
      EXPECT_TRUE(written(dir.path()).empty());
      EXPECT_TRUE(files_of(dir.path() / "output_00001") == earlier);
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(written(dir.path()) == expected);
    }
  }

  // A run killed while it wrote snapshot 3 leaves it with a file cut short and without its timer
  // file: the restart from 3 is refused naming snapshot 2, and the restart from 2 writes what the
  // restart from the undamaged snapshot wrote.
  ScratchDirectory dir("damaged_snapshot_partial");
  for (const char* s : {"output_00001", "output_00002", "output_00003"}) fs::copy(base.path() / s, dir.path() / s);
  dir.write("restart.nml", sedov(3));
  const fs::path cut = dir.path() / "output_00003" / "hydro_00003.out00002";
  write_bytes(cut, bytes_of(cut).substr(0, fs::file_size(cut) / 2));
  fs::remove(dir.path() / "output_00003" / "timer_00003.txt");
  const auto refused = restart(dir.path(), 2, "3");
  EXPECT_EQ(refused.status, 2) << refused.output;
  for (const std::string line :
       {" Error reading file output_00003/hydro_00003.out00002, record ",
        " Error: snapshot 3 is incomplete, it was not written to its end "
        "(output_00003/hydro_00003.out00002 ends inside a record); the newest complete snapshot "
        "is 2: restart from that one"})
    EXPECT_NE(refused.output.find(line), std::string::npos) << line << "\n" << refused.output;
  const auto again = restart(dir.path(), 2);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(written(dir.path()) == expected);
}

}  // namespace
}  // namespace orvane::test
