// processes: 1 2 4
// A satellite crossing a halo of twice its mass on a straight path, through the snapshot path
// (clump finder, unbinding, make_merger_tree) on a uniform 32^3 mesh: the particles of the two
// haloes are placed by the test at every snapshot (the satellite's centre at x cells 28, 22, 16
// and 10, the halo's at 16), the deposited density being the sum of the two counts. At snapshot 2
// each clump has its own progenitor; at snapshot 3 the satellite sits on the halo's centre, the
// one clump has the halo as main progenitor, the satellite is a merged-progenitor row and a
// past-merged progenitor whose orphan galaxy is its galaxy particle; at snapshot 4 it emerges on
// the other side, its only candidate taken by the halo, and finds its past-merged entry: a
// negative progenitor with prog_outputnr 2, the entry gone from the past-merged file. Clumps are
// named by the lattice cell of their galaxy particle; the trees are the same with 1 and 4 threads
// and on every process count (against the same expectations). A second case writes the files of
// snapshot 1 by hand: three past-merged progenitors whose galaxy particles sit in the two clumps
// of snapshot 2, two in the satellite (the more strongly bound wins, though met second) and one
// in the halo whose particle is unbound (a halo keeps it; the match stands on every process
// count). A third gives the halo two galaxy particles of tied energy on two processes: both are
// written.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "common/clump_run_fixture.hpp"
#include "common/lattice_clumps.hpp"
#include "common/mesh_fixture.hpp"
#include "common/run_program.hpp"
#include "common/shared_directory.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/particle_families.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int level = 5, n = 32;
constexpr double h = 1.0 / n, pmass = 1.0 / 32768.0;
constexpr int halo_x = 16, centre_yz = 16;
const int satellite_x[5] = {0, 28, 22, 16, 10};  // by snapshot
constexpr double speed = 1e-3;  // small against the binding: the particles' order in energy only

// Particles per cell of a halo at squared lattice distance d2.
int halo_count(int d2) { return int(300.0 / std::pow(1.0 + d2 / 4.0, 2.5)); }
int satellite_count(int d2) { return int(200.0 / std::pow(1.0 + d2 / 3.3, 2.5)); }

struct Layout {
  std::vector<TestParticle> all;  // ids 1.. in this order, the same at every snapshot
  std::vector<std::array<double, 3>> v;
  std::int32_t halo_galaxy = 0, satellite_galaxy = 0;  // at rest, slow: the most bound of each
  std::int32_t satellite_first = 0, halo_first = 0;    // first particle of each centre cell
  std::int32_t outside = 0;                            // a particle in no clump
  std::int32_t satellite_ids = 0;                      // the satellite's first id
};

// A deterministic direction and speed for particle id.
std::array<double, 3> velocity_of(std::int32_t id) {
  std::uint64_t z = std::uint64_t(id) * 0x9E3779B97F4A7C15ull;
  auto next = [&z]() {
    z += 0x9E3779B97F4A7C15ull;
    std::uint64_t x = z;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return double((x ^ (x >> 31)) >> 11) * 0x1.0p-53;
  };
  const double c = 2.0 * next() - 1.0, phi = 6.283185307179586 * next(), s = speed * (0.5 + 0.5 * next());
  const double r = std::sqrt(1.0 - c * c);
  return {s * r * std::cos(phi), s * r * std::sin(phi), s * c};
}

// The halo's particles, then the satellite's centred on x cell sx; in each, the cells by offset
// from the centre (x fastest), so that a particle keeps its id and its place in its halo.
Layout layout(int sx) {
  Layout out;
  auto add = [&](int cx, int (*count)(int), std::int32_t& first, std::int32_t& galaxy) {
    for (int dz = -16; dz < 16; ++dz)
      for (int dy = -16; dy < 16; ++dy)
        for (int dx = -16; dx < 16; ++dx) {
          const int d2 = dx * dx + dy * dy + dz * dz, k = count(d2);
          const int c[3] = {(cx + dx + n) % n, centre_yz + dy, centre_yz + dz};
          if (d2 == 0) first = std::int32_t(out.all.size()) + 1;
          for (int m = 0; m < k; ++m) {
            out.all.push_back({{(c[0] + 0.5) * h, (c[1] + 0.5) * h, (c[2] + 0.5) * h}, pmass, FAM_DM});
            out.v.push_back(velocity_of(std::int32_t(out.all.size())));
          }
          if (d2 == 0) galaxy = std::int32_t(out.all.size());
          if (d2 == 16 && dy == 4 && out.outside == 0 && k > 0) out.outside = std::int32_t(out.all.size());
        }
  };
  add(halo_x, halo_count, out.halo_first, out.halo_galaxy);
  out.satellite_ids = std::int32_t(out.all.size()) + 1;
  add(sx, satellite_count, out.satellite_first, out.satellite_galaxy);
  out.v[std::size_t(out.halo_galaxy - 1)] = {0.0, 0.0, 0.0};
  for (double& c : out.v[std::size_t(out.satellite_galaxy - 1)]) c *= 0.1;
  return out;
}

// The clumps of the layout by the independent lattice finder: mass of the clump of each peak
// cell (x index of the peak on the axis).
std::map<int, double> lattice_masses(const Layout& l) {
  std::vector<double> rho(std::size_t(n) * n * n, 0.0);
  std::vector<long> cell_of(l.all.size());
  for (std::size_t k = 0; k < l.all.size(); ++k) {
    long c[3];
    for (int a = 0; a < 3; ++a) c[a] = long(std::floor(l.all[k].x[a] * n));
    cell_of[k] = c[0] + n * (c[1] + n * c[2]);
    rho[std::size_t(cell_of[k])] += 1.0;
  }
  const LatticeClumps want = lattice_clumps(rho, n, 1.0, 5.5, 2.0, -1.0);
  std::map<int, double> out;
  for (std::size_t k = 0; k < l.all.size(); ++k) {
    const long p = want.label[std::size_t(cell_of[k])];
    if (p >= 0) out[int(p % n)] += pmass;
  }
  return out;
}

int cell_x(double x) { return int(std::floor(x * n)); }

// The text of every process's file output_NNNNN/<name>.txtCCCCC, in process order.
std::vector<std::string> every_file(int number, const std::string& name) {
  MPI_Barrier(MPI_COMM_WORLD);
  std::vector<std::string> out;
  for (int p = 1; p <= ncpu; ++p)
    out.push_back(file_bytes(fs::path("output_" + title(number)) / (name + ".txt" + title(p))));
  return out;
}

struct GalaxyRow {
  long clump;
  int cell;  // x cell of the galaxy particle (y and z are checked to be the centre's)
  long pid;
};

// The galaxies files of a snapshot: header and widths checked, the rows of all processes.
std::vector<GalaxyRow> galaxies(int number) {
  std::string header;
  for (const char* t : {"Associated_clump", "Stellar_Mass[M_Sol]", "x", "y", "z", "Galaxy_Particle_ID"})
    header += right_align(t, 20) + " ";
  std::vector<GalaxyRow> rows;
  for (const std::string& text : every_file(number, "galaxies_" + title(number))) {
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) continue;
    EXPECT_EQ(lines[0], header);
    for (std::size_t k = 1; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].size(), 125u) << lines[k];
      std::istringstream in(lines[k]);
      GalaxyRow r{};
      double mstar = 0, x = 0, y = 0, z = 0;
      in >> r.clump >> mstar >> x >> y >> z >> r.pid;
      EXPECT_GT(mstar, 0.0);
      EXPECT_EQ(cell_x(y), centre_yz);
      EXPECT_EQ(cell_x(z), centre_yz);
      r.cell = cell_x(x);
      rows.push_back(r);
    }
  }
  std::sort(rows.begin(), rows.end(), [](const GalaxyRow& a, const GalaxyRow& b) { return a.pid < b.pid; });
  return rows;
}

struct TreeRow {
  long clump, prog, outputnr;
  double mass, npart;
  int cell;  // x cell of the peak; -1 for a merged-progenitor row
  std::string text;
};

std::vector<TreeRow> trees(int number) {
  std::string header;
  for (const char* t : {"clump", "progenitor", "prog_outputnr"}) header += right_align(t, 15);
  for (const char* t : {"desc_mass", "desc_npart", "desc_x", "desc_y", "desc_z", "desc_vx", "desc_vy", "desc_vz"})
    header += right_align(t, 18);
  std::vector<TreeRow> rows;
  for (const std::string& text : every_file(number, "mergertree_" + title(number))) {
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) continue;
    EXPECT_EQ(lines[0], header);
    for (std::size_t k = 1; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].size(), 189u) << lines[k];
      TreeRow r{};
      r.text = lines[k];
      r.clump = std::stol(lines[k].substr(0, 15));
      r.prog = std::stol(lines[k].substr(15, 15));
      r.outputnr = std::stol(lines[k].substr(30, 15));
      if (r.clump < 0) {
        std::string zeros;
        for (int j = 0; j < 8; ++j) zeros += fmt_i(0, 18);
        EXPECT_EQ(lines[k].substr(45), zeros);
        r.cell = -1;
      } else {
        r.mass = std::stod(lines[k].substr(45, 18));
        r.npart = std::stod(lines[k].substr(63, 18));
        r.cell = cell_x(std::stod(lines[k].substr(81, 18)));
        EXPECT_EQ(cell_x(std::stod(lines[k].substr(99, 18))), centre_yz);
        EXPECT_EQ(cell_x(std::stod(lines[k].substr(117, 18))), centre_yz);
      }
      rows.push_back(r);
    }
  }
  std::sort(rows.begin(), rows.end(), [](const TreeRow& a, const TreeRow& b) { return a.cell < b.cell; });
  return rows;
}

// The past-merged file of a snapshot: (clump id, output number, galaxy particle id) per entry.
std::vector<std::array<std::int32_t, 3>> past_merged(int number) {
  const std::string count = file_bytes(progenitor_path(number, "progenitorcount.dat"));
  const std::string past = file_bytes(progenitor_path(number, "past_merged_progenitors.dat"));
  EXPECT_EQ(count.size(), 24u);
  std::int32_t c[6] = {};
  if (count.size() == 24u) std::memcpy(c, count.data(), 24);
  const std::size_t p = std::size_t(std::max(c[4], 0));
  EXPECT_EQ(past.size(), 28u * p);
  std::vector<std::array<std::int32_t, 3>> out(p);
  if (past.size() != 28u * p) return out;
  for (std::size_t k = 0; k < p; ++k)
    for (std::size_t b = 0; b < 3; ++b) std::memcpy(&out[k][b], past.data() + 4 * (b * p + k), 4);
  return out;
}

// Every tracer id of the progenitor file of a snapshot.
std::vector<std::int32_t> tracer_ids(int number) {
  const std::string count = file_bytes(progenitor_path(number, "progenitorcount.dat"));
  const std::string data = file_bytes(progenitor_path(number, "progenitor_data.dat"));
  std::int32_t c[6] = {};
  if (count.size() == 24u) std::memcpy(c, count.data(), 24);
  const std::size_t e = std::size_t(std::max(c[2], 0)), t = std::size_t(std::max(c[3], 0));
  std::vector<std::int32_t> out(t);
  EXPECT_GE(data.size(), 8 * e + 4 * t);
  if (t > 0 && data.size() >= 8 * e + 4 * t) std::memcpy(out.data(), data.data() + 8 * e, 4 * t);
  return out;
}

class MergerTreeCrossing : public testing::Test {
 protected:
  static void SetUpTestSuite() { workdir_ = std::make_unique<SharedWorkingDirectory>("merger_tree_crossing"); }
  static void TearDownTestSuite() { workdir_.reset(); }
  static inline std::unique_ptr<SharedWorkingDirectory> workdir_;

  void SetUp() override {
    unbinding_params_defaults();
    mergertree_params_defaults();
    unbind = clumpfind = make_mergertree = true;
    nmost_bound = 100;  // fewer than a centre cell holds
    prog_next = past_prog_next = 1;
    prog_count = past_prog_count = 0;
  }
  void TearDown() override {
    release_clump_run();
    unbind = clumpfind = make_mergertree = false;
    unbinding_params_defaults();
    mergertree_params_defaults();
    omp_set_num_threads(2);
  }
  // Snapshot `number` with the satellite's centre at x cell sx, on a fresh mesh and particle
  // store; `adjust` may change the velocities (by id - 1) before the clump finder runs.
  template <typename Adjust>
  void snapshot(int number, int sx, Adjust adjust) {
    if (pic) release_clump_run();
    set_mesh_params(level, level, 20000);
    build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.1));
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    poisson = true;
    poisson_params_defaults();
    init_poisson();
    ivar_clump = 0;
    density_threshold = 5.5;
    saddle_threshold = -1.0;  // every clump its own halo
    Layout l = layout(sx);
    adjust(l.v);
    load_particles(l.all);
    for (std::int32_t s = 1; s <= npart; ++s)
      for (int a = 1; a <= 3; ++a) vp(s, a) = l.v[std::size_t(idp(s) - 1)][std::size_t(a - 1)];
    run_snapshot_finder(number);
  }
  void snapshot(int number, int sx) {
    snapshot(number, sx, [](std::vector<std::array<double, 3>>&) {});
  }
};

// The galaxies of all processes at a snapshot as text, clumps named by the x cell of their
// galaxy particle (recorded in cell_of_clump for the trees of the next snapshots).
std::string crossing_summary(const Layout& l, std::map<int, std::map<long, int>>& cell_of_clump, int number) {
  std::ostringstream s;
  for (const GalaxyRow& g : galaxies(number)) {
    if (g.clump != 0) cell_of_clump[number][g.clump] = g.cell;
    s << "galaxy " << (g.clump != 0 ? cell_of_clump[number][g.clump] : -1) << " at " << g.cell << " pid " << g.pid
      << (g.pid == l.halo_galaxy ? " (halo)" : g.pid == l.satellite_galaxy ? " (satellite)" : "") << "\n";
  }
  return s.str();
}

TEST_F(MergerTreeCrossing, SatelliteMergesAndEmerges) {
  std::string first_summary;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    omp_set_num_threads(threads);
    prog_next = past_prog_next = 1;
    prog_count = past_prog_count = 0;
    std::map<int, std::map<long, int>> cell_of;  // snapshot -> clump id -> x cell of its galaxy
    std::ostringstream summary;
    for (int number = 1; number <= 4; ++number) {
      SCOPED_TRACE("snapshot " + std::to_string(number));
      const int sx = satellite_x[number];
      snapshot(number, sx);
      const Layout l = layout(sx);
      summary << crossing_summary(l, cell_of, number);
      // Every clump's galaxy is its centre particle; the orphan appears at snapshot 3 only.
      const std::vector<GalaxyRow> g = galaxies(number);
      if (number == 3) {
        ASSERT_EQ(g.size(), 2u);
        EXPECT_EQ(g[0].pid, l.halo_galaxy);
        EXPECT_EQ(g[0].cell, halo_x);
        EXPECT_NE(g[0].clump, 0);
        EXPECT_EQ(g[1].pid, l.satellite_galaxy);  // the orphan, on the halo's centre
        EXPECT_EQ(g[1].clump, 0);
        EXPECT_EQ(g[1].cell, halo_x);
      } else {
        ASSERT_EQ(g.size(), 2u);
        EXPECT_EQ(g[0].pid, l.halo_galaxy);
        EXPECT_EQ(g[0].cell, halo_x);
        EXPECT_EQ(g[1].pid, l.satellite_galaxy);
        EXPECT_EQ(g[1].cell, sx);
        EXPECT_NE(g[1].clump, 0);
      }
      if (number == 1) continue;

      // The tree rows against the lattice finder's masses and the expected progenitors.
      const std::map<int, double> mass = lattice_masses(l);
      const std::vector<TreeRow> t = trees(number);
      for (const TreeRow& r : t) summary << r.text.substr(0, 45 + 3 * 18) << " -> " << r.cell << "\n";
      std::map<long, int>& prev = cell_of[number - 1];
      std::map<long, int>& now = cell_of[number];
      auto expect_clump = [&](const TreeRow& r, int cell, long prog, long nr) {
        EXPECT_EQ(r.cell, cell);
        EXPECT_EQ(now.count(r.clump), 1u);
        EXPECT_EQ(now[r.clump], cell);
        EXPECT_EQ(r.prog, prog) << r.text;
        EXPECT_EQ(r.outputnr, nr) << r.text;
        EXPECT_NEAR(r.mass, mass.at(cell), 1e-9 * mass.at(cell)) << r.text;
        EXPECT_NEAR(r.npart, mass.at(cell) / pmass, 1e-6) << r.text;
      };
      auto id_at = [](const std::map<long, int>& ids, int cell) {
        for (const auto& [id, c] : ids)
          if (c == cell) return id;
        ADD_FAILURE() << "no clump at cell " << cell;
        return 0L;
      };
      const std::vector<std::array<std::int32_t, 3>> past = past_merged(number);
      if (number == 2) {
        ASSERT_EQ(t.size(), 2u);
        expect_clump(t[0], halo_x, id_at(prev, halo_x), 1);
        expect_clump(t[1], sx, id_at(prev, satellite_x[1]), 1);
        EXPECT_TRUE(past.empty());
      } else if (number == 3) {
        // One clump; the satellite of snapshot 2 merged into it, and carried as past-merged.
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].cell, -1);
        EXPECT_EQ(t[0].clump, -id_at(now, halo_x));
        EXPECT_EQ(t[0].prog, id_at(prev, satellite_x[2]));
        EXPECT_EQ(t[0].outputnr, 2);
        expect_clump(t[1], halo_x, id_at(prev, halo_x), 2);
        ASSERT_EQ(past.size(), 1u);
        EXPECT_EQ(past[0][0], id_at(prev, satellite_x[2]));
        EXPECT_EQ(past[0][1], 2);
        EXPECT_EQ(past[0][2], l.satellite_galaxy);
        // The clump's tracers hold particles of both haloes: the satellite of snapshot 4 has
        // this clump as a candidate, which the halo then takes.
        const std::vector<std::int32_t> ids = tracer_ids(number);
        const auto from_satellite = std::count_if(ids.begin(), ids.end(), [&](std::int32_t id) {
          return std::abs(id) >= l.satellite_ids;
        });
        EXPECT_GT(from_satellite, 0);
        EXPECT_LT(from_satellite, std::ptrdiff_t(ids.size()));
      } else {
        // The satellite emerges: its one candidate (the clump of snapshot 3) goes to the halo,
        // and it takes its past-merged self of snapshot 2; the entry leaves the file.
        ASSERT_EQ(t.size(), 2u);
        expect_clump(t[0], sx, -id_at(cell_of[2], satellite_x[2]), 2);
        expect_clump(t[1], halo_x, id_at(prev, halo_x), 3);
        EXPECT_TRUE(past.empty());
      }
    }
    if (threads == 1)
      first_summary = summary.str();
    else
      EXPECT_EQ(summary.str(), first_summary);
  }
}

// Bytes of int32 and real64 blocks, in order.
template <typename T>
void put(std::string& bytes, const std::vector<T>& values) {
  bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

TEST_F(MergerTreeCrossing, OlderSnapshotsByGalaxyParticleEnergy) {
  const int sx = satellite_x[2];
  const Layout l = layout(sx);
  // Snapshot 2 by hand: one progenitor whose only tracer lies in no clump, and three past-merged
  // progenitors, in the order of their galaxy particles: C on the halo's centre, made fast below;
  // B and A on the satellite's centre, B met first but A (the slow one) more strongly bound.
  const std::int32_t c = l.halo_first, b = l.satellite_first, a = l.satellite_galaxy;
  ASSERT_LT(b, a);
  if (myid == 1) {
    fs::create_directories("output_00002");
    std::string count, data, past;
    put(count, std::vector<std::int32_t>{16, 1, 1, 1, 3, 16});
    put(data, std::vector<std::int32_t>{5, 1, -l.outside});
    put(data, std::vector<double>{1.0, 1.0});
    put(past, std::vector<std::int32_t>{13, 12, 11, 1, 2, 1, c, b, a});
    put(past, std::vector<double>{0.1, 0.1, 0.1, 0.05, 0.05, 0.05});
    for (const auto& [name, bytes] : {std::pair{"progenitorcount.dat", count}, std::pair{"progenitor_data.dat", data},
                                      std::pair{"past_merged_progenitors.dat", past}})
      std::ofstream(progenitor_path(2, name), std::ios::binary) << bytes;
  }
  MPI_Barrier(MPI_COMM_WORLD);
  prog_next = past_prog_next = 3;  // as a run that has made two snapshots leaves them
  // C and a partner of opposite velocity: far above the escape speed, kept by their halo.
  snapshot(3, sx, [&](std::vector<std::array<double, 3>>& v) {
    v[std::size_t(c - 1)] = {100.0, 0.0, 0.0};
    v[std::size_t(c)] = {-100.0, 0.0, 0.0};
  });
  const std::vector<TreeRow> t = trees(3);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].cell, halo_x);
  EXPECT_EQ(t[0].prog, -13);  // the unbound match stands, whatever copies the halo has
  EXPECT_EQ(t[0].outputnr, 1);
  EXPECT_EQ(t[1].cell, sx);
  EXPECT_EQ(t[1].prog, -11);  // A, not B
  EXPECT_EQ(t[1].outputnr, 1);
  const std::vector<std::array<std::int32_t, 3>> past = past_merged(3);
  ASSERT_EQ(past.size(), 1u);
  EXPECT_EQ(past[0], (std::array<std::int32_t, 3>{12, 2, b}));
  // B's orphan galaxy on the satellite's centre, after the two clump galaxies.
  const std::vector<GalaxyRow> g = galaxies(3);
  ASSERT_EQ(g.size(), 3u);
  const auto orphan = std::find_if(g.begin(), g.end(), [](const GalaxyRow& r) { return r.clump == 0; });
  ASSERT_NE(orphan, g.end());
  EXPECT_EQ(orphan->pid, b);
  EXPECT_EQ(orphan->cell, sx);
  EXPECT_EQ(std::count_if(g.begin(), g.end(), [](const GalaxyRow& r) { return r.clump == 0; }), 1);
}

// Two galaxy particles of tied energy: the halo's centre cell made fast (in opposite pairs, so
// that its bulk velocity stays small), two particles at rest one cell from the centre, on two
// processes where the process count allows: both are the halo's galaxy, each written by its
// process; on one process only one of them.
TEST_F(MergerTreeCrossing, TiedGalaxyParticlesBothWritten) {
  const int sx = satellite_x[1];
  const Layout l = layout(sx);
  const int offsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  auto particle_at = [&](const int d[3]) {
    for (std::int32_t id = l.halo_first - 1; id >= 1; --id) {
      const double* x = l.all[std::size_t(id - 1)].x;
      if (cell_x(x[0]) == halo_x + d[0] && cell_x(x[1]) == centre_yz + d[1] && cell_x(x[2]) == centre_yz + d[2])
        return id;
    }
    for (std::int32_t id = l.halo_first; id <= std::int32_t(l.all.size()); ++id) {
      const double* x = l.all[std::size_t(id - 1)].x;
      if (cell_x(x[0]) == halo_x + d[0] && cell_x(x[1]) == centre_yz + d[1] && cell_x(x[2]) == centre_yz + d[2])
        return id;
    }
    return std::int32_t(0);
  };
  // The first opposite pair of neighbours owned by two processes, else the first pair (chosen
  // once the mesh, and so the domains, exist).
  std::int32_t p = 0, q = 0;
  bool split = false;
  snapshot(1, sx, [&](std::vector<std::array<double, 3>>& v) {
    p = particle_at(offsets[0]);
    q = particle_at(offsets[1]);
    for (int k = 0; k < 6 && !split; k += 2) {
      const std::int32_t u = particle_at(offsets[k]), w = particle_at(offsets[k + 1]);
      if (owner_of(l.all[std::size_t(u - 1)].x) != owner_of(l.all[std::size_t(w - 1)].x)) {
        p = u;
        q = w;
        split = true;
      }
    }
    for (std::int32_t id = l.halo_first; id <= l.halo_galaxy; ++id)
      v[std::size_t(id - 1)] = {(id - l.halo_first) % 2 == 0 ? 1.5 : -1.5, 0.0, 0.0};
    v[std::size_t(p - 1)] = v[std::size_t(q - 1)] = {0.0, 0.0, 0.0};
  });
  ASSERT_TRUE(p > 0 && q > 0);
  if (ncpu > 1) {
    EXPECT_TRUE(split) << "no pair of neighbours of the centre on two processes";
  }
  const std::vector<GalaxyRow> g = galaxies(1);
  std::vector<std::int32_t> halo_pids;
  long halo_clump = 0;
  for (const GalaxyRow& r : g) {
    EXPECT_NE(r.clump, 0);  // no orphans at the first snapshot
    if (r.pid == l.satellite_galaxy) continue;
    halo_pids.push_back(std::int32_t(r.pid));
    if (halo_clump != 0) {
      EXPECT_EQ(r.clump, halo_clump);
    }
    halo_clump = r.clump;
  }
  EXPECT_EQ(g.size(), halo_pids.size() + 1);
  if (split) {
    EXPECT_EQ(halo_pids, (std::vector<std::int32_t>{std::min(p, q), std::max(p, q)}));
  } else {
    ASSERT_EQ(halo_pids.size(), 1u);
    EXPECT_TRUE(halo_pids[0] == p || halo_pids[0] == q) << halo_pids[0];
  }
}

}  // namespace
}  // namespace orvane::test
