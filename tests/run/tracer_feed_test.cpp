// Tracer feed files written by the test: the text, first binary and second binary formats of the
// same positions give the same tracers in the first snapshot (position x boxlen, identities
// 1.. in file order, family 0, level levelmin, the tracer mass) on 1 and 3 processes, for 0, 32
// and 33 tracers, a text triplet split over two lines and boxlen 2; the header mass meets
// tracer_mass as the table of the binary formats says. Bad feed files and settings stop the
// run before the first step with a line naming them and exit status 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// A uniform gas at rest on a 8^3 mesh, one coarse step, the snapshot of the start.
std::string params(const std::string& fmt, double boxlen, double tracer_mass, bool mc = true,
                   const std::string& extra = "", bool hydro = true) {
  return "&RUN_PARAMS\nhydro=" + std::string(hydro ? ".true." : ".false.") +
         "\npic=.true.\ntracer=.true.\nnremap=0\nnstepmax=1\n/\n"
         "&AMR_PARAMS\nlevelmin=3\nlevelmax=3\nngridmax=2000\nnpartmax=" +
         (extra.empty() ? std::string("200") : extra) + "\nboxlen=" + std::to_string(boxlen) +
         "\n/\n&TRACER_PARAMS\nMC_tracer=" + (mc ? ".true." : ".false.") +
         "\ntracer_feed='feed.dat'\ntracer_feed_fmt='" + fmt +
         "'\ntracer_mass=" + std::to_string(tracer_mass) +
         "\n/\n&OUTPUT_PARAMS\nfoutput=1\n/\n&INIT_PARAMS\nnregion=1\nregion_type='square'\n"
         "x_center=0.5\ny_center=0.5\nz_center=0.5\nlength_x=100.0\nlength_y=100.0\n"
         "length_z=100.0\nd_region=1.0\np_region=1.0\n/\n&HYDRO_PARAMS\ngamma=1.4\n/\n";
}

// n positions in [0, 1), a fixed sequence.
std::vector<std::array<double, 3>> positions(int n) {
  std::vector<std::array<double, 3>> out(n);
  for (int i = 0; i < n; ++i)
    for (int d = 0; d < 3; ++d) out[i][d] = std::fmod(0.137 * (i + 1) * (d + 1) + 0.05 * d, 1.0);
  return out;
}

void put(std::ofstream& f, const void* data, std::int32_t bytes) {
  f.write(reinterpret_cast<const char*>(&bytes), 4);
  f.write(static_cast<const char*>(data), bytes);
  f.write(reinterpret_cast<const char*>(&bytes), 4);
}

// The feed file of the format; a text triplet of every fifth tracer runs over two lines.
void write_feed(const fs::path& path, const std::string& fmt,
                const std::vector<std::array<double, 3>>& x, double mass) {
  std::ofstream f(path, std::ios::binary);
  const auto n = static_cast<std::int32_t>(x.size());
  if (fmt == "ascii") {
    char line[128];
    for (int i = 0; i < n; ++i) {
      std::snprintf(line, sizeof line,
                    i % 5 == 4 ? "%.17g, %.17g\n%.17g\n" : "%.17g %.17g %.17g 9 9\n", x[i][0],
                    x[i][1], x[i][2]);
      f << line;
    }
    return;
  }
  if (fmt == "binary") {
    const std::int64_t n8 = n;
    put(f, &n8, 8);
  } else {
    put(f, &n, 4);
  }
  put(f, &mass, 8);
  if (fmt == "binary") {
    for (int d = 0; d < 3; ++d) {
      std::vector<double> column(n);
      for (int i = 0; i < n; ++i) column[i] = x[i][d];
      put(f, column.data(), 8 * n);
    }
  } else {
    std::vector<double> all;
    for (const auto& p : x) all.insert(all.end(), p.begin(), p.end());
    put(f, all.data(), 24 * n);
  }
}

struct FeedCase {
  int count, nproc;
  double boxlen;
};

class TracerFeed : public testing::TestWithParam<FeedCase> {};

TEST_P(TracerFeed, TheThreeFormatsGiveTheSameTracers) {
  const FeedCase c = GetParam();
  const auto x = positions(c.count);
  for (const std::string fmt : {"ascii", "binary", "binary2"}) {
    SCOPED_TRACE(fmt);
    ScratchDirectory dir("tracer_feed");
    dir.write("run.nml", params(fmt, c.boxlen, 0.25));
    write_feed(dir.path() / "feed.dat", fmt, x, 0.25);
    const auto r = run_orvane(ORVANE_THREADED_EXE, c.nproc, {"run.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    int repeats = 0;
    const auto snap = read_snapshot(dir.path(), 1, c.nproc, repeats);
    EXPECT_EQ(repeats, 0);
    ASSERT_EQ(snap.size(), x.size());
    for (int i = 0; i < c.count; ++i) {
      const Record& rec = snap.at(i + 1);
      for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(rec.p.x[d], x[i][d] * c.boxlen) << i;
        EXPECT_EQ(rec.p.v[d], 0.0);
      }
      EXPECT_EQ(rec.p.m, 0.25);
      EXPECT_EQ(rec.family, 0);
      EXPECT_EQ(rec.tag, 0);
      EXPECT_EQ(rec.level, 3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, TracerFeed,
                         testing::Values(FeedCase{0, 1, 1.0}, FeedCase{32, 3, 1.0},
                                         FeedCase{33, 1, 1.0}, FeedCase{33, 3, 2.0}));

// The header mass and tracer_mass: the lines written and the mass the tracers get.
TEST(TracerFeedMass, HeaderMassAndTracerMass) {
  const char* warning = "WARNING: the tracer mass from file differs from the one from namelist.";
  struct Case {
    double key, header;
    bool warns, uses;
    double mass;
  } cases[] = {{0.5, 0.5, false, true, 0.5},
               {0.5, 0.25, true, true, 0.5},
               {-1.0, 0.25, false, true, 0.25},
               {-1.0, -2.0, false, false, -1.0},
               {0.0, 0.0, false, false, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " " + std::to_string(c.header));
    ScratchDirectory dir("tracer_feed_mass");
    dir.write("run.nml", params("binary2", 1.0, c.key));
    write_feed(dir.path() / "feed.dat", "binary2", positions(5), c.header);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find(warning) != std::string::npos, c.warns) << r.output;
    EXPECT_EQ(r.output.find("Using a tracer mass of ") != std::string::npos, c.uses) << r.output;
    int repeats = 0;
    for (const auto& [id, rec] : read_snapshot(dir.path(), 1, 1, repeats))
      EXPECT_EQ(rec.p.m, c.mass);
  }
}

// A restart re-reads the mass of a 'binary' feed file when tracer_mass is not given.
TEST(TracerFeedMass, RestartReadsTheBinaryMassAgain) {
  ScratchDirectory dir("tracer_feed_restart");
  dir.write("run.nml", params("binary", 1.0, -1.0));
  write_feed(dir.path() / "feed.dat", "binary", positions(5), 0.375);
  auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml", "1"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Using a tracer mass of 0.375"), std::string::npos) << r.output;
  int repeats = 0;
  for (const auto& [id, rec] : read_snapshot(dir.path(), 2, 1, repeats)) EXPECT_EQ(rec.p.m, 0.375);
}

// Bad settings and feed files: exit 2 and a line naming the setting or file, no snapshot.
struct Refusal {
  const char* what;
  std::string params;
  std::string feed;  // bytes of feed.dat ("" for none)
  const char* message;
};

// Bytes of a feed file written by write_feed, less `cut` bytes at its end.
std::string feed_bytes(const std::string& fmt, int n, int cut) {
  ScratchDirectory tmp("tracer_feed_bytes");
  write_feed(tmp.path() / "f", fmt, positions(n), 1.0);
  std::string b = file_bytes(tmp.path() / "f");
  b.resize(b.size() - cut);
  return b;
}

std::vector<Refusal> refusals() {
  std::string big_count = feed_bytes("binary", 0, 0);
  const std::int64_t n8 = std::int64_t{1} << 33;
  std::memcpy(&big_count[4], &n8, 8);
  return {
      {"unknown format", params("fits", 1.0, 1.0), "",
       "Data input format not understood: \"fits      \""},
      {"binary without MC_tracer", params("binary", 1.0, 1.0, false), "",
       "Data input format not understood: \"binary    \""},
      {"MC_tracer without hydro", params("ascii", 1.0, 1.0, true, "", false), "",
       "Error: you have activated the MC tracer but hydro is false."},
      {"inplace with tracer_mass 0", params("inplace", 1.0, 0.0), "",
       "tracer_feed_fmt='inplace' needs tracer_mass > 0"},
      {"missing file", params("ascii", 1.0, 1.0), "", "feed.dat: it cannot be opened"},
      {"not a number", params("ascii", 1.0, 1.0), "0.1 0.2 0.3\n0.4 x 0.5\n",
       "feed.dat: line 2 holds 'x', not a number"},
      {"NaN position", params("ascii", 1.0, 1.0), "0.1 0.2 0.3\nnan 0.2 0.3\n",
       "feed.dat: tracer 2 has the position"},
      {"outside the box", params("ascii", 1.0, 1.0), "0.1 0.2 1.0\n",
       "feed.dat: tracer 1 has the position"},
      {"ends inside a triplet", params("ascii", 1.0, 1.0), "0.1 0.2 0.3\n0.4 0.5\n",
       "feed.dat: the file ends inside tracer 2"},
      {"shorter than its count", params("binary2", 1.0, 1.0), feed_bytes("binary2", 4, 20),
       "fewer than the"},
      {"count beyond 31 bits", params("binary", 1.0, 1.0), big_count, "is outside 0..2147483647"},
      {"more tracers than npartmax", params("ascii", 1.0, 1.0, true, "3"),
       "0.1 0.1 0.1\n0.2 0.2 0.2\n0.3 0.3 0.3\n0.4 0.4 0.4\n",
       "npartmax should be greater than 4 got 3"},
  };
}

class TracerFeedRefusal : public testing::TestWithParam<int> {};

TEST_P(TracerFeedRefusal, StopsBeforeTheFirstStep) {
  const Refusal c = refusals()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.what);
  ScratchDirectory dir("tracer_feed_bad");
  dir.write("run.nml", c.params);
  if (!c.feed.empty()) dir.write("feed.dat", c.feed);
  const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path(), 1);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir.path() / "output_00001"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TracerFeedRefusal, testing::Range(0, 12));

// The text feed file of n tracers.
void write_text_feed(const fs::path& path, int n) { write_feed(path, "ascii", positions(n), 0.0); }

std::string with(std::string text, const std::string& after, const std::string& add) {
  const std::size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  if (at != std::string::npos) text.insert(at + after.size(), add);
  return text;
}

// tracer without MC_tracer: drifted with the gas velocity, here a uniform flow (1, 0.5, -0.25),
// every tracer moves by v t to round-off.
TEST(TracerDrift, TracersWithoutMonteCarloMoveWithTheGas) {
  ScratchDirectory dir("tracer_drift");
  std::string p = params("ascii", 1.0, -1.0, false);
  p = with(p, "p_region=1.0\n", "u_region=1.0\nv_region=0.5\nw_region=-0.25\n");
  p = with(p, "nstepmax=1", "0");
  dir.write("run.nml", p);
  write_text_feed(dir.path() / "feed.dat", 100);
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  int repeats = 0;
  const auto first = read_snapshot(dir.path(), 1, 2, repeats);
  const auto last = read_snapshot(dir.path(), 11, 2, repeats);
  ASSERT_EQ(first.size(), 100u);
  ASSERT_EQ(last.size(), 100u);
  const double t = snapshot_time(dir.path(), 11) - snapshot_time(dir.path(), 1);
  ASSERT_GT(t, 0.0);
  const double v[3] = {1.0, 0.5, -0.25};
  for (const auto& [id, rec] : last)
    for (int d = 0; d < 3; ++d) {
      double want = first.at(id).p.x[d] + v[d] * t;
      want -= std::floor(want);
      double diff = rec.p.x[d] - want;
      diff -= std::round(diff);
      EXPECT_NEAR(diff, 0.0, 1e-12) << id << " " << d;
      EXPECT_NEAR(rec.p.v[d], v[d], 1e-12);
    }
}

// Tracers weigh nothing: a self-gravitating gas with 10^4 tracers of the default mass -1 from a
// text feed file has the gas and the potential of the same run without them, bit for bit.
TEST(TracerDrift, TracersWeighNothingInASelfGravitatingRun) {
  std::string p = params("ascii", 1.0, -1.0, false);
  p = with(p, "hydro=.true.\n", "poisson=.true.\n");
  p = with(p, "nstepmax=1", "0");
  p.replace(p.find("nregion=1"), 9, "nregion=2");
  p = with(p, "region_type='square'", ",'square'");
  p = with(p, "x_center=0.5", ",0.4");
  p = with(p, "y_center=0.5", ",0.5");
  p = with(p, "z_center=0.5", ",0.6");
  p = with(p, "length_x=100.0", ",0.3");
  p = with(p, "length_y=100.0", ",0.3");
  p = with(p, "length_z=100.0", ",0.3");
  p = with(p, "d_region=1.0", ",20.0");
  p = with(p, "p_region=1.0", ",1.0");
  p = with(p, "npartmax=200", "00");
  std::string without = p;
  without.replace(without.find("tracer=.true."), 13, "tracer=.false.");
  ScratchDirectory with_tracers("tracer_weightless"), plain("tracer_weightless_plain");
  with_tracers.write("run.nml", p);
  write_text_feed(with_tracers.path() / "feed.dat", 10000);
  plain.write("run.nml", without);
  for (const ScratchDirectory* d : {&with_tracers, &plain}) {
    const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, d->path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  int repeats = 0;
  EXPECT_EQ(read_snapshot(with_tracers.path(), 11, 1, repeats).size(), 10000u);
  for (const char* kind : {"hydro", "grav"}) {
    const std::string name = std::string("output_00011/") + kind + "_00011.out00001";
    const std::string a = file_bytes(with_tracers.path() / name),
                      b = file_bytes(plain.path() / name);
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_TRUE(a == b) << name;
  }
}

}  // namespace
}  // namespace orvane::test
