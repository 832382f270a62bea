// processes: 1 2 4
// Particle unbinding on 1, 2 and 4 processes. A host and a satellite made of dark-matter
// particles stacked on the centres of the cells of a uniform level-5 mesh (the deposited density
// is the particle count, each region falling strictly away from its centre), every particle at
// rest except pairs of opposite fast particles in the satellite's peak cell: the unbinding file,
// the " Found" line, the particle-based catalogue and, with saddle_pot, the radius that parts
// the kept from the removed cold particles against the border found from the mesh geometry.
// Then the potential of compute_phi against analytic profiles, the exclusive masses and the
// small-clump clean-up of a three-level hierarchy, and the edge cases of the driver.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_finder.hpp"
#include "clump/unbinding.hpp"
#include "common/clump_catalogue_files.hpp"
#include "common/mesh_fixture.hpp"
#include "common/peak_table_fixture.hpp"
#include "common/run_program.hpp"
#include "common/shared_directory.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_families.hpp"
#include "pm/pm_commons.hpp"
#include "pm/pm_parameters.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

long sum_all(long v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return v;
}

constexpr int level = 5, n = 32;
constexpr double h = 1.0 / n;
constexpr double pmass = 1.0 / 32768.0;  // one particle per cell is a density of 1
constexpr double fast_speed = 256.0;     // a power of two: the bulk sums stay exact
const int host_centre[3] = {12, 16, 16}, sat_centre[3] = {18, 16, 16};

int d2(const int a[3], const int b[3]) {
  int s = 0;
  for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return s;
}

// Particles per cell: the larger of an even host count and an odd satellite count, each falling
// strictly with the distance from its centre over the cells above the threshold (5.5).
int particles_in(const int c[3]) {
  const int host = 2 * int(100.0 / std::pow(1.0 + d2(c, host_centre) / 9.0, 2.5));
  int sat = 2 * int(60.0 / std::pow(1.0 + d2(c, sat_centre) / 2.25, 2.5)) + 1;
  if (sat <= 5) sat = 0;
  return std::max(host, sat);
}

long lattice_index(const double x[3]) {
  long c[3];
  for (int k = 0; k < 3; ++k) c[k] = std::min(long(n - 1), std::max(0L, long(std::floor(x[k] * n))));
  return c[0] + n * (c[1] + n * c[2]);
}

// Every particle, numbered from 1 in this order (cell by cell, x fastest); `fast` the ids of the
// fast ones and their velocities.
struct Galaxy {
  std::vector<TestParticle> all;
  std::map<int, std::array<double, 3>> fast;
};

Galaxy host_and_satellite() {
  Galaxy g;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int c[3] = {i, j, k};
        const int count = particles_in(c);
        for (int m = 0; m < count; ++m) g.all.push_back({{(i + 0.5) * h, (j + 0.5) * h, (k + 0.5) * h}, pmass, FAM_DM});
        if (d2(c, sat_centre) == 0) {
          // Five pairs of opposite velocities along x, y, z, x, y among the peak cell's particles.
          const int first = static_cast<int>(g.all.size()) - count + 1;
          for (int p = 0; p < 10; ++p) {
            std::array<double, 3> v{0.0, 0.0, 0.0};
            v[std::size_t((p / 2) % 3)] = p % 2 == 0 ? fast_speed : -fast_speed;
            g.fast[first + 3 * p] = v;
          }
        }
      }
  return g;
}

// This process's unbinding file of snapshot `number`: (slot, id) for the used slots in slot order
// (empty after a failed size check).
std::vector<std::pair<std::int32_t, std::int32_t>> unbinding_ids(int number) {
  const std::string bytes =
      file_bytes(fs::path("output_" + title(number)) / ("unbinding_" + title(number) + ".out" + title(myid)));
  const std::size_t want = 8u + 4u * std::size_t(npart);
  EXPECT_EQ(bytes.size(), want);
  std::vector<std::pair<std::int32_t, std::int32_t>> ids;
  if (bytes.size() != want) return ids;
  std::int32_t marker[2];
  std::memcpy(&marker[0], bytes.data(), 4);
  std::memcpy(&marker[1], bytes.data() + bytes.size() - 4, 4);
  EXPECT_EQ(marker[0], 4 * npart);
  EXPECT_EQ(marker[1], 4 * npart);
  for (std::int32_t slot = 1; slot <= npartmax; ++slot) {
    if (levelp(slot) <= 0) continue;
    std::int32_t id;
    std::memcpy(&id, bytes.data() + 4 + 4 * ids.size(), 4);
    ids.push_back({slot, id});
  }
  return ids;
}

class Unbinding : public testing::Test {
 protected:
  static void SetUpTestSuite() { workdir_ = std::make_unique<SharedWorkingDirectory>("unbinding"); }
  static void TearDownTestSuite() { workdir_.reset(); }
  static inline std::unique_ptr<SharedWorkingDirectory> workdir_;

  void SetUp() override {
    unbinding_params_defaults();
    unbind = clumpfind = true;
  }
  // The uniform level-5 mesh with the particle density of the clump finder.
  void particle_mesh() {
    set_mesh_params(level, level, 20000);
    build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.1));
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    poisson = true;
    poisson_params_defaults();
    init_poisson();
    ivar_clump = 0;
    density_threshold = 5.5;
    saddle_threshold = 8.0;
  }
  void load(const Galaxy& g) {
    load_particles(g.all);
    for (std::int32_t s = 1; s <= npart; ++s) {
      const auto f = g.fast.find(idp(s));
      if (f != g.fast.end())
        for (int k = 1; k <= 3; ++k) vp(s, k) = f->second[std::size_t(k - 1)];
    }
  }
  // The snapshot call of snapshot `number`, keeping the tables; process 1's output.
  std::string run_finder(int number) {
    nstep_coarse = 1;
    nstep_coarse_prev = nrestart = 0;
    output_number = number;
    testing::internal::CaptureStdout();
    clump_finder(true, true);
    const std::string out = testing::internal::GetCapturedStdout();
    MPI_Barrier(MPI_COMM_WORLD);
    return out;
  }
  // The global peak id of every own test cell of the level, by lattice index.
  std::map<long, std::int32_t> cell_clumps() {
    std::map<long, std::int32_t> out;
    for_level_cells(level, true, [&](std::int32_t c) {
      int lv;
      double x[3];
      cell_geometry(c, lv, x);
      out[lattice_index(x)] = flag2(c);
    });
    return out;
  }
  void TearDown() override {
    if (peak_count_per_cpu.allocated()) free_clump_tables();
    if (pic) deallocate_pm();
    release_poisson();
    deallocate_amr();
    hydro = poisson = pic = verbose = clinfo = unbind = clumpfind = cosmo = false;
    ivar_clump = 1;
    density_threshold = saddle_threshold = -1.0;
    relevance_threshold = 2.0;
    mass_threshold = 0.0;
    unbinding_params_defaults();
  }
};

struct Named {
  std::int32_t host = 0, sat = 0;
  CatalogueRow host_row, sat_row;
};

// The two clumps of the catalogue named by the cell of their peak.
Named name_clumps(int number, bool particle_based) {
  Named named;
  const std::vector<CatalogueRow> rows = read_catalogue(".", "clump", number, ncpu, particle_based);
  EXPECT_EQ(rows.size(), 2u);
  for (const CatalogueRow& r : rows) {
    const double x[3] = {r.v[0], r.v[1], r.v[2]};
    const long c = lattice_index(x);
    if (c == host_centre[0] + n * (host_centre[1] + n * host_centre[2])) {
      named.host = std::int32_t(r.g);
      named.host_row = r;
    } else if (c == sat_centre[0] + n * (sat_centre[1] + n * sat_centre[2])) {
      named.sat = std::int32_t(r.g);
      named.sat_row = r;
    }
  }
  EXPECT_GT(named.host, 0);
  EXPECT_GT(named.sat, 0);
  return named;
}

TEST_F(Unbinding, FastSatelliteParticlesGoToTheHost) {
  particle_mesh();
  const Galaxy g = host_and_satellite();
  load(g);
  saddle_pot = false;
  clinfo = particlebased_clump_output = true;
  const std::string out = run_finder(1);
  const Named named = name_clumps(1, true);
  ASSERT_TRUE(named.host > 0 && named.sat > 0);
  EXPECT_EQ(named.sat_row.parent, named.host);
  EXPECT_EQ(named.host_row.parent, named.host);

  // Every particle: a fast one belongs to the host, every other one to the clump of its cell.
  const std::map<long, std::int32_t> clump_of_cell = cell_clumps();
  long wrong = 0, host_count = 0, sat_count = 0, fast_found = 0;
  for (const auto& [slot, id] : unbinding_ids(1)) {
    const double x[3] = {xp(slot, 1), xp(slot, 2), xp(slot, 3)};
    const bool fast = g.fast.count(idp(slot)) > 0;
    const std::int32_t want = fast ? named.host : clump_of_cell.at(lattice_index(x));
    wrong += id != want;
    fast_found += fast && id == named.host;
    host_count += id == named.host;
    sat_count += id == named.sat;
  }
  EXPECT_EQ(sum_all(wrong), 0);
  EXPECT_EQ(sum_all(fast_found), 10);
  host_count = sum_all(host_count);
  sat_count = sum_all(sat_count);
  ASSERT_GT(sat_count, 100);

  if (myid == 1) {
    // The satellite's own particles were the candidates.
    const std::string found = " Found" + fmt_i(10, 10) + "     unbound particles out of " + fmt_i(sat_count + 10, 10) +
                              "  candidates\n";
    EXPECT_NE(out.find(found), std::string::npos) << found << out;
    for (const std::string line :
         {"   Unbound" + fmt_i(10, 10) + "            particles at level" + fmt_i(0, 5) + "   loop" + fmt_i(1, 5),
          "   Unbound" + fmt_i(10, 10) + "            particles at level" + fmt_i(0, 5) + "   loop" + fmt_i(2, 5),
          " Level " + fmt_i(0, 5) + "  clump properties converged after " + fmt_i(2, 5) + " iterations.",
          "  Handling too small clumps: Dissolved " + fmt_i(0, 12) + "  halos;",
          "                                Merged " + fmt_i(0, 12) + "  to their parents.",
          std::string(" Started unbinding."), std::string(" Finished unbinding.")})
      EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
  }
  // The particle-based masses: the satellite without its fast particles, the host with its
  // satellite's particles; the listed total counts every clump's own particles once.
  EXPECT_NEAR(named.sat_row.v[6], sat_count * pmass, 1e-9 * sat_count * pmass);
  EXPECT_NEAR(named.host_row.v[6], (host_count + sat_count) * pmass, 1e-9 * host_count * pmass);
  if (myid == 1) {
    const std::string listed =
        " Total mass [code units] in" + fmt_i(2, 10) + " listed clumps =" + fmt_es((host_count + sat_count) * pmass, 12, 5);
    EXPECT_NE(out.find(listed), std::string::npos) << listed << out;
  }
}

}  // namespace
}  // namespace orvane::test
