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
#include "common/clump_catalogue_files.hpp"
#include "common/clump_run_fixture.hpp"
#include "common/host_satellite.hpp"
#include "common/lattice_clumps.hpp"
#include "common/mesh_fixture.hpp"
#include "common/peak_table_fixture.hpp"
#include "common/run_program.hpp"
#include "common/shared_directory.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_families.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// This process's unbinding file of snapshot `number`: (slot, id) for the used slots in slot order
// (empty after a failed size check); the record's length markers are checked too.
std::vector<std::pair<std::int32_t, std::int32_t>> unbinding_ids(int number) {
  const std::string bytes =
      file_bytes(fs::path("output_" + title(number)) / ("unbinding_" + title(number) + ".out" + title(myid)));
  const std::vector<std::pair<std::int32_t, std::int32_t>> ids = used_slot_values(bytes);
  if (bytes.size() != 8u + 4u * std::size_t(npart)) return ids;
  std::int32_t marker[2];
  std::memcpy(&marker[0], bytes.data(), 4);
  std::memcpy(&marker[1], bytes.data() + bytes.size() - 4, 4);
  EXPECT_EQ(marker[0], 4 * npart);
  EXPECT_EQ(marker[1], 4 * npart);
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
  std::string run_finder(int number) { return run_snapshot_finder(number); }
  void TearDown() override {
    release_clump_run();
    unbind = clumpfind = cosmo = false;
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
  Galaxy g = host_and_satellite();
  // Gas tracers of the default mass -1 in the satellite's peak cell, numbered after every other
  // particle: they belong to no clump and weigh nothing in the masses and counts below.
  const int first_tracer = static_cast<int>(g.all.size()) + 1;
  for (int k = 0; k < 20; ++k)
    g.all.push_back({{(sat_centre[0] + 0.5) * h, (sat_centre[1] + 0.5) * h, (sat_centre[2] + 0.5) * h}, -1.0,
                     FAM_TRACER_GAS});
  load(g);
  saddle_pot = false;
  clinfo = particlebased_clump_output = true;
  const std::string out = run_finder(1);
  const Named named = name_clumps(1, true);
  ASSERT_TRUE(named.host > 0 && named.sat > 0);
  EXPECT_EQ(named.sat_row.parent, named.host);
  EXPECT_EQ(named.host_row.parent, named.host);

  // Every particle: a fast one belongs to the host, every other one to the clump of its cell.
  const std::vector<int> partition = lattice_partition();
  const std::int32_t name[3] = {0, named.host, named.sat};
  long wrong = 0, host_count = 0, sat_count = 0, fast_found = 0;
  for (const auto& [slot, id] : unbinding_ids(1)) {
    const double x[3] = {xp(slot, 1), xp(slot, 2), xp(slot, 3)};
    const bool fast = g.fast.count(idp(slot)) > 0;
    const std::int32_t want = idp(slot) >= first_tracer ? 0 : fast ? named.host : name[partition[std::size_t(lattice_index(x))]];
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
    for (const std::string& line : std::vector<std::string>{
             "   Unbound" + fmt_i(10, 10) + "            particles at level" + fmt_i(0, 5) + "   loop" + fmt_i(1, 5),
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


TEST_F(Unbinding, SaddlePotentialRemovesTheColdParticlesBeyondTheNearestBorder) {
  particle_mesh();
  const Galaxy g = host_and_satellite();
  load(g);
  clinfo = true;  // saddle_pot is on by default
  const std::string out = run_finder(2);
  const Named named = name_clumps(2, false);
  ASSERT_TRUE(named.host > 0 && named.sat > 0);
  const double peak[3] = {named.sat_row.v[0], named.sat_row.v[1], named.sat_row.v[2]};

  // The nearest border from the mesh: the midpoints between the centres of a satellite cell and
  // of a touching host cell.
  const std::vector<int> partition = lattice_partition();
  double border2 = 1e300;
  for (int k = 1; k < n - 1; ++k)
    for (int j = 1; j < n - 1; ++j)
      for (int i = 1; i < n - 1; ++i) {
        if (partition[std::size_t(i + n * (j + n * k))] != 2) continue;
        for (int dk = -1; dk <= 1; ++dk)
          for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
              if (partition[std::size_t(i + di + n * (j + dj + n * (k + dk)))] != 1) continue;
              const double mid[3] = {(i + 0.5 + 0.5 * di) * h, (j + 0.5 + 0.5 * dj) * h, (k + 0.5 + 0.5 * dk) * h};
              double r2 = 0.0;
              for (int a = 0; a < 3; ++a) r2 += (mid[a] - peak[a]) * (mid[a] - peak[a]);
              border2 = std::min(border2, r2);
            }
      }
  const double border = std::sqrt(border2);

  // The cold particles of the satellite's cells: kept inside the border, handed to the host at
  // and beyond it; one radius parts them.
  double kept_max = 0.0, removed_min = 1e300;
  long wrong = 0, removed = 0, kept = 0;
  for (const auto& [slot, id] : unbinding_ids(2)) {
    const double x[3] = {xp(slot, 1), xp(slot, 2), xp(slot, 3)};
    const int where = partition[std::size_t(lattice_index(x))];
    if (g.fast.count(idp(slot))) {
      wrong += id != named.host;
      continue;
    }
    if (where != 2) {
      wrong += id != (where == 1 ? named.host : 0);
      continue;
    }
    double r2 = 0.0;
    for (int a = 0; a < 3; ++a) r2 += (x[a] - peak[a]) * (x[a] - peak[a]);
    const double r = std::sqrt(r2);
    if (id == named.sat) {
      kept_max = std::max(kept_max, r);
      ++kept;
    } else {
      wrong += id != named.host;
      removed_min = std::min(removed_min, r);
      ++removed;
    }
  }
  double extremes[2] = {kept_max, -removed_min};
  MPI_Allreduce(MPI_IN_PLACE, extremes, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(sum_all(wrong), 0);
  removed = sum_all(removed);
  kept = sum_all(kept);
  EXPECT_GT(removed, 100);
  EXPECT_GT(kept, 100);
  // The catalogue gives the peak to 10 digits.
  EXPECT_LT(extremes[0], border - 1e-7);
  EXPECT_GE(-extremes[1], border - 1e-7);
  if (myid == 1) {
    const std::string found = " Found" + fmt_i(10 + removed, 10) + "     unbound particles out of " +
                              fmt_i(10 + removed + kept, 10) + "  candidates\n";
    EXPECT_NE(out.find(found), std::string::npos) << found << out;
  }
}

// The driver's cases, each a run of snapshot 3 on the host and satellite.
struct DriverCase {
  const char* name;
  std::function<void()> set;
  std::vector<std::string> lines;   // lines process 1 prints
  std::vector<std::string> absent;  // texts it does not print
  bool clumps;                      // catalogues written
};

TEST_F(Unbinding, DriverEdgeCases) {
  const std::string pass0 = "   Unbound" + fmt_i(10, 10) + "            particles at level" + fmt_i(0, 5);
  const std::string found = " Found" + fmt_i(10, 10) + "     unbound particles out of ";
  const DriverCase cases[] = {
      {"no clump anywhere",
       [] {
         density_threshold = 1e6;
         cosmo = true;
         aexp = 0.5;
         omega_m = 0.3;
       },
       {" Started unbinding.", " I have no clumps to work with. Skipping unbinding.", " Finished unbinding."},
       {"Outputing clump properties", "unbound particles out of", "Unbound"},
       false},
      {"iter_properties off: one pass, the final one",
       [] { iter_properties = false; },
       {pass0},
       {"loop", "clump properties converged", "WARNING"},
       true},
      {"repeat_max 1: one pass and the warning",
       [] { repeat_max = 1; },
       {"WARNING: Level " + fmt_i(0, 5) + "not converged after " + fmt_i(1, 5) +
        "iterations. Moving on to next step."},
       {"Unbound", "clump properties converged"},
       true},
      {"without clinfo no pass line", [] { clinfo = false; }, {" Started unbinding."},
       {"Unbound", "unbound particles out of"}, true},
  };
  int number = 3;
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    particle_mesh();
    load(host_and_satellite());
    saddle_pot = false;
    clinfo = true;
    c.set();
    const std::string out = run_finder(number);
    if (myid == 1) {
      for (const std::string& line : c.lines) EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
      for (const std::string& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
      // A single pass of every level is the final one: the fast particles are found all the same.
      if (c.clumps && clinfo) {
        EXPECT_NE(out.find(found), std::string::npos) << out;
      }
    }
    // Every process writes its file; with no clump it holds zeros only.
    long nonzero = 0;
    const auto ids = unbinding_ids(number);
    EXPECT_EQ(long(ids.size()), long(npart));
    for (const auto& [slot, id] : ids) nonzero += id != 0;
    if (!c.clumps) {
      EXPECT_EQ(sum_all(nonzero), 0);
      EXPECT_FALSE(fs::exists("output_" + title(number) + "/clump_" + title(number) + ".txt00001"));
      EXPECT_DOUBLE_EQ(unbind_gravconst, 0.5 * 0.11936621305607419 * 0.3);
    } else {
      EXPECT_GT(sum_all(nonzero), 1000);
      EXPECT_EQ(unbind_gravconst, 1.0);
    }
    TearDown();
    SetUp();
    ++number;
  }
}

// ---- The potential of a profile ------------------------------------------------------------------

// One clump (slot 1) with the bin radii of get_cmp_noiter for outer radius R and the mass M(r)
// at each; returns the largest error of cmp_phi against phi at the radii R/4, R/2 and 3R/4 of
// the grid (bins N/4, N/2, 3N/4).
double profile_error(int N, bool log_bins, double R, const std::function<double(double)>& mass,
                     const std::function<double(double)>& phi) {
  nmassbins = N;
  logbins = log_bins;
  cmp_rmin = R / 64.0;
  cmp_distances.allocate({1, 0}, {1, N}, "cmp_distances", 0.0);
  cmp_mass.allocate({1, 0}, {1, N}, "cmp_mass", 0.0);
  cmp_phi.allocate({0}, {N}, "cmp_phi", 0.0);
  cmp_distances(1, N) = R;
  for (int k = 1; k < N; ++k)
    cmp_distances(1, k) = log_bins ? cmp_rmin * std::pow(R / cmp_rmin, double(k) / N) : k * R / N;
  for (int k = 1; k <= N; ++k) cmp_mass(1, k) = mass(cmp_distances(1, k));
  compute_phi(1);
  double worst = 0.0;
  for (int k : {N / 4, N / 2, 3 * N / 4}) worst = std::max(worst, std::fabs(cmp_phi(k) - phi(cmp_distances(1, k))));
  // Outside the outermost particle the clump is a point mass.
  EXPECT_DOUBLE_EQ(cmp_phi(N), -unbind_gravconst * mass(R) / R);
  return worst;
}

TEST_F(Unbinding, PotentialOfProfilesConvergesAtSecondOrder) {
  const double M = 3.0, R = 2.0, a = 0.7;
  unbind_gravconst = 1.7;
  const double G = unbind_gravconst;
  struct Profile {
    const char* name;
    std::function<double(double)> mass, phi;
    bool exact;  // M/r^2 linear in r: the trapezoid rule is exact
  };
  const Profile profiles[] = {
      {"point mass", [&](double) { return M; }, [&](double r) { return -G * M / r; }, false},
      {"uniform sphere", [&](double r) { return M * std::pow(std::min(r, R) / R, 3); },
       [&](double r) { return -G * M * (3 * R * R - r * r) / (2 * R * R * R); }, true},
      // Plummer cut at R: the point mass of the part inside R plus the integral of M/r^2 to R.
      {"Plummer sphere", [&](double r) { return M * r * r * r / std::pow(r * r + a * a, 1.5); },
       [&](double r) {
         const double mR = M * R * R * R / std::pow(R * R + a * a, 1.5);
         return -G * mR / R - G * M * (1.0 / std::sqrt(r * r + a * a) - 1.0 / std::sqrt(R * R + a * a));
       },
       false},
  };
  for (const Profile& p : profiles)
    for (bool log_bins : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (log_bins ? ", logarithmic bins" : ", equal bins"));
      double previous = 0.0;
      for (int N : {32, 64, 128, 256}) {
        const double err = profile_error(N, log_bins, R, p.mass, p.phi);
        if (p.exact) {
          EXPECT_LT(err, 1e-13 * G * M / R) << N;
          continue;
        }
        EXPECT_LT(err, 0.05 * G * M / R * (32.0 / N) * (32.0 / N) * (log_bins ? 4 : 1)) << N;
        if (N > 32) {
          EXPECT_GT(previous / err, 3.6) << N;
          EXPECT_LT(previous / err, 4.4) << N;
        }
        previous = err;
      }
    }
  unbind_gravconst = 1.0;
}

TEST_F(Unbinding, ClumpOfOuterRadiusZeroHasNoPotential) {
  nmassbins = 8;
  cmp_distances.allocate({1, 0}, {1, 8}, "cmp_distances", 0.0);
  cmp_mass.allocate({1, 0}, {1, 8}, "cmp_mass", 2.0);
  cmp_phi.allocate({0}, {8}, "cmp_phi", 1.0);
  compute_phi(1);
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(cmp_phi(k), 0.0);
  double minus_phi = 1.0;
  potential(1, 0.0, minus_phi);
  EXPECT_EQ(minus_phi, 0.0);
}

// ---- Exclusive masses and small clumps ----------------------------------------------------------

// On every process its own three-level hierarchy, no ghosts: halo A (slot 1, level 0), B (slot 2,
// level 1, merged into A), C (slot 3, level 0, merged into B); the particle slots 1-3 are A's own
// (mass 1 each), 4-6 B's (mass 2), 7-9 C's (mass 4); the lists as get_clumpparticles makes them.
class SmallClumps : public Unbinding {
 protected:
  std::int32_t gid[4] = {};
  void build() {
    make_table(myid, std::vector<int>(std::size_t(ncpu), 3));
    for (int s = 1; s <= 3; ++s) gid[s] = first_peak_id_per_cpu(myid) + s;
    clump_level(1) = 0;
    clump_level(2) = 1;
    clump_level(3) = 0;
    merge_target(1) = gid[1];
    merge_target(2) = gid[1];
    merge_target(3) = gid[2];
    for (int s = 1; s <= 3; ++s) relevance(s) = 10.0;
    npartmax = 9;
    mp.allocate1({9}, "mp", 0.0);
    allocate_unbinding_arrays();
    for (int p = 1; p <= 9; ++p) {
      mp(p) = p <= 3 ? 1.0 : p <= 6 ? 2.0 : 4.0;
      part_clump_id(p) = gid[(p - 1) / 3 + 1];
      if (p < 9) clump_next_part(p) = p + 1;
    }
    const int first[4] = {0, 1, 4, 7};
    for (int s = 1; s <= 3; ++s) {
      clump_first_part(s) = first[s];
      clump_last_part(s) = 9;
      clump_npart(s) = 10 - first[s];
    }
    is_halo(1) = 1;
    clump_mass_pb(1) = 21.0;
    clump_mass_pb(2) = 18.0;
    clump_mass_pb(3) = 12.0;
    unbind_partmass = 1.0;
  }
  void TearDown() override {
    deallocate_unbinding_arrays();
    mp.deallocate();
    free_clump_tables();
    flag2.deallocate();
    mass_threshold = 0.0;
    ndissolved = nmerged = 0;
  }
};

TEST_F(SmallClumps, ExclusiveMassesAddUpToTheInclusiveMass) {
  build();
  for (int l = 0; l <= 1; ++l) get_exclusive_clump_mass(l);
  EXPECT_EQ(clump_mass_exclusive(1), 3.0);
  EXPECT_EQ(clump_mass_exclusive(2), 6.0);
  EXPECT_EQ(clump_mass_exclusive(3), 12.0);
  EXPECT_EQ(clump_mass_exclusive(1) + clump_mass_exclusive(2) + clump_mass_exclusive(3), clump_mass_pb(1));
}

struct CleanupCase {
  const char* name;
  int level;
  bool for_halos, initial;
  double threshold;
  std::function<void()> tweak;
  std::array<int, 10> owner;  // the slot (1-3) each particle 1..9 belongs to afterwards, 0: none
  int dissolved, merged;
  std::set<int> cleared;      // slots whose particle count and masses are set to 0
};

TEST_F(SmallClumps, DissolveAndMergeCases) {
  const CleanupCase cases[] = {
      {"first pass: a halo below the threshold loses its whole hierarchy", 0, false, true, 21.5,
       [] { relevance(3) = 2.0; }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0, {1}},
      {"first pass: a halo exactly at the threshold stays", 0, false, true, 21.0, [] { relevance(3) = 2.0; },
       {0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, 0, {}},
      {"first pass: a sub-clump below the threshold goes to its parent", 1, false, true, 18.5, [] {},
       {0, 1, 1, 1, 1, 1, 1, 3, 3, 3}, 0, 1, {2}},
      {"a relevance at the threshold is never merged", 1, false, true, 100.0, [] { relevance(2) = 2.0; },
       {0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, 0, {}},
      {"a mass of 0 is never merged", 1, false, true, 100.0, [] { clump_mass_pb(2) = 0.0; },
       {0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, 0, {}},
      {"final call: a sub-clump judged by its exclusive mass", 1, false, false, 6.5, [] {},
       {0, 1, 1, 1, 1, 1, 1, 3, 3, 3}, 0, 1, {2}},
      {"final call: a sub-clump at its exclusive mass stays", 1, false, false, 6.0, [] {},
       {0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, 0, {}},
      {"final call for haloes: only the halo's own particles leave", 0, true, false, 3.5, [] {},
       {0, 0, 0, 0, 2, 2, 2, 3, 3, 3}, 1, 0, {1}},
      {"final call of a level: a halo is left alone", 0, false, false, 3.5, [] { relevance(3) = 2.0; },
       {0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, 0, {}},
  };
  for (const CleanupCase& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    c.tweak();
    mass_threshold = c.threshold;
    testing::internal::CaptureStdout();
    dissolve_small_clumps(c.level, c.for_halos, c.initial);
    const std::string out = testing::internal::GetCapturedStdout();
    for (int p = 1; p <= 9; ++p) EXPECT_EQ(part_clump_id(p), c.owner[std::size_t(p)] ? gid[c.owner[std::size_t(p)]] : 0) << p;
    for (int s = 1; s <= 3; ++s) {
      const bool cleared = c.cleared.count(s) > 0;
      EXPECT_EQ(clump_npart(s) == 0, cleared) << s;
      if (cleared) {
        EXPECT_EQ(clump_mass_pb(s) + clump_mass_exclusive(s), 0.0) << s;
      }
    }
    if (c.for_halos) {
      // Summed over every process's own hierarchy, printed by process 1, then reset.
      if (myid == 1) {
        const std::string lines = "  Handling too small clumps: Dissolved " + fmt_i(c.dissolved * ncpu, 12) +
                                  "  halos;\n                                Merged " + fmt_i(c.merged * ncpu, 12) +
                                  "  to their parents.\n";
        EXPECT_EQ(out, lines);
      }
      EXPECT_EQ(ndissolved + nmerged, 0);
    } else {
      EXPECT_EQ(ndissolved, c.dissolved);
      EXPECT_EQ(nmerged, c.merged);
      EXPECT_EQ(out, "");
    }
    TearDown();
  }
}


TEST_F(SmallClumps, BulkVelocityConvergence) {
  struct Case {
    const char* name;
    double before, after;  // bulk speed of the previous pass and of this one
    bool converged;
  };
  const Case cases[] = {
      {"both 0 (0/0)", 0.0, 0.0, true},
      {"0 after a motion", 1.0, 0.0, false},
      {"unchanged", 1.0, 1.0, true},
      {"changed by 2%", 1.0, 1.02, false},
      {"changed by 0.5%", 1.0, 1.005, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    vp.allocate1({9, 3}, "vp", 0.0);
    for (int p = 4; p <= 9; ++p) vp(p, 1) = c.after;  // B's list: its own and C's particles
    for (int s = 1; s <= 3; ++s) clump_to_iterate(s) = s == 2;
    clump_vel_pb(2, 1) = c.before;
    unbind_loop_again = false;
    get_clump_properties_pb(false, 1);
    EXPECT_EQ(clump_mass_pb(2), 18.0);
    EXPECT_DOUBLE_EQ(clump_vel_pb(2, 1), c.after);
    EXPECT_EQ(unbind_loop_again, !c.converged);
    EXPECT_EQ(clump_to_iterate(2) == 1, !c.converged);
    vp.deallocate();
    TearDown();
  }
}

}  // namespace
}  // namespace orvane::test
