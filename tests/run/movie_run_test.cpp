// Movies of a small blast wave in whole runs: two projections (along z, and along x with a
// turning camera) of 'dens', 'temp' and 'dm' on 1, 2 and 4 processes agree to single-precision
// rounding; 1 and 4 threads write the same bytes; a restarted run continues the frame numbers
// and the camera motion; a movie directory or map file that cannot be made stops the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

const std::string blast =
    "&RUN_PARAMS hydro=.true. nremap=2 nsubcycle=2*2 /\n"
    "&AMR_PARAMS levelmin=3 levelmax=4 ngridmax=2000 boxlen=1.0 /\n"
    "&INIT_PARAMS nregion=2 region_type(1)='square' length_x(1)=10 length_y(1)=10 "
    "length_z(1)=10 exp_region(1)=10 d_region(1)=1 p_region(1)=1e-5 x_center(1)=0.5 "
    "y_center(1)=0.5 z_center(1)=0.5 region_type(2)='point' x_center(2)=0.5 y_center(2)=0.5 "
    "z_center(2)=0.5 d_region(2)=0 p_region(2)=0.4 /\n"
    "&REFINE_PARAMS err_grad_d=0.1 err_grad_p=0.1 /\n"
    "&HYDRO_PARAMS gamma=1.4 courant_factor=0.8 riemann='hllc' /\n"
    "&MOVIE_PARAMS movie=.true. imovout=6 tstartmov=0 tendmov=0.03 proj_axis='zx' "
    "nw_frame=16 nh_frame=12 movie_vars_txt='dens','temp','dm' deltax_frame=1.0,0,0.8 "
    "deltaz_frame=1.0,0,1.0 dtheta_camera=0,60 /\n";
const std::string straight = "&OUTPUT_PARAMS foutput=1000 tout=0.04 /\n";
const std::string stopped = "&OUTPUT_PARAMS foutput=1000 tout=0.015,0.04 /\n";

// Every file below `dir` with its bytes.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = file_bytes(e.path());
  return files;
}

// The map files of a run directory (movie<p>/<name>_NNNNN.map).
std::map<std::string, std::string> maps_of(const fs::path& dir) {
  std::map<std::string, std::string> maps;
  for (const auto& [name, bytes] : files_of(dir))
    if (name.rfind("movie", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".map")
      maps[name] = bytes;
  return maps;
}

ProgramResult run_blast(const ScratchDirectory& dir, int nproc, int nthreads,
                        const std::string& output = straight,
                        const std::vector<std::string>& extra = {}) {
  dir.write("blast.nml", blast + output);
  std::vector<std::string> args = {"blast.nml"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_orvane(ORVANE_THREADED_EXE, nproc, args, dir.path(), nthreads);
}

TEST(MovieRun, FramesOnOneTwoAndFourProcessesAndThreads) {
  ScratchDirectory one("movie_np1");
  const auto r = run_blast(one, 1, 1);
  ASSERT_EQ(r.status, 0) << r.output;
  const auto reference = maps_of(one.path());
  // Frames 1..6 at t = 0.005, ..., 0.03, each with three maps in each of the two directories.
  ASSERT_EQ(reference.size(), 36u) << r.output;
  for (const char* d : {"movie1/", "movie2/"})
    for (int f = 1; f <= 6; ++f) {
      const std::string n = "0000" + std::to_string(f);
      EXPECT_TRUE(fs::exists(one.path() / (std::string(d) + "info_" + n + ".txt"))) << d << n;
    }
  EXPECT_FALSE(fs::exists(one.path() / "movie1/sink_00001.txt"));
  const auto lines = lines_of(r.output);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " Computing and dumping movie frame"), 12);
  EXPECT_NE(std::find(lines.begin(), lines.end(), " Writing frame 00006 los=x theta=  60.0 phi=   0.0"),
            lines.end())
      << r.output;
  // Records: 32 bytes of t and the extents, 8 of the image size, 4 per pixel of the map.
  const std::string& dens = reference.at("movie2/dens_00003.map");
  ASSERT_EQ(dens.size(), 40u + 16u + 8u + 4u * 16 * 12);
  std::int32_t marks[6];
  const std::size_t at[6] = {0, 36, 40, 52, 56, 56u + 4 * 192 + 4};
  for (int k = 0; k < 6; ++k) std::memcpy(&marks[k], dens.data() + at[k], 4);
  EXPECT_EQ(marks[0], 32);
  EXPECT_EQ(marks[1], 32);
  EXPECT_EQ(marks[2], 8);
  EXPECT_EQ(marks[3], 8);
  EXPECT_EQ(marks[4], 4 * 192);
  EXPECT_EQ(marks[5], 4 * 192);
  double header[4];
  std::int32_t size[2];
  std::memcpy(header, dens.data() + 4, 32);
  std::memcpy(size, dens.data() + 44, 8);
  EXPECT_GE(header[0], 0.015);
  EXPECT_EQ(header[1], 0.8);
  EXPECT_EQ(header[2], 0.8 * 12 / 16);
  EXPECT_EQ(header[3], 1.0);
  EXPECT_EQ(size[0], 16);
  EXPECT_EQ(size[1], 12);

  for (int nproc : {2, 4}) {
    SCOPED_TRACE(testing::Message() << nproc << " processes");
    ScratchDirectory dir("movie_np" + std::to_string(nproc));
    const auto rn = run_blast(dir, nproc, 1);
    ASSERT_EQ(rn.status, 0) << rn.output;
    const auto maps = maps_of(dir.path());
    ASSERT_EQ(maps.size(), reference.size());
    for (const auto& [name, bytes] : reference) {
      const std::string& other = maps.at(name);
      ASSERT_EQ(other.size(), bytes.size()) << name;
      EXPECT_EQ(other.substr(0, 56), bytes.substr(0, 56)) << name;
      const float* a = reinterpret_cast<const float*>(bytes.data() + 60);
      const float* b = reinterpret_cast<const float*>(other.data() + 60);
      float peak = 0.0f;
      for (int i = 0; i < 192; ++i) peak = std::max(peak, std::fabs(a[i]));
      for (int i = 0; i < 192; ++i) ASSERT_NEAR(a[i], b[i], 4e-7f * peak) << name << " pixel " << i;
    }
  }

  ScratchDirectory threads("movie_threads");
  const auto rt = run_blast(threads, 1, 4);
  ASSERT_EQ(rt.status, 0) << rt.output;
  EXPECT_TRUE(maps_of(threads.path()) == reference);
}

TEST(MovieRun, RestartContinuesFramesAndCamera) {
  ScratchDirectory dir("movie_restart");
  const auto whole = run_blast(dir, 1, 1);
  ASSERT_EQ(whole.status, 0) << whole.output;
  const auto reference = maps_of(dir.path());
  ScratchDirectory part("movie_restart_part");
  const auto first = run_blast(part, 1, 1, stopped);
  ASSERT_EQ(first.status, 0) << first.output;
  for (const auto& e : fs::directory_iterator(part.path()))
    if (e.path().filename().string().rfind("movie", 0) == 0) fs::remove_all(e.path());
  // Snapshot 1 is the start, snapshot 2 the one at t = 0.015.
  const auto second = run_blast(part, 1, 1, stopped, {"2"});
  ASSERT_EQ(second.status, 0) << second.output;
  // After the snapshot (just past t = 0.015, the time of frame 3) the restart writes frames 4 to
  // 6, the same bytes as the run that went straight on.
  const auto maps = maps_of(part.path());
  ASSERT_FALSE(maps.empty()) << second.output;
  EXPECT_EQ(maps.size(), 18u);
  EXPECT_EQ(maps.count("movie1/dens_00004.map"), 1u);
  EXPECT_EQ(maps.count("movie2/temp_00006.map"), 1u);
  for (const auto& [name, bytes] : maps) EXPECT_TRUE(reference.at(name) == bytes) << name;
}

TEST(MovieRun, FilesThatCannotBeMadeStopTheRun) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDirectory&)> prepare;
    std::string line;
  };
  const Case cases[] = {
      {"a file where the movie directory goes",
       [](const ScratchDirectory& d) { d.write("movie1", "a file, not a directory\n"); },
       " Error - Could not create movie1/"},
      {"a map file that cannot be opened",
       [](const ScratchDirectory& d) { fs::create_directories(d.path() / "movie1/dens_00001.map.part"); },
       " Error - Could not open movie1/dens_00001.map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("movie_file_error");
    c.prepare(dir);
    const auto r = run_blast(dir, 2, 1);
    EXPECT_EQ(r.status, 2) << r.output;
    const auto lines = lines_of(r.output);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "movie2"));
    EXPECT_FALSE(fs::exists(dir.path() / "movie1/dens_00001.map"));
  }
}

}  // namespace
}  // namespace orvane::test
