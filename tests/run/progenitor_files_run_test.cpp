// The progenitor files of a snapshot read back by the next snapshot and checked by a restart,
// through progenitor_probe, on files made here byte by byte: the intact files, and every way they
// can be missing, short or inconsistent, each stopping the run (status 2) with a line naming the
// file and leaving the snapshot directory as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

template <typename T>
void append(std::string& bytes, const std::vector<T>& values) {
  const std::size_t at = bytes.size();
  bytes.resize(at + values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(&bytes[at], values.data(), values.size() * sizeof(T));
}

// The files of snapshot 3: clump 5 with its tracers on two processes (two entries), clump 9 on
// one; two past-merged progenitors.
struct Files {
  std::vector<std::int32_t> counts = {2, 3, 7, 2};
  std::vector<std::int32_t> ids = {5, 9, 5}, ntracers = {2, 3, 2}, tracers = {-11, 12, -21, 22, 23, 13, 14};
  std::vector<double> mass = {1.5, 2.5, 1.5}, halo = {3.5, 4.5, 3.5};
  bool mock = true;
  std::map<std::string, std::string> bytes() const {
    std::string count;
    append(count, std::vector<std::int32_t>{16});
    append(count, counts);
    append(count, std::vector<std::int32_t>{16});
    std::string data;
    append(data, ids);
    append(data, ntracers);
    append(data, tracers);
    append(data, mass);
    if (mock) append(data, halo);
    std::string past;
    append(past, std::vector<std::int32_t>{40, 41});
    append(past, std::vector<std::int32_t>{1, 2});
    append(past, std::vector<std::int32_t>{99, 98});
    append(past, std::vector<double>{0.5, 0.25});
    if (mock) append(past, std::vector<double>{0.75, 0.125});
    return {{"progenitorcount.dat", count}, {"progenitor_data.dat", data}, {"past_merged_progenitors.dat", past}};
  }
};

std::map<std::string, std::string> directory_bytes(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = file_bytes(e.path());
  return out;
}

struct Case {
  const char* name;
  void (*change)(Files&, std::map<std::string, std::string>&);
  int status;          // of the read and of the check
  const char* line;    // expected in the output of both
  int nproc;
};

void intact(Files&, std::map<std::string, std::string>&) {}

const Case cases[] = {
    {"Intact", intact, 0, " read 2 progenitors, 7 tracers, 2 past-merged", 2},
    // The file names more clumps and more tracers than the count record's one clump of
    // nmost_bound = 4 tracers: the tables are sized from the file.
    {"MoreClumpsThanCounted",
     [](Files& f, std::map<std::string, std::string>& b) {
       f.counts[0] = 1;
       b["progenitorcount.dat"] = f.bytes()["progenitorcount.dat"];
     },
     0, " read 2 progenitors, 7 tracers, 2 past-merged", 1},
    {"NoCountFile", [](Files&, std::map<std::string, std::string>& b) { b.erase("progenitorcount.dat"); }, 2,
     " ID 1 didn't find file output_00003/progenitorcount.dat", 2},
    {"NoDataFile", [](Files&, std::map<std::string, std::string>& b) { b.erase("progenitor_data.dat"); }, 2,
     " ID [12] didn't find file output_00003/progenitor_data.dat", 2},
    {"NoPastFile", [](Files&, std::map<std::string, std::string>& b) { b.erase("past_merged_progenitors.dat"); }, 2,
     "didn't find file output_00003/past_merged_progenitors.dat", 1},
    {"ShortCountRecord",
     [](Files&, std::map<std::string, std::string>& b) { b["progenitorcount.dat"].resize(20); }, 2,
     "Error: output_00003/progenitorcount.dat holds 20 bytes, not one record of four int32", 1},
    {"ShortDataFile", [](Files&, std::map<std::string, std::string>& b) { b["progenitor_data.dat"].resize(90); }, 2,
     "Error: output_00003/progenitor_data.dat holds 90 bytes, but output_00003/progenitorcount.dat asks for 100",
     1},
    {"StaleTail", [](Files&, std::map<std::string, std::string>& b) { b["progenitor_data.dat"] += "tail"; }, 2,
     "Error: output_00003/progenitor_data.dat holds 104 bytes", 1},
    {"ShortPastFile",
     [](Files&, std::map<std::string, std::string>& b) { b["past_merged_progenitors.dat"].resize(50); }, 2,
     "Error: output_00003/past_merged_progenitors.dat holds 50 bytes, but output_00003/progenitorcount.dat asks "
     "for 56",
     1},
    {"NegativeCount",
     [](Files& f, std::map<std::string, std::string>& b) {
       f.counts[3] = -1;
       b["progenitorcount.dat"] = f.bytes()["progenitorcount.dat"];
     },
     2, "Error: output_00003/progenitorcount.dat holds a negative count: 2 3 7 -1", 1},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProgenitorFiles : public testing::TestWithParam<Case> {};

TEST_P(ProgenitorFiles, ReadAndCheck) {
  const Case& c = GetParam();
  ScratchDirectory dir(std::string("progenitor_files_") + c.name);
  Files files;
  std::map<std::string, std::string> bytes = files.bytes();
  c.change(files, bytes);
  fs::create_directory(dir.path() / "output_00003");
  for (const auto& [name, b] : bytes) std::ofstream(dir.path() / "output_00003" / name, std::ios::binary) << b;
  const auto before = directory_bytes(dir.path() / "output_00003");
  const ProgramResult read = run_orvane(ORVANE_PROGENITOR_PROBE_EXE, c.nproc, {"read", "4", "1"}, dir.path());
  EXPECT_EQ(read.status, c.status) << read.output;
  EXPECT_TRUE(testing::internal::RE::PartialMatch(read.output, c.line)) << read.output;
  // A restart from snapshot 3 meets the same fault before it runs.
  const ProgramResult check = run_orvane(ORVANE_PROGENITOR_PROBE_EXE, 1, {"check", "3", "1"}, dir.path());
  EXPECT_EQ(check.status, c.status) << check.output;
  if (c.status == 0) {
    EXPECT_NE(check.output.find(" files ok"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("Error"), std::string::npos) << check.output;
    // One slot per clump id, in the order of first occurrence, the union of the tracers.
    EXPECT_NE(read.output.find(" progenitor 1 clump 5 mass 1.5 galaxy 11\n"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find(" progenitor 2 clump 9 mass 2.5 galaxy 21\n"), std::string::npos) << read.output;
  } else {
    EXPECT_TRUE(testing::internal::RE::PartialMatch(check.output, c.line)) << check.output;
  }
  EXPECT_EQ(directory_bytes(dir.path() / "output_00003"), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgenitorFiles, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Files without the galaxy-halo-mass blocks read by a run that expects them: the lengths disagree.
TEST(ProgenitorFilesMock, BlocksThatTheReaderDoesNotExpectStopIt) {
  ScratchDirectory dir("progenitor_files_mock");
  Files files;
  files.mock = false;
  fs::create_directory(dir.path() / "output_00003");
  for (const auto& [name, b] : files.bytes()) std::ofstream(dir.path() / "output_00003" / name, std::ios::binary) << b;
  const ProgramResult plain = run_orvane(ORVANE_PROGENITOR_PROBE_EXE, 1, {"read", "4", "0"}, dir.path());
  EXPECT_EQ(plain.status, 0) << plain.output;
  const ProgramResult mock = run_orvane(ORVANE_PROGENITOR_PROBE_EXE, 1, {"read", "4", "1"}, dir.path());
  EXPECT_EQ(mock.status, 2) << mock.output;
  EXPECT_NE(mock.output.find("progenitor_data.dat holds 76 bytes, but output_00003/progenitorcount.dat asks for 100"),
            std::string::npos)
      << mock.output;
}

// The writer: files left longer by an earlier run are cut to what is written; a snapshot
// directory that cannot hold the files stops the run naming the file.
TEST(ProgenitorFilesWrite, StaleFilesAreCutAndFailuresStop) {
  ScratchDirectory dir("progenitor_files_write");
  fs::create_directory(dir.path() / "output_00005");
  for (const char* name : {"progenitor_data.dat", "past_merged_progenitors.dat", "progenitorcount.dat"})
    std::ofstream(dir.path() / "output_00005" / name, std::ios::binary) << std::string(1000, 'x');
  const ProgramResult written = run_orvane(ORVANE_PROGENITOR_PROBE_EXE, 2, {"write", "5", "1"}, dir.path());
  EXPECT_EQ(written.status, 0) << written.output;
  EXPECT_EQ(fs::file_size(dir.path() / "output_00005" / "progenitor_data.dat"), 0u);
  EXPECT_EQ(fs::file_size(dir.path() / "output_00005" / "past_merged_progenitors.dat"), 0u);
  std::string zero_counts;
  append(zero_counts, std::vector<std::int32_t>{16, 0, 0, 0, 0, 16});
  EXPECT_EQ(file_bytes(dir.path() / "output_00005" / "progenitorcount.dat"), zero_counts);

  const ProgramResult missing = run_orvane(ORVANE_PROGENITOR_PROBE_EXE, 2, {"write", "6", "1"}, dir.path());
  EXPECT_EQ(missing.status, 2) << missing.output;
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      missing.output, "Error: cannot create output_00006/progenitor_data.dat \\(process [12]\\)"))
      << missing.output;
}

}  // namespace
}  // namespace orvane::test
