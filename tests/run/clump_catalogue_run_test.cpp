// The clump catalogues of whole runs: three Gaussian blobs of gas in uniform pressure on a
// uniform level-5 mesh from grafic files, haloes across saddles above 1.5 and the clump field,
// on 1, 2 and 4 processes with 1 and 4 threads and both programs, against the independent
// lattice finder run on the same single-precision field; and a catalogue that cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/clump_catalogue_files.hpp"
#include "common/lattice_clumps.hpp"
#include "common/record_layout.hpp"
#include "common/run_program.hpp"
#include "support/fortran_format.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int n = 32;

// A = 10 (sigma 2.5 cells) at cell 17, B = 6 (sigma 2) at cell 28, a bump C = 4 (sigma 1.3) at
// cell 11 on A's far flank, over a background of 1; grafic cells count from 1.
float blobs(int i1, int i2, int i3) {
  const double x[3] = {i1 - 0.5, i2 - 0.5, i3 - 0.5};
  auto g = [&](double cx, double a, double s) {
    double r2 = 0.0;
    for (int d = 0; d < 3; ++d) {
      double dd = std::fabs(x[d] - (d == 0 ? cx : 16.5));
      dd = std::min(dd, n - dd);
      r2 += dd * dd;
    }
    return a * std::exp(-0.5 * r2 / (s * s));
  };
  return static_cast<float>(1.0 + g(16.5, 10.0, 2.5) + g(27.5, 6.0, 2.0) + g(10.5, 4.0, 1.3));
}

long cell(int i, int j, int k) { return i + n * (j + n * k); }

const std::string params =
    "&RUN_PARAMS hydro=.true. clumpfind=.true. nstepmax=1 /\n"
    "&AMR_PARAMS levelmin=5 levelmax=5 ngridmax=6000 boxlen=1.0 /\n"
    "&OUTPUT_PARAMS foutput=1 /\n&INIT_PARAMS filetype='grafic' initfile(1)='L5' /\n"
    "&HYDRO_PARAMS gamma=1.4 /\n"
    "&CLUMPFIND_PARAMS density_threshold=1.3 saddle_threshold=1.5 output_clump_field=.true. clinfo=.true. /\n";

void write_files(const ScratchDirectory& dir) {
  const char* names[] = {"ic_d", "ic_u", "ic_v", "ic_w", "ic_p"};
  const float zero[3] = {0, 0, 0};
  const int n3[3] = {n, n, n};
  const GraficField field = [](int v, int i1, int i2, int i3) -> float {
    return v == 1 ? blobs(i1, i2, i3) : v == 5 ? 1.0f : 0.0f;
  };
  for (int v = 1; v <= 5; ++v) write_grafic_field(dir.path() / "L5" / names[v - 1], v, n3, 1.0f / n, zero, field);
  dir.write("run.nml", params);
}

// The lattice peak of a row: the cell that holds its refined position.
long peak_of(const CatalogueRow& r) {
  long c[3];
  for (int d = 0; d < 3; ++d) c[d] = long(std::floor(r.v[d] * n));
  return cell(int(c[0]), int(c[1]), int(c[2]));
}

void expect_close(double got, double want, const char* what) {
  EXPECT_LE(std::fabs(got - want), 1e-9 * std::fabs(want)) << what << ": " << got << " against " << want;
}

TEST(ClumpCatalogueRun, ThreeBlobsOnEveryProcessCountAgainstTheLatticeFinder) {
  std::vector<double> rho(std::size_t(n) * n * n);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) rho[std::size_t(cell(i, j, k))] = blobs(i + 1, j + 1, k + 1);
  const LatticeClumps want = lattice_clumps(rho, n, 1.0, 1.3, 2.0, 1.5);
  const long A = cell(16, 16, 16), B = cell(27, 16, 16), C = cell(10, 16, 16);
  ASSERT_EQ(want.peaks.size(), 3u);
  ASSERT_EQ(want.peaks.at(C).clump, A);
  const LatticePeak &a = want.peaks.at(A), &b = want.peaks.at(B);
  double above = 0.0;
  for (const auto& [p, q] : want.peaks) above += q.mass;
  const std::string lines[] = {" Found 2 relevant peaks\n", " Found 1 halos\n",
                               " Total mass [code units] above threshold =" + fmt_es(above, 12, 5) + "\n",
                               " Total mass [code units] in" + fmt_i(2, 10) + " listed clumps =" +
                                   fmt_es(a.mass + b.mass, 12, 5) + "\n"};

  for (const RunCase& c : process_thread_program_cases) {
    SCOPED_TRACE(testing::Message() << c.program << " on " << c.nproc << " processes");
    ScratchDirectory dir("clump_catalogue_run");
    write_files(dir);
    const auto r = run_orvane(c.program, c.nproc, {"run.nml"}, dir.path(), c.nthreads);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string& l : lines) EXPECT_NE(r.output.find(l), std::string::npos) << l << r.output;

    // Two clump rows, A and B, both in A's halo at merge level 0; one halo row with their sums.
    const std::vector<CatalogueRow> rows = read_catalogue(dir.path(), "clump", 1, c.nproc);
    ASSERT_EQ(rows.size(), 2u);
    std::map<long, long> peak;  // global id -> lattice peak
    for (const CatalogueRow& row : rows) peak[row.g] = peak_of(row);
    for (const CatalogueRow& row : rows) {
      const long p = peak.at(row.g);
      ASSERT_TRUE(p == A || p == B) << p;
      const LatticePeak& q = want.peaks.at(p);
      EXPECT_EQ(row.ncell, q.ncell);
      expect_close(row.v[3], q.min_density, "rho-");
      expect_close(row.v[4], q.density, "rho+");
      expect_close(row.v[5], q.mass / q.volume, "rho_av");
      expect_close(row.v[6], q.mass, "mass_cl");
      expect_close(row.v[7], q.relevance, "relevance");
      EXPECT_EQ(peak.at(row.halo), A);
      EXPECT_EQ(peak.at(row.parent), A);
      EXPECT_EQ(row.lev, " 0");
    }
    const std::vector<CatalogueRow> halos = read_catalogue(dir.path(), "halo", 1, c.nproc);
    ASSERT_EQ(halos.size(), 1u);
    EXPECT_EQ(peak.at(halos[0].g), A);
    EXPECT_EQ(halos[0].ncell, a.ncell + b.ncell);
    expect_close(halos[0].v[4], a.mass + b.mass, "halo mass");

    // The clump field of every process: levels 1 to 5, lists 1 to nproc, each the level, the
    // grid count and 8 cell records; the own cells of each clump are its ncell.
    std::map<long, long> own;  // lattice peak -> own cells
    for (int p = 1; p <= c.nproc; ++p) {
      const std::string bytes = file_bytes(dir.path() / "output_00001" / ("clump_field_00001.out" + title(p)));
      const std::vector<RecordPlace> records = records_of(bytes);
      auto int_at = [&](std::size_t rec, std::size_t k) {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + records[rec].payload() + 4 * k, 4);
        return v;
      };
      std::size_t at = 0;
      for (int l = 1; l <= 5; ++l)
        for (int k = 1; k <= c.nproc; ++k) {
          ASSERT_LT(at + 1, records.size());
          ASSERT_EQ(records[at].size, 4u);
          EXPECT_EQ(int_at(at, 0), l);
          const std::int32_t ngrid = int_at(at + 1, 0);
          at += 2;
          for (int ind = 1; ngrid > 0 && ind <= 8; ++ind, ++at) {
            ASSERT_LT(at, records.size());
            ASSERT_EQ(records[at].size, 4u * std::uint32_t(ngrid));
            for (std::int32_t g = 0; g < ngrid; ++g) {
              const std::int32_t id = int_at(at, std::size_t(g));
              EXPECT_TRUE(id == 0 || (l == 5 && peak.count(id))) << id;
              if (k == p && id != 0 && peak.count(id)) ++own[peak.at(id)];
            }
          }
        }
      EXPECT_EQ(at, records.size());
    }
    EXPECT_EQ(own[A], a.ncell);
    EXPECT_EQ(own[B], b.ncell);
    EXPECT_EQ(file_bytes(dir.path() / "output_00001" / "clump_field_file_descriptor.txt"),
              "nvar        = 1\nvariable # 1: Level 0 clump id\n");
  }
}

// The example of three uniform spheres: every sphere cell is a test cell and a peak, and each
// sphere ends in one clump of exactly its cells and mass.
TEST(ClumpCatalogueRun, TheSpheresExample) {
  struct Sphere {
    double x, y, z, r, d;
  };
  const Sphere spheres[] = {{0.25, 0.25, 0.5, 0.1, 10.0}, {0.7, 0.3, 0.5, 0.08, 20.0}, {0.5, 0.72, 0.5, 0.12, 5.0}};
  std::map<double, long> cells;  // density -> cells of its sphere, by the region rule at the centres
  for (int k = 0; k < 64; ++k)
    for (int j = 0; j < 64; ++j)
      for (int i = 0; i < 64; ++i)
        for (const Sphere& s : spheres) {
          const double xn = 2.0 * std::fabs((i + 0.5) / 64 - s.x) / (2 * s.r),
                       yn = 2.0 * std::fabs((j + 0.5) / 64 - s.y) / (2 * s.r),
                       zn = 2.0 * std::fabs((k + 0.5) / 64 - s.z) / (2 * s.r);
          cells[s.d] += std::pow(std::pow(xn, 2.0) + std::pow(yn, 2.0) + std::pow(zn, 2.0), 0.5) < 1.0;
        }
  long total = 0;
  for (const auto& [d, c] : cells) total += c;
  ScratchDirectory dir("clump_spheres");
  fs::copy_file(fs::path(ORVANE_SOURCE_DIR) / "namelist" / "clumps.nml", dir.path() / "clumps.nml");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"clumps.nml"}, dir.path(), 2);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" Total number of cells above threshold=" + fmt_i(total, 12) + "\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" Total number of density peaks found=" + fmt_i(total, 10) + "\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" Found 3 relevant peaks\n"), std::string::npos) << r.output;
  const std::vector<CatalogueRow> rows = read_catalogue(dir.path(), "clump", 1, 2);
  ASSERT_EQ(rows.size(), 3u);
  for (const CatalogueRow& row : rows) {
    const double d = row.v[4];
    ASSERT_EQ(cells.count(d), 1u) << d;
    EXPECT_EQ(row.ncell, cells.at(d));
    EXPECT_EQ(row.v[3], d);
    expect_close(row.v[6], d * double(cells.at(d)) / (64.0 * 64.0 * 64.0), "mass");
  }
}

TEST(ClumpCatalogueRun, ACatalogueThatCannotBeWrittenStopsTheRunNamingIt) {
  ScratchDirectory dir("clump_catalogue_unwritable");
  write_files(dir);
  fs::create_directories(dir.path() / "output_00001" / "clump_00001.txt00001");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path(), 1);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(" Error - Could not write output_00001/clump_00001.txt00001"), std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace orvane::test
