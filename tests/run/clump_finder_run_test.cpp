// The clump finder in whole runs: three Gaussian blobs of gas in uniform pressure, written as
// grafic files by the test, on a uniform level-5 mesh; at the first snapshot both count lines
// equal a brute force over the cells of the files (the cells above the threshold, the cells
// that no neighbour exceeds by the dominance factor), on 1, 2 and 4 processes, with 1 and 4
// threads and both programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {
namespace {

float blobs(int i1, int i2, int i3) {
  // Cell centres in cells of level 5; A = 10 (sigma 2.5), B = 6 (sigma 2) 11 cells away, a bump
  // C = 4 (sigma 1.3) on A's far flank.
  const double x[3] = {i1 - 0.5, i2 - 0.5, i3 - 0.5};
  auto g = [&](double cx, double a, double s) {
    double r2 = 0.0;
    for (int d = 0; d < 3; ++d) {
      double dd = std::fabs(x[d] - (d == 0 ? cx : 16.5));
      dd = std::min(dd, 32.0 - dd);
      r2 += dd * dd;
    }
    return a * std::exp(-0.5 * r2 / (s * s));
  };
  return static_cast<float>(1.0 + g(16.5, 10.0, 2.5) + g(27.5, 6.0, 2.0) + g(10.5, 4.0, 1.3));
}

TEST(ClumpFinderRun, CountLinesEqualTheBruteForce) {
  const int n = 32;
  long above = 0, peaks = 0;
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        const double d = blobs(i, j, k);
        if (!(d > 1.3)) continue;
        ++above;
        bool dominated = false;
        for (int c = 0; c < 27; ++c) {
          auto wrap = [n](int v) { return (v - 1 + n) % n + 1; };
          const double e = blobs(wrap(i + c % 3 - 1), wrap(j + (c / 3) % 3 - 1), wrap(k + c / 9 - 1));
          dominated = dominated || e > 1.0001 * d;
        }
        peaks += !dominated;
      }
  ASSERT_EQ(peaks, 3);
  char lines[2][80];
  std::snprintf(lines[0], sizeof lines[0], " Total number of cells above threshold=%12ld\n", above);
  std::snprintf(lines[1], sizeof lines[1], " Total number of density peaks found=%10ld\n", peaks);

  const std::string params =
      "&RUN_PARAMS hydro=.true. clumpfind=.true. nstepmax=1 /\n"
      "&AMR_PARAMS levelmin=5 levelmax=5 ngridmax=6000 boxlen=1.0 /\n"
      "&OUTPUT_PARAMS foutput=1 /\n&INIT_PARAMS filetype='grafic' initfile(1)='L5' /\n"
      "&HYDRO_PARAMS gamma=1.4 /\n&CLUMPFIND_PARAMS density_threshold=1.3 clinfo=.true. /\n";
  const char* names[] = {"ic_d", "ic_u", "ic_v", "ic_w", "ic_p"};
  const float zero[3] = {0, 0, 0};
  const int n32[3] = {n, n, n};
  const GraficField field = [](int v, int i1, int i2, int i3) -> float {
    return v == 1 ? blobs(i1, i2, i3) : v == 5 ? 1.0f : 0.0f;
  };
  struct Case {
    const char* program;
    int nproc, nthreads;
  };
  for (const Case& c : {Case{ORVANE_THREADED_EXE, 1, 1}, Case{ORVANE_THREADED_EXE, 2, 4},
                        Case{ORVANE_FLAT_EXE, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << c.program << " on " << c.nproc << " processes");
    ScratchDirectory dir("clump_finder_run");
    for (int v = 1; v <= 5; ++v) write_grafic_field(dir.path() / "L5" / names[v - 1], v, n32, 1.0f / n, zero, field);
    dir.write("run.nml", params);
    const auto r = run_orvane(c.program, c.nproc, {"run.nml"}, dir.path(), c.nthreads);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::size_t first = r.output.find(lines[0]);
    EXPECT_NE(first, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(lines[1]), r.output.find(" Total number of density peaks found=")) << r.output;
    EXPECT_NE(r.output.find(lines[1]), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace orvane::test
