// The clump finder in whole runs: three Gaussian blobs of gas in uniform pressure, written as
// grafic files by the test, on a uniform level-5 mesh; at the first snapshot both count lines
// equal a brute force over the cells of the files (the cells above the threshold, the cells
// that no neighbour exceeds by the dominance factor), on 1, 2 and 4 processes, with 1 and 4
// threads and both programs; the same field in files of levels 5 and 6 on a mesh refined by the
// density gradient, against the brute force over the leaves of the snapshot.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/clump_brute_force.hpp"
#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {
namespace {

// The density at x (cells of level 5 from the box corner): A = 10 (sigma 2.5 cells), B = 6
// (sigma 2) 11 cells away, a bump C = 4 (sigma 1.3) on A's far flank, over a background of 1;
// the centres on level-5 cell centres moved by `shift` cells along every axis.
double blob_density(const double x[3], double shift) {
  auto g = [&](double cx, double a, double s) {
    double r2 = 0.0;
    for (int d = 0; d < 3; ++d) {
      double dd = std::fabs(x[d] - shift - (d == 0 ? cx : 16.5));
      dd = std::min(dd, 32.0 - dd);
      r2 += dd * dd;
    }
    return a * std::exp(-0.5 * r2 / (s * s));
  };
  return 1.0 + g(16.5, 10.0, 2.5) + g(27.5, 6.0, 2.0) + g(10.5, 4.0, 1.3);
}

// The value of the grafic files of level 5 + k at cell (i1, i2, i3): the field at its centre.
// Level 5 alone takes the centres on its cell centres; files of levels 5 and 6 take them on
// level-6 centres (a quarter of a level-5 cell further), where no 8 cells of level 6 tie.
float blobs(int k, int i1, int i2, int i3, double shift) {
  const double h = std::ldexp(1.0, -k);
  const double x[3] = {(i1 - 0.5) * h, (i2 - 0.5) * h, (i3 - 0.5) * h};
  return static_cast<float>(blob_density(x, shift));
}

const char* const names[] = {"ic_d", "ic_u", "ic_v", "ic_w", "ic_p"};

// The five grafic files of level 5 + k in directory `level` of `dir`: the blobs in uniform
// pressure, at rest.
void write_blob_files(const ScratchDirectory& dir, const std::string& level, int k, double shift) {
  const int n = 32 << k;
  const int sizes[3] = {n, n, n};
  const float zero[3] = {0, 0, 0};
  const GraficField field = [k, shift](int v, int i1, int i2, int i3) -> float {
    return v == 1 ? blobs(k, i1, i2, i3, shift) : v == 5 ? 1.0f : 0.0f;
  };
  for (int v = 1; v <= 5; ++v) write_grafic_field(dir.path() / level / names[v - 1], v, sizes, 1.0f / n, zero, field);
}

// The two count lines of a run with this many cells above the threshold and peaks.
std::array<std::string, 2> count_lines(long above, long peaks) {
  char lines[2][80];
  std::snprintf(lines[0], sizeof lines[0], " Total number of cells above threshold=%12ld\n", above);
  std::snprintf(lines[1], sizeof lines[1], " Total number of density peaks found=%10ld\n", peaks);
  return {lines[0], lines[1]};
}

// The first count lines of a run's output are `want`.
void expect_first_count_lines(const std::string& output, const std::array<std::string, 2>& want) {
  EXPECT_EQ(output.find(want[0]), output.find(" Total number of cells above threshold=")) << output;
  EXPECT_NE(output.find(want[0]), std::string::npos) << output;
  EXPECT_EQ(output.find(want[1]), output.find(" Total number of density peaks found=")) << output;
  EXPECT_NE(output.find(want[1]), std::string::npos) << output;
}

TEST(ClumpFinderRun, CountLinesEqualTheBruteForce) {
  const int n = 32;
  long above = 0, peaks = 0;
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        const double d = blobs(0, i, j, k, 0.0);
        if (!(d > 1.3)) continue;
        ++above;
        bool dominated = false;
        for (int c = 0; c < 27; ++c) {
          auto wrap = [n](int v) { return (v - 1 + n) % n + 1; };
          const double e = blobs(0, wrap(i + c % 3 - 1), wrap(j + (c / 3) % 3 - 1), wrap(k + c / 9 - 1), 0.0);
          dominated = dominated || e > 1.0001 * d;
        }
        peaks += !dominated;
      }
  ASSERT_EQ(peaks, 3);
  const auto lines = count_lines(above, peaks);

  const std::string params =
      "&RUN_PARAMS hydro=.true. clumpfind=.true. nstepmax=1 /\n"
      "&AMR_PARAMS levelmin=5 levelmax=5 ngridmax=6000 boxlen=1.0 /\n"
      "&OUTPUT_PARAMS foutput=1 /\n&INIT_PARAMS filetype='grafic' initfile(1)='L5' /\n"
      "&HYDRO_PARAMS gamma=1.4 /\n&CLUMPFIND_PARAMS density_threshold=1.3 clinfo=.true. /\n";
  for (const RunCase& c : process_thread_program_cases) {
    SCOPED_TRACE(testing::Message() << c.program << " on " << c.nproc << " processes");
    ScratchDirectory dir("clump_finder_run");
    write_blob_files(dir, "L5", 0, 0.0);
    dir.write("run.nml", params);
    const auto r = run_orvane(c.program, c.nproc, {"run.nml"}, dir.path(), c.nthreads);
    ASSERT_EQ(r.status, 0) << r.output;
    expect_first_count_lines(r.output, lines);
  }
}

// The blobs in files of levels 5 and 6, level 5 refined to 6 where the density gradient is
// steep (the flanks of A and B, not their tops): every leaf of the first snapshot holds the field of its own level's files, and the
// count lines equal the brute force over these leaves with the stencil across levels.
TEST(ClumpFinderRun, TwoLevelsOfFilesCountedOverTheLeaves) {
  ScratchDirectory dir("clump_finder_levels");
  write_blob_files(dir, "L5", 0, 0.25);
  write_blob_files(dir, "L6", 1, 0.25);
  dir.write("run.nml",
            "&RUN_PARAMS hydro=.true. clumpfind=.true. nstepmax=1 /\n"
            "&AMR_PARAMS levelmin=5 levelmax=6 ngridmax=12000 boxlen=1.0 /\n"
            "&OUTPUT_PARAMS foutput=1 /\n&INIT_PARAMS filetype='grafic' initfile(1)='L5' initfile(2)='L6' /\n"
            "&REFINE_PARAMS err_grad_d=0.5 /\n&HYDRO_PARAMS gamma=1.4 /\n"
            "&CLUMPFIND_PARAMS density_threshold=1.3 clinfo=.true. /\n");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path(), 2);
  ASSERT_EQ(r.status, 0) << r.output;
  std::map<Key, double> leaves;
  long per_level[2] = {0, 0}, above[2] = {0, 0}, wrong = 0;
  for (const Cell& c : read_cells(dir.path(), 1, Layout{2, 6, 0, {0.0, 0.0, 0.0}, 1.0})) {
    ASSERT_TRUE(c.level == 5 || c.level == 6) << c.level;
    const double m = std::ldexp(1.0, c.level);
    const Key k = {c.level, long(std::floor(c.x[0] * m)), long(std::floor(c.x[1] * m)), long(std::floor(c.x[2] * m))};
    leaves[k] = c.d;
    ++per_level[c.level - 5];
    above[c.level - 5] += c.d > 1.3;
    wrong += c.d != double(blobs(c.level - 5, int(k[1]) + 1, int(k[2]) + 1, int(k[3]) + 1, 0.25));
  }
  EXPECT_EQ(wrong, 0);
  // Cells above the threshold on both levels: the peak test crosses coarse-fine faces.
  EXPECT_GT(above[0], 0);
  EXPECT_GT(above[1], 0);
  EXPECT_EQ(double(per_level[0]) / 8 + double(per_level[1]) / 64, 4096.0);  // the box, once
  const BruteForce want = brute_force(leaves, 1.3, 5, 6);
  EXPECT_EQ(want.peaks, 3);
  expect_first_count_lines(r.output, count_lines(want.test_cells, want.peaks));
}

}  // namespace
}  // namespace orvane::test
