// processes: 1 2
// The gravity files of a snapshot on a refined periodic mesh: the record layout of every
// process's file, the restart reading back the potential and the acceleration of every grid
// held bit for bit (also from a file with the older header), and the safe-mode file: its text,
// the countdown shifted by a changed reset count, and missing, truncated or unreadable files.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "common/mesh_fixture.hpp"
#include "common/shared_directory.hpp"
#include "common/record_layout.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "poisson/gravity_files.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

class GravityFiles : public ::testing::Test {
 protected:
  // Process 1's directory, with the snapshot directory the files go to, is everyone's.
  static void SetUpTestSuite() {
    workdir_ = std::make_unique<SharedWorkingDirectory>("gravity_files");
    if (myid == 1) fs::create_directories("output_00001");
    MPI_Barrier(MPI_COMM_WORLD);
  }
  static void TearDownTestSuite() { workdir_.reset(); }
  void SetUp() override {
    set_mesh_params(3, 5, 3000);
    nrestart = 0;
    build_mesh(sphere_rule(0.3, 0.6, 0.45, 0.1));
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    poisson = true;
    poisson_params_defaults();
    init_poisson();
  }
  void TearDown() override {
    release_poisson();
    deallocate_amr();
    poisson = false;
    nrestart = 0;
    poisson_params_defaults();
  }
  // Distinct values in every cell of every grid held here; the i-th value in held order.
  static double value(std::int64_t i, int d) { return 1e-3 * i + 0.25 * d - 7.0 * myid; }
  static void for_held_cells(const std::function<void(std::int32_t)>& visit) {
    for (int l = 1; l <= nlevelmax; ++l) for_level_cells(l, false, visit);
  }
  static void fill_state() {
    std::int64_t i = 0;
    for_held_cells([&](std::int32_t c) {
      phi(c) = value(++i, 0);
      for (int d = 1; d <= 3; ++d) force(c, d) = value(i, d);
    });
  }
  static long wrong_state() {
    std::int64_t i = 0;
    long wrong = 0;
    for_held_cells([&](std::int32_t c) {
      wrong += phi(c) != value(++i, 0);
      for (int d = 1; d <= 3; ++d) wrong += force(c, d) != value(i, d);
    });
    return wrong;
  }
  static void clear_state() {
    for_held_cells([](std::int32_t c) {
      phi(c) = 0.0;
      for (int d = 1; d <= 3; ++d) force(c, d) = 0.0;
    });
  }
  static std::string my_file() { return "output_00001/grav_00001.out" + title_of(myid); }
  static std::string title_of(int n) {
    char t[8];
    std::snprintf(t, sizeof(t), "%05d", n);
    return t;
  }
  // Restart from snapshot 1 with the standard output of process 1 captured.
  static std::string restart() {
    clear_state();
    nrestart = 1;
    if (myid == 1) testing::internal::CaptureStdout();
    restart_poisson();
    return myid == 1 ? testing::internal::GetCapturedStdout() : "";
  }
  static inline std::unique_ptr<SharedWorkingDirectory> workdir_;
};

TEST_F(GravityFiles, LayoutOfEveryProcessFile) {
  fill_state();
  backup_poisson("output_00001/grav_00001.out");
  const std::vector<RecordPlace> rec = records_of(bytes_of(my_file()));
  const std::string bytes = bytes_of(my_file());
  ASSERT_GE(rec.size(), 4u);
  EXPECT_EQ(get<std::int32_t>(bytes, rec[0].payload()), ncpu);
  EXPECT_EQ(get<std::int32_t>(bytes, rec[1].payload()), 4);
  EXPECT_EQ(get<std::int32_t>(bytes, rec[2].payload()), nlevelmax);
  EXPECT_EQ(get<std::int32_t>(bytes, rec[3].payload()), nboundary);
  // Per level and list: the level, the count and 32 records of that many values.
  std::size_t r = 4;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int k = 1; k <= ncpu + nboundary; ++k) {
      ASSERT_LT(r + 1, rec.size());
      EXPECT_EQ(get<std::int32_t>(bytes, rec[r].payload()), l);
      const std::int32_t n = get<std::int32_t>(bytes, rec[r + 1].payload());
      EXPECT_EQ(n, level_count(k, l));
      r += 2;
      if (n == 0) continue;
      for (int j = 0; j < 32; ++j) EXPECT_EQ(rec[r + j].size, 8u * n);
      r += 32;
    }
  EXPECT_EQ(r, rec.size());
}

TEST_F(GravityFiles, RestartReadsEveryHeldGridBack) {
  fill_state();
  backup_poisson("output_00001/grav_00001.out");
  std::string printed = restart();
  EXPECT_EQ(wrong_state(), 0);
  if (myid == 1) {
    EXPECT_EQ(printed.find("Assuming pre commit"), std::string::npos);
    // Without a safe-mode file every level restarts off.
    EXPECT_NE(printed.find(" No safe_mode file found in the restart output.\n"
                           " All levels restart with safe_mode=.false.\n"),
              std::string::npos)
        << printed;
  }
  // The older header says 3 and has the same layout.
  std::string bytes = bytes_of(my_file());
  put<std::int32_t>(bytes, records_of(bytes)[1].payload(), 3);
  write_bytes(my_file(), bytes);
  printed = restart();
  EXPECT_EQ(wrong_state(), 0);
  if (myid == 1) {
    EXPECT_NE(printed.find(" Assuming pre commit a7f19d2 output format\n"), std::string::npos);
  }
}

// The safe-mode file as backup_safe_mode writes it, with levels 2 and 4 on.
std::string safe_mode_text(int reset) {
  std::string text = "# Multigrid safe mode state\nlevelmax    5\nmg_safe_mode_reset " +
                     std::string(reset < 10 ? 7 : 6, ' ') + std::to_string(reset) +
                     "\n# level  safe_mode  solves_left\n";
  const char* rows[] = {"    1        F           0\n", "    2        T           9\n",
                        "    3        F           0\n", "    4        T           4\n",
                        "    5        F           0\n"};
  for (const char* row : rows) text += row;
  return text;
}

struct SafeModeCase {
  const char* name;
  std::string file;  // "" : no file
  int reset;         // mg_safe_mode_reset of the restarted run
  std::vector<int> on, left;
  const char* printed;
};

TEST_F(GravityFiles, SafeModeFileAndItsRestart) {
  // The text, byte for byte.
  safe_mode(2) = 1;
  solves_left(2) = 9;
  safe_mode(4) = 1;
  solves_left(4) = 4;
  const std::string name = "output_00001/safe_mode_00001.txt";
  if (myid == 1) {
    backup_safe_mode(name);
    EXPECT_EQ(bytes_of(name), safe_mode_text(10));
  }
  backup_poisson("output_00001/grav_00001.out");

  const std::string full = safe_mode_text(10);
  const std::string header = full.substr(0, full.find("    1 "));
  const SafeModeCase cases[] = {
      {"same reset", full, 10, {0, 1, 0, 1, 0}, {0, 9, 0, 4, 0}, ""},
      {"reset raised 10 -> 12", full, 12, {0, 1, 0, 1, 0}, {0, 11, 0, 6, 0}, ""},
      {"reset lowered 10 -> 5", full, 5, {0, 1, 0, 0, 0}, {0, 4, 0, 0, 0}, ""},
      {"reset 0 keeps the file's state", full, 0, {0, 1, 0, 1, 0}, {0, 9, 0, 4, 0}, ""},
      {"no file", "", 10, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, " No safe_mode file found in the restart output.\n"},
      {"truncated after level 2", header + "    1        F           0\n    2        T           9\n    3 ", 10,
       {0, 1, 0, 0, 0}, {0, 9, 0, 0, 0}, " Truncated safe mode file, ignoring levels from 3\n"},
      {"malformed level line", header + "    1        X           0\n", 10, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       " Truncated safe mode file, ignoring levels from 1\n"},
      {"unreadable header", "# Multigrid safe mode state\nlevelmax  abc\n", 10, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       " Safe mode file output_00001/safe_mode_00001.txt has an unreadable header: it counts as missing.\n"},
  };
  for (const SafeModeCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    if (myid == 1) {
      fs::remove(name);
      if (!sc.file.empty()) std::ofstream(name) << sc.file;
    }
    MPI_Barrier(MPI_COMM_WORLD);
    mg_safe_mode_reset = sc.reset;
    // Every process starts from another state: the restart makes them all alike.
    for (int l = 1; l <= nlevelmax; ++l) {
      safe_mode(l) = myid % 2;
      solves_left(l) = 100 + myid;
    }
    const std::string printed = restart();
    for (int l = 1; l <= nlevelmax; ++l) {
      EXPECT_EQ(safe_mode(l), sc.on[l - 1]) << "level " << l;
      EXPECT_EQ(solves_left(l), sc.left[l - 1]) << "level " << l;
    }
    if (myid == 1 && *sc.printed) {
      EXPECT_NE(printed.find(sc.printed), std::string::npos) << printed;
    }
  }
}

}  // namespace
}  // namespace orvane::test
