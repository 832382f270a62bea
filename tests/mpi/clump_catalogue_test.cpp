// processes: 1 2 4
// The clump finder's merging, clump properties and files on 1, 2 and 4 processes: gas blobs on
// uniform meshes against the independent lattice finder (catalogue rows, halo rows, totals, the
// clump field and the refined peak positions), the merging edge cases on lines of cells made by
// hand, the periodic centre, the partial values of ghost peaks, the skip rule, and the particle
// clumps of Plummer spheres with their id_clump file.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/snapshot_dir.hpp"
#include "amr/snapshot_lists.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_files.hpp"
#include "clump/clump_finder.hpp"
#include "common/clump_catalogue_files.hpp"
#include "common/clump_fields.hpp"
#include "common/clump_run_fixture.hpp"
#include "common/lattice_clumps.hpp"
#include "common/mesh_fixture.hpp"
#include "common/record_layout.hpp"
#include "common/run_program.hpp"
#include "common/shared_directory.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Lattice index of the cell of a uniform level-`level` mesh that holds x (box units).
long lattice_of(const double x[3], int level) {
  const long n = 1L << level;
  long c[3];
  for (int d = 0; d < 3; ++d) c[d] = std::min(n - 1, std::max(0L, long(std::floor(x[d] * n))));
  return c[0] + n * (c[1] + n * c[2]);
}

long lattice_of_cell(std::int32_t cell) {
  int level;
  double x[3];
  cell_geometry(cell, level, x);
  return lattice_of(x, level);
}

// The field on the lattice of the uniform level, from the own cells of every process.
std::vector<double> lattice_field(int level, const std::function<double(std::int32_t)>& density) {
  std::vector<long> keys;
  std::vector<double> values;
  for_cells(level, true, [&](std::int32_t c) {
    keys.push_back(lattice_of_cell(c));
    values.push_back(density(c));
  });
  const std::vector<long> all_keys = gather_all(keys);
  const std::vector<double> all_values = gather_all(values);
  std::vector<double> rho(std::size_t(1) << (3 * level), 0.0);
  for (std::size_t i = 0; i < all_keys.size(); ++i) rho[std::size_t(all_keys[i])] = all_values[i];
  return rho;
}

// ---- The files -----------------------------------------------------------------------------------

using Row = CatalogueRow;

// The rows of every process's files, read in the working directory.
std::vector<Row> catalogue(const std::string& kind, int number) { return read_catalogue(".", kind, number, ncpu); }

// The lattice peak of a row: the cell that holds its refined peak position.
long peak_of(const Row& r, int level) {
  const double x[3] = {r.v[0], r.v[1], r.v[2]};
  return lattice_of(x, level);
}

void expect_close(double got, double want, double rel, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), rel * std::fabs(want)) << what << ": " << got << " against " << want;
}

class ClumpCatalogue : public testing::Test {
 protected:
  static void SetUpTestSuite() { workdir_ = std::make_unique<SharedWorkingDirectory>("clump_catalogue"); }
  static void TearDownTestSuite() { workdir_.reset(); }
  static inline std::unique_ptr<SharedWorkingDirectory> workdir_;
  void build_gas(int level, const Field& gas) { build_gas_mesh(level, level, sphere_rule(0.5, 0.5, 0.5, 0.1), gas); }
  std::string run_finder(int number) { return run_snapshot_finder(number); }
  void TearDown() override {
    release_clump_run();
  }
};

TEST_F(ClumpCatalogue, ThreeBlobsAgainstTheLatticeFinder) {
  build_gas(5, three_blobs);
  density_threshold = 1.3;
  saddle_threshold = 1.5;
  output_clump_field = clinfo = true;
  const std::string out = run_finder(1);
  const std::vector<double> rho = lattice_field(5, [](std::int32_t c) { return uold(c, 1); });
  const LatticeClumps want = lattice_clumps(rho, 32, 1.0, 1.3, 2.0, 1.5);
  ASSERT_EQ(want.peaks.size(), 3u);
  ASSERT_EQ(want.relevant, 2);
  ASSERT_EQ(want.halos, 1);
  const long A = lattice_of(ca, 5), B = lattice_of(cb, 5), C = lattice_of(cc, 5);
  ASSERT_EQ(want.peaks.at(C).clump, A);

  if (myid == 1) {
    for (const char* line : {" Found 2 relevant peaks\n", " Found 1 halos\n", " Now merging irrelevant peaks.\n",
                             " Computing relevant clump properties.\n", " Now merging peaks into halos.\n",
                             " Outputing clump properties to disc.\n", " Outputing clump field to disc\n"})
      EXPECT_NE(out.find(line), std::string::npos) << line << out;
    double above = 0.0;
    for (const auto& [p, q] : want.peaks) above += q.mass;
    const std::string totals[2] = {
        " Total mass [code units] above threshold =" + fmt_es(above, 12, 5) + "\n",
        " Total mass [code units] in" + fmt_i(2, 10) + " listed clumps =" +
            fmt_es(want.peaks.at(A).mass + want.peaks.at(B).mass, 12, 5) + "\n"};
    for (const std::string& t : totals) EXPECT_NE(out.find(t), std::string::npos) << t << out;
  }

  // The clump rows: A and B, both in A's halo.
  const std::vector<Row> rows = catalogue("clump", 1);
  ASSERT_EQ(rows.size(), 2u);
  std::map<long, long> lattice_peak;  // global id -> lattice peak
  for (const Row& r : rows) lattice_peak[r.g] = peak_of(r, 5);
  long halo_of_a = 0;
  for (const Row& r : rows) {
    const long p = lattice_peak.at(r.g);
    ASSERT_TRUE(p == A || p == B) << p;
    const LatticePeak& q = want.peaks.at(p);
    SCOPED_TRACE(p == A ? "A" : "B");
    EXPECT_EQ(r.ncell, q.ncell);
    expect_close(r.v[3], q.min_density, 1e-9, "rho-");
    expect_close(r.v[4], q.density, 1e-9, "rho+");
    expect_close(r.v[5], q.mass / q.volume, 1e-9, "rho_av");
    expect_close(r.v[6], q.mass, 1e-9, "mass_cl");
    expect_close(r.v[7], q.relevance, 1e-9, "relevance");
    EXPECT_EQ(r.lev, " 0");
    EXPECT_EQ(lattice_peak.at(r.halo), A);
    EXPECT_EQ(lattice_peak.at(r.parent), A);
    if (p == A) halo_of_a = r.g;
  }
  const std::vector<Row> halos = catalogue("halo", 1);
  ASSERT_EQ(halos.size(), 1u);
  EXPECT_EQ(halos[0].g, halo_of_a);
  EXPECT_EQ(halos[0].ncell, want.peaks.at(A).ncell + want.peaks.at(B).ncell);
  EXPECT_EQ(halos[0].ncell, want.peaks.at(A).halo_ncell);
  expect_close(halos[0].v[4], want.peaks.at(A).mass + want.peaks.at(B).mass, 1e-9, "halo mass");
  expect_close(halos[0].v[3], want.peaks.at(A).density, 1e-9, "halo rho+");

  // Peak positions: the lattice's partial Newton step, within half a cell of each centre.
  long wrong = 0;
  for (std::int32_t i = 1; i <= npeaks; ++i) {
    const long p = lattice_of_cell(peak_cell(i));
    const LatticePeak& q = want.peaks.at(p);
    const double* centre = p == A ? ca : p == B ? cb : cc;
    for (int d = 0; d < 3; ++d) {
      wrong += std::fabs(peak_position(i, d + 1) - q.position[d]) > 1e-12;
      wrong += std::fabs(peak_position(i, d + 1) - centre[d]) >= 0.5 * h5;
    }
  }
  EXPECT_EQ(sum_all(wrong), 0);
  expect_close(mass_above_threshold, want.peaks.at(A).mass + want.peaks.at(B).mass, 1e-12, "mass above threshold");

  // The clump field: the lists of this process in their layout; every cell, own or ghost, holds
  // the clump of its lattice cell; the own cells of each clump are its ncell.
  const std::string bytes = file_bytes(fs::path("output_00001") / ("clump_field_00001.out" + title(myid)));
  const std::vector<RecordPlace> records = records_of(bytes);
  std::size_t r = 0;
  long field_wrong = 0;
  std::map<long, long> own_cells;
  auto int_at = [&](std::size_t rec, std::size_t k) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + records[rec].payload() + 4 * k, 4);
    return v;
  };
  std::vector<std::int32_t> grids;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int k = 1; k <= ncpu + nboundary; ++k) {
      list_grids(k, l, grids);
      ASSERT_LT(r + 1, records.size());
      EXPECT_EQ(records[r].size, 4u);
      EXPECT_EQ(int_at(r, 0), l);
      EXPECT_EQ(int_at(r + 1, 0), std::int32_t(grids.size()));
      r += 2;
      if (grids.empty()) continue;
      for (int ind = 1; ind <= 8; ++ind, ++r) {
        ASSERT_LT(r, records.size());
        ASSERT_EQ(records[r].size, 4 * grids.size());
        for (std::size_t g = 0; g < grids.size(); ++g) {
          const std::int32_t id = int_at(r, g);
          const std::int32_t c = cell_index(ind, grids[g]);
          const long label = l == 5 ? want.label[std::size_t(lattice_of_cell(c))] : -1;
          field_wrong += id == 0 ? label != -1 : !lattice_peak.count(id) || lattice_peak.at(id) != label;
          if (k == myid && id != 0) ++own_cells[id];
        }
      }
    }
  EXPECT_EQ(r, records.size());
  EXPECT_EQ(sum_all(field_wrong), 0);
  for (const Row& row : rows) EXPECT_EQ(sum_all(own_cells[row.g]), row.ncell) << row.g;
  if (myid == 1) {
    EXPECT_EQ(file_bytes("output_00001/clump_field_file_descriptor.txt"),
              "nvar        = 1\nvariable # 1: Level 0 clump id\n");
  }

  // The clump map: one line per labelled test cell of this process, in test-cell order, with
  // its centre, level and clump.
  write_clump_map();
  const std::vector<std::string> map =
      lines_of(file_bytes(fs::path("output_00001") / ("clump_map.csv" + title(myid))));
  std::size_t m = 0;
  long map_wrong = 0;
  for (std::int32_t t = 1; t <= test_cell_count; ++t) {
    const std::int32_t c = test_cell_index(t);
    if (flag2(c) == 0) continue;
    ASSERT_LT(m, map.size());
    const std::string& l = map[m++];
    ASSERT_EQ(l.size(), 3u * 19u + 5u + 8u) << l;
    int lv;
    double x[3];
    cell_geometry(c, lv, x);
    for (int d = 0; d < 3; ++d) {
      map_wrong += l[std::size_t(18 + 19 * d)] != ',';
      map_wrong += std::fabs(std::stod(l.substr(std::size_t(19 * d), 18)) - x[d]) > 1e-9;
    }
    map_wrong += std::stol(l.substr(57, 4)) != 5 || l[61] != ',' || std::stol(l.substr(62, 8)) != flag2(c);
  }
  EXPECT_EQ(m, map.size());
  EXPECT_EQ(sum_all(map_wrong), 0);

  // A merge level of 100 or more does not fit its two columns.
  for (std::int32_t i = 1; i <= npeaks; ++i) clump_level(i) = 100;
  output_number = 2;
  write_clump_properties(true);
  MPI_Barrier(MPI_COMM_WORLD);
  for (const Row& row : catalogue("clump", 2)) EXPECT_EQ(row.lev, "**");
}

// ---- Merging edge cases ----------------------------------------------------------------------------

// Lines of cells along x over a background of 0.5 (threshold 1) on level 4, each at its own y.
struct Line {
  int y;
  std::vector<double> values;  // from x cell 1 on
};
Field lines_field(const std::vector<Line>& lines) {
  return [lines](const double x[3]) {
    const int i = int(x[0] * 16), j = int(x[1] * 16), k = int(x[2] * 16);
    for (const Line& l : lines)
      if (j == l.y && k == 8 && i >= 1 && i <= int(l.values.size())) return l.values[std::size_t(i - 1)];
    return 0.5;
  };
}

// Per peak, by the x cell of its peak and its line: global id, merge target, level, relevance,
// halo, gathered from every process; and the global id of every peak.
struct PeakState {
  long id, target, level, halo;
  double relevance;
};
std::map<std::pair<int, int>, PeakState> peak_states() {
  std::vector<double> mine;
  for (std::int32_t i = 1; i <= npeaks; ++i) {
    int lv;
    double x[3];
    cell_geometry(peak_cell(i), lv, x);
    mine.insert(mine.end(), {std::floor(x[0] * 16), std::floor(x[1] * 16), double(first_peak_id_per_cpu(myid) + i),
                             double(merge_target(i)), double(clump_level(i)), double(halo_id(i)), relevance(i)});
  }
  const std::vector<double> all = gather_all(mine);
  std::map<std::pair<int, int>, PeakState> states;
  for (std::size_t k = 0; k < all.size(); k += 7)
    states[{int(all[k]), int(all[k + 1])}] = {long(all[k + 2]), long(all[k + 3]), long(all[k + 4]), long(all[k + 5]),
                                              all[k + 6]};
  return states;
}

TEST_F(ClumpCatalogue, MergingEdgeCases) {
  // y = 1, a chain: A (5.5, x 5) merges into B (6, x 2) at level 0, which then sees A's saddle
  // with C (10, x 9) and merges into it at level 1. y = 4: two equal peaks (5, x 2 and x 5)
  // whose saddle 4.8 makes both irrelevant. y = 7: a peak of 4 (x 2) whose saddle is exactly
  // half of it, next to a peak of 9. y = 10: a lone cell of 1.5, no saddle, below twice the
  // threshold.
  const std::vector<Line> lines = {{1, {2.0, 6.0, 5.0, 4.9, 5.5, 4.0, 3.2, 3.1, 10.0, 2.0}},
                                   {4, {2.0, 5.0, 4.8, 4.8, 5.0, 2.0}},
                                   {7, {1.2, 4.0, 2.5, 1.5, 9.0, 1.2}},
                                   {10, {1.5}}};
  build_gas(4, lines_field(lines));
  density_threshold = 1.0;
  saddle_threshold = 1.5;
  const std::string out = run_finder(3);
  if (myid == 1) {
    EXPECT_NE(out.find(" Found 5 relevant peaks\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Found 3 halos\n"), std::string::npos) << out;
  }
  auto s = peak_states();
  ASSERT_EQ(s.size(), 8u);
  const PeakState &a = s.at({5, 1}), &b = s.at({2, 1}), &c = s.at({9, 1});
  EXPECT_EQ(a.level, 0);
  EXPECT_EQ(b.level, 1);
  EXPECT_EQ(c.relevance, 10.0);
  EXPECT_EQ(a.relevance, 0.0);
  EXPECT_EQ(b.relevance, 0.0);
  const PeakState &e1 = s.at({2, 4}), &e2 = s.at({5, 4});
  const PeakState& survivor = e1.id < e2.id ? e1 : e2;
  EXPECT_EQ(survivor.relevance, 5.0);
  EXPECT_EQ((e1.id < e2.id ? e2 : e1).relevance, 0.0);
  const PeakState &half = s.at({2, 7}), &nine = s.at({5, 7});
  EXPECT_EQ(half.relevance, 2.0);
  EXPECT_EQ(nine.relevance, 4.5);
  // The peak at exactly the threshold took no part in the halo merge, or it would have joined
  // the peak of 9 across the saddle of 2.
  EXPECT_EQ(half.halo, half.id);
  EXPECT_EQ(nine.halo, nine.id);
  const PeakState& lone = s.at({1, 10});
  EXPECT_EQ(lone.relevance, 1.5);
  EXPECT_EQ(lone.target, lone.id);
  EXPECT_EQ(merge_levels, -1);  // the halo pass, the last one, merged nothing

  // Every test cell of the chain ends in C, of the pair in the survivor.
  long wrong = 0;
  for (std::int32_t t = 1; t <= test_cell_count; ++t) {
    int lv;
    double x[3];
    const std::int32_t cell = test_cell_index(t);
    cell_geometry(cell, lv, x);
    const int j = int(x[1] * 16);
    if (j == 1) wrong += flag2(cell) != c.id;
    if (j == 4) wrong += flag2(cell) != survivor.id;
  }
  EXPECT_EQ(sum_all(wrong), 0);

  // Listed: C, the survivor of the pair and the peak of 9; not the peak at the threshold, not the
  // lone peak, not the merged ones.
  std::vector<long> listed;
  for (const Row& r : catalogue("clump", 3)) listed.push_back(r.g);
  std::sort(listed.begin(), listed.end());
  std::vector<long> expected = {c.id, survivor.id, nine.id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  // The haloes are their own tops; the lone peak and the peak at the threshold head haloes of
  // their own too, listed by their (positive) mass.
  EXPECT_EQ(catalogue("halo", 3).size(), 5u);
}

TEST_F(ClumpCatalogue, NoMergeRunsOneSweepAndOneLevel) {
  build_gas(4, lines_field({{2, {1.5, 10.0, 1.5}}, {9, {1.5, 8.0, 1.5}}}));
  density_threshold = 1.0;
  verbose = true;
  const std::string out = run_finder(4);
  verbose = false;
  EXPECT_EQ(merge_levels, -1);
  for (const auto& [where, st] : peak_states()) {
    EXPECT_EQ(st.target, st.id);
    EXPECT_EQ(st.level, 0);
  }
  long sweeps = 0, levels = 0;
  for (const std::string& l : lines_of(out)) {
    sweeps += l.rfind(" niter= ", 0) == 0;
    levels += l.rfind(" level= ", 0) == 0;
  }
  EXPECT_EQ(sweeps, 1) << out;
  EXPECT_EQ(levels, 1) << out;
  EXPECT_NE(out.find(" level= 0 nmove= 0 survived= 2\n"), std::string::npos) << out;
  // No halo merge: no halo file and a halo column of 0.
  EXPECT_FALSE(fs::exists("output_00004/halo_00004.txt00001"));
  for (const Row& r : catalogue("clump", 4)) {
    EXPECT_EQ(r.halo, 0);
    EXPECT_EQ(r.parent, r.g);
  }
}

// ---- Properties ------------------------------------------------------------------------------------

TEST_F(ClumpCatalogue, PeriodicCentreGhostPartsAndTheSkipRule) {
  // A blob centred on the first cell along x: half of it lies across x = 0.
  const double h4 = 1.0 / 16.0;
  const double c0[3] = {0.5 * h4, 0.5 + 0.5 * h4, 0.5 + 0.5 * h4};
  build_gas(4, [&](const double x[3]) { return 1.0 + gaussian(x, c0, 5.0, 1.5 * h4); });
  density_threshold = 1.5;
  run_finder(5);
  ASSERT_EQ(global_peak_count, 1);
  // The centre summed with every cell taken within half a box of the peak.
  double m = 0.0, mx = 0.0;
  for_cells(4, true, [&](std::int32_t c) {
    int lv;
    double x[3];
    cell_geometry(c, lv, x);
    const double d = uold(c, 1);
    if (!(d > 1.5)) return;
    m += d;
    mx += d * (x[0] > 0.5 ? x[0] - 1.0 : x[0]);
  });
  MPI_Allreduce(MPI_IN_PLACE, &m, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &mx, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  long wrong = 0;
  for (std::int32_t i = 1; i < hfree; ++i) {
    wrong += std::fabs(clump_center(i, 1) - mx / m) > 1e-12;
    wrong += std::fabs(clump_center(i, 1) - peak_position(i, 1)) > 0.1 * h4;
  }
  // A ghost copy keeps what this process's cells gave it; the owner holds the sum.
  std::map<std::int32_t, long> local;
  for (std::int32_t t = 1; t <= test_cell_count; ++t) ++local[flag2(test_cell_index(t))];
  for (std::int32_t s = npeaks + 1; s < hfree; ++s) wrong += clump_ncell(s) != local[ghost_peak_id(s)];
  const long owner_cells = npeaks == 1 ? clump_ncell(1) : 0;
  EXPECT_EQ(sum_all(owner_cells), sum_all(test_cell_count));
  EXPECT_EQ(sum_all(wrong), 0);
  free_clump_tables();

  // The first coarse step of a restart writes no clump file at all.
  nstep_coarse = nstep_coarse_prev = 4;
  output_number = 6;
  clump_finder(true, false);
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_FALSE(fs::exists("output_00006"));
}

// ---- Particle clumps ---------------------------------------------------------------------------------

// One dark-matter particle at each position with the mass m(k), this process's share loaded.
void load_dark_matter(const std::vector<std::array<double, 3>>& x, const std::vector<double>& m) {
  std::vector<TestParticle> all;
  for (std::size_t k = 0; k < x.size(); ++k) all.push_back({{x[k][0], x[k][1], x[k][2]}, m[k], FAM_DM});
  load_particles(all);
}

// This process's id_clump file in `dir`: one record of npart ids, paired with the used slots in
// slot order (empty after a failed check of its size).
std::vector<std::pair<std::int32_t, std::int32_t>> slot_ids(const std::string& dir) {
  return used_slot_values(file_bytes(fs::path(dir) / ("id_clump.out" + title(myid))));
}

void particle_mesh(int level) {
  set_mesh_params(level, level, 20000);
  build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.1));
  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
  poisson = true;
  poisson_params_defaults();
  init_poisson();
  ivar_clump = 0;
}

// On centres of level-4 cells, so that no two cells tie at a peak.
const double p1[3] = {4.5 / 16, 7.5 / 16, 8.5 / 16}, p2[3] = {11.5 / 16, 8.5 / 16, 8.5 / 16};

TEST_F(ClumpCatalogue, PlummerSpheresOneParticlePerCell) {
  // One particle at the centre of every level-4 cell carrying the cell's mass: rho is the field.
  const Field plummer = [](const double x[3]) {
    double s = 0.0;
    for (const double* c : {p1, p2}) {
      double r2 = 0.0;
      for (int d = 0; d < 3; ++d) r2 += (x[d] - c[d]) * (x[d] - c[d]);
      s += std::pow(1.0 + r2 / 0.01, -2.5);
    }
    return 0.01 + s;
  };
  particle_mesh(4);
  std::vector<std::array<double, 3>> x;
  std::vector<double> m;
  const double h = 1.0 / 16.0;
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i) {
        x.push_back({(i + 0.5) * h, (j + 0.5) * h, (k + 0.5) * h});
        m.push_back(plummer(x.back().data()) * h * h * h);
      }
  load_dark_matter(x, m);
  density_threshold = 0.3;
  run_finder(7);
  const std::vector<double> field = lattice_field(4, [](std::int32_t c) { return rho(c); });
  const LatticeClumps want = lattice_clumps(field, 16, 1.0, 0.3, 2.0, -1.0);
  ASSERT_EQ(want.relevant, 2);
  const std::vector<Row> rows = catalogue("clump", 7);
  ASSERT_EQ(rows.size(), 2u);
  std::map<long, long> ncell_of;
  for (const Row& r : rows) {
    const LatticePeak& q = want.peaks.at(peak_of(r, 4));
    EXPECT_EQ(r.ncell, q.ncell);
    expect_close(r.v[6], q.mass, 1e-9, "mass");
    EXPECT_EQ(r.halo, 0);
    EXPECT_EQ(r.parent, r.g);
    ncell_of[r.g] = r.ncell;
  }
  EXPECT_FALSE(fs::exists("output_00007/halo_00007.txt00001"));

  // The id file: one record of npart ids in slot order; each particle holds its cell's clump.
  std::map<long, long> count;
  long wrong = 0;
  for (const auto& [slot, id] : slot_ids("output_00007")) {
    const double px[3] = {xp(slot, 1), xp(slot, 2), xp(slot, 3)};
    const long label = want.label[std::size_t(lattice_of(px, 4))];
    const long expected = label < 0 ? 0 : [&] {
      for (const Row& r : rows)
        if (peak_of(r, 4) == label) return r.g;
      return -1L;
    }();
    wrong += id != expected;
    if (id != 0) ++count[id];
  }
  EXPECT_EQ(sum_all(wrong), 0);
  for (const auto& [g, n] : ncell_of) EXPECT_EQ(sum_all(count[g]), n) << g;
}

// On a base mesh of 3x3x3 cells (box 6, cells of 2) a particle takes the clump of the level-1
// cell that holds it by geometry: the octant of its grid comes from its position in base-cell
// units. Test cells and their clumps are set by hand; one process holds every particle here.
TEST_F(ClumpCatalogue, ParticleIdsOnABaseMeshOfThreeCellsPerAxis) {
  if (ncpu > 1) GTEST_SKIP() << "one process";
  set_mesh_params(1, 1, 20000);
  nx = ny = nz = 3;
  coarse_imax = coarse_jmax = coarse_kmax = 2;
  boxlen = 6.0;
  init_amr();
  for (std::int32_t b = 1; b <= ncoarse; ++b) flag1(b) = 1;
  refine();
  build_comm(1);
  // Every level-1 cell is a test cell; its clump is 1 + its lattice index modulo 5, 0 for one
  // in three.
  std::map<long, std::int32_t> clump_at;  // lattice index of level 1 (6 cells per axis)
  test_cell_count = 8 * active(1).ngrid;
  test_cell_index.allocate1({test_cell_count}, "test_cell_index", 0);
  test_cell_level.allocate1({test_cell_count}, "test_cell_level", 1);
  std::int32_t t = 0;
  for_cells(1, true, [&](std::int32_t c) {
    int lv;
    double x[3];
    cell_geometry(c, lv, x);  // base-cell units
    const long key = long(x[0] * 2) + 6 * (long(x[1] * 2) + 6 * long(x[2] * 2));
    test_cell_index(++t) = c;
    flag2(c) = key % 3 == 0 ? 0 : std::int32_t(1 + key % 5);
    clump_at[key] = flag2(c);
  });
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0.0, 6.0);
  std::vector<TestParticle> all(3000);
  for (TestParticle& p : all) {
    for (double& x : p.x) x = u(rng);
    p.m = 1.0;
    p.family = FAM_STAR;  // any family takes the clump of its cell
  }
  all[0].x[0] = 3.0;  // on the mid-plane of the middle base cell: the upper side
  load_particles(all);
  output_number = 9;
  create_output_dirs("output_00009/");
  output_part_clump_id();
  long wrong = 0;
  for (const auto& [slot, id] : slot_ids("output_00009")) {
    const long key = long(xp(slot, 1)) + 6 * (long(xp(slot, 2)) + 6 * long(xp(slot, 3)));
    wrong += id != clump_at.at(key);
  }
  EXPECT_EQ(wrong, 0);
  test_cell_index.deallocate();
  test_cell_level.deallocate();
  test_cell_count = 0;
}

TEST_F(ClumpCatalogue, RandomPlummerSpheresHoldTheirMassInsideTheThreshold) {
  // Two Plummer spheres of mass 1/2 and Plummer radius a = 0.08, 2 10^4 particles each, on a
  // level-5 mesh; the threshold is the density at q = 1.2 radii.
  const int n = 20000;
  const double a = 0.08, M = 0.5, q = 1.2;
  const double threshold = 3.0 * M / (4.0 * M_PI * a * a * a) * std::pow(1.0 + q * q, -2.5);
  particle_mesh(5);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::array<double, 3>> x;
  for (const double* c : {p1, p2})
    for (int k = 0; k < n; ++k) {
      // Plummer radius from the enclosed mass fraction, direction uniform on the sphere.
      const double f = u(rng), r = a / std::sqrt(std::pow(f, -2.0 / 3.0) - 1.0);
      const double cz = 2.0 * u(rng) - 1.0, phi = 2.0 * M_PI * u(rng), sz = std::sqrt(1.0 - cz * cz);
      const double d[3] = {r * sz * std::cos(phi), r * sz * std::sin(phi), r * cz};
      std::array<double, 3> p;
      for (int i = 0; i < 3; ++i) p[i] = std::fmod(c[i] + d[i] + 2.0, 1.0);
      x.push_back(p);
    }
  load_dark_matter(x, std::vector<double>(x.size(), M / n));
  density_threshold = threshold;
  run_finder(8);
  const std::vector<Row> rows = catalogue("clump", 8);
  ASSERT_EQ(rows.size(), 2u);
  const double expected = M * q * q * q / std::pow(1.0 + q * q, 1.5);
  // The sampling error of the enclosed mass, and 3 % for the cells of 0.4 Plummer radii (the
  // cloud-in-cell deposit raises the clumps by about 2 %).
  const double sigma = M * std::sqrt(expected / M * (1.0 - expected / M) / n);
  for (const Row& r : rows) EXPECT_NEAR(r.v[6], expected, 0.03 * expected + 3.0 * sigma) << r.g;
}

}  // namespace
}  // namespace orvane::test
