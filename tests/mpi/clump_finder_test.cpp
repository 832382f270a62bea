// processes: 1 2 4
// The clump finder on meshes of the mesh fixture, on 1, 2 and 4 processes: the lookups against a
// descent by geometry (a refined sphere, a periodic 3x3x3 base mesh, a box bounded by boundary
// regions), the stencil's leaves against the leaves touching by position, and the test cells, peaks,
// peak patches and saddles of analytic gas fields and of particle densities against an
// independent brute force over the leaf cells of all processes (adjacency from positions,
// steepest ascent with the stencil's tie rule, saddle = largest mean of a touching pair); the
// skip rule, the tables kept for the caller, the peak numbering over processes and a chain that
// crosses process borders.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/refine_region.hpp"
#include "amr/refine_utils.hpp"
#include "clump/cell_lookup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_finder.hpp"
#include "clump/peak_search.hpp"
#include "common/clump_brute_force.hpp"
#include "common/clump_fields.hpp"
#include "common/mesh_fixture.hpp"
#include "common/run_program.hpp"
#include "common/shared_directory.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "run/init_part.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane::test {
namespace {

Key key_of(std::int32_t c) {
  int level;
  double x[3];
  cell_geometry(c, level, x);
  const double n = std::ldexp(1.0, level);
  return {level, std::lround(x[0] * n - 0.5), std::lround(x[1] * n - 0.5), std::lround(x[2] * n - 0.5)};
}

long sum_all(long v) {
  long s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// ---- The brute force over the leaves of all processes -----------------------------------------

struct Leaf {
  Key key;
  double density;
};

// Every own leaf of the levels levelmin..nlevelmax of every process, with the field's value.
std::map<Key, double> all_leaves(const std::function<double(std::int32_t)>& density) {
  std::vector<long> keys;
  std::vector<double> values;
  for (int l = levelmin; l <= nlevelmax; ++l)
    for_cells(l, true, [&](std::int32_t c) {
      if (son(c) != 0) return;
      const Key k = key_of(c);
      keys.insert(keys.end(), k.begin(), k.end());
      values.push_back(density(c));
    });
  const std::vector<long> all_keys = gather_all(keys);
  const std::vector<double> all_values = gather_all(values);
  std::map<Key, double> leaves;
  for (std::size_t i = 0; i < all_values.size(); ++i)
    leaves[{all_keys[4 * i], all_keys[4 * i + 1], all_keys[4 * i + 2], all_keys[4 * i + 3]}] = all_values[i];
  return leaves;
}

// ---- What the finder left, gathered from all processes ----------------------------------------

struct FinderResult {
  long test_cells = 0;
  std::map<Key, Key> patch;
  std::map<std::pair<Key, Key>, double> saddle;
};

FinderResult finder_result() {
  FinderResult r;
  r.test_cells = sum_all(test_cell_count);
  // Global peak id -> position of its peak cell.
  std::vector<long> ids;
  for (int l = 1; l <= npeaks; ++l) {
    const Key k = key_of(peak_cell(l));
    ids.push_back(first_peak_id_per_cpu(myid) + l);
    ids.insert(ids.end(), k.begin(), k.end());
  }
  std::map<long, Key> peak_at;
  const std::vector<long> all_ids = gather_all(ids);
  for (std::size_t i = 0; i < all_ids.size(); i += 5)
    peak_at[all_ids[i]] = {all_ids[i + 1], all_ids[i + 2], all_ids[i + 3], all_ids[i + 4]};
  // Each test cell and the id in its flag2.
  std::vector<long> cells;
  for (int t = 1; t <= test_cell_count; ++t) {
    const Key k = key_of(test_cell_index(t));
    cells.insert(cells.end(), k.begin(), k.end());
    cells.push_back(flag2(test_cell_index(t)));
  }
  const std::vector<long> all_cells = gather_all(cells);
  for (std::size_t i = 0; i < all_cells.size(); i += 5) {
    const long id = all_cells[i + 4];
    r.patch[{all_cells[i], all_cells[i + 1], all_cells[i + 2], all_cells[i + 3]}] =
        id == 0 ? Key{0, 0, 0, 0} : peak_at.at(id);
  }
  // The saddle matrix of every process, rows and columns by global id.
  auto global = [](int l) -> long { return l <= npeaks ? first_peak_id_per_cpu(myid) + l : ghost_peak_id(l); };
  std::vector<long> pairs;
  std::vector<double> values;
  const SPARSE_MAT& m = peak_saddle_mat;
  for (int i = 1; i < hfree; ++i)
    for (int e = m.row_first(i); e != 0; e = m.entry_next(e)) {
      pairs.push_back(global(i));
      pairs.push_back(global(m.entry_col(e)));
      values.push_back(m.entry_value(e));
    }
  const std::vector<long> all_pairs = gather_all(pairs);
  const std::vector<double> all_values = gather_all(values);
  for (std::size_t i = 0; i < all_values.size(); ++i) {
    double& s = r.saddle[{peak_at.at(all_pairs[2 * i]), peak_at.at(all_pairs[2 * i + 1])}];
    s = std::max(s, all_values[i]);
  }
  return r;
}

// Runs the snapshot call keeping the tables and compares everything with the brute force. A
// relevance threshold of 0 merges no peak, so that the patches and saddles stay as the search
// left them.
void check_against_brute_force(const std::function<double(std::int32_t)>& density, long min_peaks) {
  nstep_coarse = 1;
  nstep_coarse_prev = 0;
  nrestart = 0;
  relevance_threshold = 0.0;
  clump_finder(true, true);
  relevance_threshold = 2.0;
  const BruteForce want = brute_force(all_leaves(density), density_threshold, levelmin, nlevelmax);
  const FinderResult got = finder_result();
  EXPECT_EQ(got.test_cells, want.test_cells);
  EXPECT_EQ(global_peak_count, want.peaks);
  EXPECT_GE(want.peaks, min_peaks);
  long wrong = 0;
  for (const auto& [k, p] : want.patch) wrong += !got.patch.count(k) || got.patch.at(k) != p;
  EXPECT_EQ(wrong, 0) << "of " << want.patch.size() << " test cells";
  EXPECT_EQ(got.saddle, want.saddle);
  free_clump_tables();
}

class ClumpFinder : public testing::Test {
 protected:
  // The snapshot calls write their catalogues into a scratch directory.
  static void SetUpTestSuite() { workdir_ = std::make_unique<SharedWorkingDirectory>("clump_finder"); }
  static void TearDownTestSuite() { workdir_.reset(); }
  static inline std::unique_ptr<SharedWorkingDirectory> workdir_;
  void build_gas(int lmin, int lmax, const RefineRule& rule, const Field& gas) {
    build_gas_mesh(lmin, lmax, rule, gas);
  }
  void TearDown() override {
    if (pic) deallocate_pm();
    release_poisson();
    deallocate_amr();
    hydro = poisson = pic = verbose = clinfo = false;
    ivar_clump = 1;
    density_threshold = -1.0;
  }
};

TEST_F(ClumpFinder, PeaksPatchesAndSaddlesOfGasBlobs) {
  struct Case {
    const char* what;
    int lmin, lmax;
    RefineRule rule;
    Field gas;
    double threshold;
    long min_peaks;
  };
  const double m4 = 8.5 / 16.0;
  const double left[3] = {0.5 - 2.5 / 16.0, m4, m4}, right[3] = {0.5 + 2.5 / 16.0, m4, m4};
  const Case cases[] = {
      {"three blobs on level 5", 5, 5, sphere_rule(0.5, 0.5, 0.5, 0.1), three_blobs, 1.3, 3},
      // Refined around A and B: the patches and saddles cross coarse-fine faces.
      {"three blobs on levels 3 to 5", 3, 5, sphere_rule(0.55, 0.5, 0.5, 0.12), three_blobs, 1.3, 2},
      // Two equal blobs part at the mid-plane between them.
      {"equal blobs", 4, 4, sphere_rule(0.5, 0.5, 0.5, 0.1),
       [=](const double x[3]) { return 1.0 + gaussian(x, left, 5.0, 2.0 * h5) + gaussian(x, right, 5.0, 2.0 * h5); },
       1.2, 2},
      // A raised half-box whose cells differ by less than the dominance factor: each is a peak.
      {"plateau within the dominance factor", 3, 3, sphere_rule(0.5, 0.5, 0.5, 0.1),
       [](const double x[3]) { return 2.0 + 1e-4 * x[0] + (x[1] > 0.5 ? 1.0 : 0.0); }, 2.5, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_gas(c.lmin, c.lmax, c.rule, c.gas);
    density_threshold = c.threshold;
    check_against_brute_force([](std::int32_t cell) { return uold(cell, 1); }, c.min_peaks);
    deallocate_amr();
  }
}

// On a sphere refined from level 3 to 5 the resolved stencil of every own leaf accepts each leaf
// that touches it (itself included) exactly once, across coarse-fine faces, edges and corners,
// and nothing else: a probe that landed on a leaf of another level than its own would add a
// coarser leaf twice or a finer cell that does not touch.
TEST_F(ClumpFinder, StencilAcceptsEveryTouchingLeafOnce) {
  build_gas(3, 5, sphere_rule(0.55, 0.5, 0.5, 0.12), three_blobs);
  const std::map<Key, double> leaves = all_leaves([](std::int32_t c) { return uold(c, 1); });
  long wrong = 0, checked = 0, across_levels = 0;
  for (int l = levelmin; l <= nlevelmax; ++l) {
    std::vector<std::int32_t> own;
    for_cells(l, true, [&](std::int32_t c) {
      if (son(c) == 0) own.push_back(c);
    });
    for (std::size_t first = 0; first < own.size(); first += nvector) {
      const int n = static_cast<int>(std::min<std::size_t>(nvector, own.size() - first));
      BatchVector<std::int32_t> cells;
      for (int i = 1; i <= n; ++i) cells(i) = own[first + i - 1];
      ResolvedStencil resolved;
      resolve_stencil(cells, n, l, resolved);
      for (int i = 1; i <= n; ++i) {
        std::multiset<Key> got, want;
        for (int p = 1; p <= resolved.nprobe; ++p)
          if (resolved.accepted[i - 1][p - 1]) got.insert(key_of(resolved.cell[i - 1](p)));
        for (const auto& [order, q] : touching(leaves, key_of(cells(i)), levelmin, nlevelmax)) {
          want.insert(q);
          across_levels += q[0] != l;
        }
        if (got != want && wrong++ < 3)
          ADD_FAILURE() << "leaf of level " << l << ": " << got.size() << " accepted, " << want.size()
                        << " touching";
        ++checked;
      }
    }
  }
  EXPECT_EQ(sum_all(wrong), 0) << "of " << sum_all(checked) << " leaves";
  EXPECT_GT(sum_all(across_levels), 0);
}

// A wide blob covers every domain: the chains of the processes without the peak pass through
// ghost cells and need one sweep more than on one process (two sweeps: one that moves, one
// that does not).
TEST_F(ClumpFinder, ChainsAcrossProcessBordersTakeMoreSweeps) {
  build_gas(4, 4, sphere_rule(0.5, 0.5, 0.5, 0.1), [](const double x[3]) {
    return 1.0 + gaussian(x, ca, 5.0, 0.3);
  });
  density_threshold = 1.0;
  verbose = true;
  testing::internal::CaptureStdout();
  nstep_coarse = 1;
  nstep_coarse_prev = nrestart = 0;
  clump_finder(true, false);
  const std::string out = testing::internal::GetCapturedStdout();
  verbose = false;
  long sweeps = 0;
  for (const std::string& line : lines_of(out)) sweeps += line.rfind(" istep= ", 0) == 0;
  EXPECT_EQ(global_peak_count, 1);
  EXPECT_EQ(sweeps >= 3, ncpu > 1) << out;
  EXPECT_GE(sweeps, 2) << out;
  EXPECT_NE(out.find(" istep= " + std::to_string(sweeps) + " nmove= 0\n"), std::string::npos) << out;
  EXPECT_FALSE(peak_count_per_cpu.allocated());
  EXPECT_EQ(out.find(" Entering clump_finder\n") != std::string::npos, myid == 1);
  // Every process took part in every sweep.
  long fewer = sweeps;
  MPI_Allreduce(MPI_IN_PLACE, &fewer, 1, MPI_LONG, MPI_MIN, MPI_COMM_WORLD);
  EXPECT_EQ(fewer, sweeps);
}

// The count lines of process 1, the skip rule of the snapshot call, and the tables the
// sink-formation call keeps.
TEST_F(ClumpFinder, CountLinesSkipRuleAndKeptTables) {
  build_gas(4, 4, sphere_rule(0.5, 0.5, 0.5, 0.1), three_blobs);
  density_threshold = 1.3;
  clinfo = true;
  long above = 0;
  for_cells(4, true, [&](std::int32_t c) { above += uold(c, 1) > 1.3; });
  above = sum_all(above);
  nstep_coarse = 1;
  nstep_coarse_prev = nrestart = 0;
  testing::internal::CaptureStdout();
  clump_finder(true, false);
  const std::string out = testing::internal::GetCapturedStdout();
  const long peaks = global_peak_count;
  if (myid == 1) {
    char line[80];
    std::snprintf(line, sizeof line, " Total number of cells above threshold=%12ld\n", above);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    std::snprintf(line, sizeof line, " Total number of density peaks found=%10ld\n", peaks);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find(" Finding peak patches\n"), std::string::npos) << out;
  } else {
    EXPECT_EQ(out, "");
  }
  // No cell above the threshold: no line at all, and the sweep is still made.
  density_threshold = 100.0;
  testing::internal::CaptureStdout();
  clump_finder(true, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(global_peak_count, 0);

  // The snapshot call does nothing in the coarse steps without snapshots, not even the particle
  // density; the sink-formation call runs there and keeps every table.
  density_threshold = 1.3;
  poisson = true;
  poisson_params_defaults();
  init_poisson();
  ivar_clump = 0;
  const struct {
    int step, prev, restart;
  } skipped[] = {{3, 3, 0}, {0, 0, 2}};
  for (const auto& s : skipped) {
    nstep_coarse = s.step;
    nstep_coarse_prev = s.prev;
    nrestart = s.restart;
    rho.fill(7.0);
    flag2.fill(5);
    clump_finder(true, false);
    long touched = 0;
    for (std::int32_t c = 1; c <= rho.size(); ++c) touched += rho(c) != 7.0 || flag2(c) != 5;
    EXPECT_EQ(touched, 0);
    EXPECT_FALSE(peak_count_per_cpu.allocated());
  }
  ivar_clump = 1;
  clump_finder(false, true);
  EXPECT_EQ(global_peak_count, peaks);
  for (const auto* a : {&peak_count_per_cpu, &first_peak_id_per_cpu, &peak_cell, &peak_level,
                        &clump_ncell, &merge_target, &hash_head})
    EXPECT_TRUE(a->allocated()) << a->name();
  EXPECT_TRUE(peak_density.allocated());
  EXPECT_TRUE(clump_mass.allocated());
  EXPECT_EQ(test_cell_index.allocated(), test_cell_count > 0);
  EXPECT_EQ(test_cell_order.allocated(), test_cell_count > 0);
  EXPECT_EQ(test_cell_max_nbor.allocated(), test_cell_count > 0);
  EXPECT_FALSE(test_cell_density.allocated());
  nrestart = 0;
  free_clump_tables();
}

// The numbering of peaks over processes: counts 3, 0, 2, 300 on processes 1 to 4.
TEST_F(ClumpFinder, PeakNumberingOverProcesses) {
  set_mesh_params(3, 3, 100);
  init_amr();
  const int counts[4] = {3, 0, 2, 300};
  const int first[4] = {0, 3, 3, 5};
  for (const int largest : {300, 250}) {
    npeaks = myid == 4 ? largest : counts[myid - 1];
    number_peaks();
    for (int p = 1; p <= ncpu; ++p) EXPECT_EQ(first_peak_id_per_cpu(p), first[p - 1]) << p;
    EXPECT_EQ(npeaks_max, ncpu == 4 && largest == 300 ? 1200 : 1000);
    EXPECT_EQ(peak_density.extent(1), npeaks_max);
    peak_count_per_cpu.deallocate();
    first_peak_id_per_cpu.deallocate();
    for (auto* a : {&peak_cell, &peak_level}) a->deallocate();
    peak_density.deallocate();
  }
}

// ---- Lookups -----------------------------------------------------------------------------------

// The deepest cell this process holds at levels 1..ilevel that contains u (base-cell units,
// already folded into the base mesh), found by geometry.
std::pair<std::int32_t, int> descent_by_geometry(const std::map<Key, std::int32_t>& cells, const double u[3],
                                                 int ilevel) {
  std::pair<std::int32_t, int> best = {0, 0};
  for (int l = 1; l <= ilevel; ++l) {
    const double n = std::ldexp(1.0, l);
    const auto it = cells.find({l, long(std::floor(u[0] * n)), long(std::floor(u[1] * n)), long(std::floor(u[2] * n))});
    if (it == cells.end()) break;
    best = {it->second, l};
  }
  return best;
}

TEST_F(ClumpFinder, LookupsAgainstADescentByGeometry) {
  struct Case {
    const char* what;
    int n;         // base cells along each axis
    bool bounded;  // the box is the middle base cell, boundary regions all round
  };
  for (const Case& c : {Case{"one base cell", 1, false}, Case{"periodic 3x3x3 base mesh", 3, false},
                        Case{"box bounded by boundary regions", 3, true}}) {
    SCOPED_TRACE(c.what);
    if (c.n == 1)
      set_mesh_params(2, 5, 20000);
    else
      set_mesh_params(1, 2, 20000);  // a 3x3x3 base mesh, its level 1 and part of level 2
    nx = ny = nz = c.n;
    coarse_imax = coarse_jmax = coarse_kmax = c.n - 1;
    boxlen = 2.0 * c.n;  // scale 2
    if (c.bounded) {
      set_bounded_box(1);
      boxlen = 2.0;
    }
    // Base-cell units; in the bounded box, the half of it below y = 1.5.
    const RefineRule rule = c.n == 1 ? sphere_rule(0.3, 0.6, 0.5, 0.1) : [&c](int l, double x, double y, double) {
      return l == 1 && x > 1.2 && x < 1.9 && (!c.bounded || y < 1.5);
    };
    init_amr();
    for (int pass = 0; pass < nlevelmax; ++pass) {
      flag_from_rule(rule);
      for (std::int32_t b = 1; b <= ncoarse; ++b) flag1(b) = 1;
      refine();
    }
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    std::map<Key, std::int32_t> cells;
    for (int l = 1; l <= nlevelmax; ++l)
      for_cells(l, false, [&](std::int32_t cell) { cells[key_of(cell)] = cell; });
    // key_of numbers the cells of a level across the whole base mesh only for one base cell.
    if (c.n == 3) {
      cells.clear();
      for (int l = 1; l <= nlevelmax; ++l)
        for_cells(l, false, [&](std::int32_t cell) {
          int level;
          double x[3];
          cell_geometry(cell, level, x);
          const double m = std::ldexp(1.0, level);
          cells[{level, std::lround(x[0] * m - 0.5), std::lround(x[1] * m - 0.5), std::lround(x[2] * m - 0.5)}] = cell;
        });
    }
    std::mt19937 gen(5 + myid);
    std::uniform_real_distribution<double> box(-1.0 * boxlen, 2.0 * boxlen);
    long wrong = 0, looked = 0;
    for (int batch = 0; batch < 40; ++batch) {
      BatchArray<double, 3, 1> pos;
      BatchVector<std::int32_t> cell, level;
      for (int j = 1; j <= 32; ++j)
        for (int d = 1; d <= 3; ++d) {
          double x = box(gen);
          if (batch < 5) x = std::ldexp(std::round(std::ldexp(x, 4)), -4);  // on mid-planes
          if (batch == 5) x = d == 1 ? boxlen : x;                          // on the upper face
          pos(j, d) = x;
        }
      const int ilevel = 1 + batch % nlevelmax;
      get_cell_index(cell, level, pos, ilevel, 32);
      for (int j = 1; j <= 32; ++j) {
        double u[3];
        for (int d = 0; d < 3; ++d) {
          if (c.bounded) {
            // Base cell 1 is the box: a point outside goes to the nearest cell on its face.
            u[d] = std::clamp(pos(j, d + 1) / 2.0 + 1.0, 1.0, std::nextafter(2.0, 0.0));
            continue;
          }
          u[d] = pos(j, d + 1) / 2.0;
          if (u[d] < 0.0) u[d] += c.n;
          if (u[d] > c.n) u[d] -= c.n;
          if (u[d] == c.n) u[d] = std::nextafter(double(c.n), 0.0);  // the upper face: last cell
        }
        if (u[0] < 0.0 || u[0] >= c.n || u[1] < 0.0 || u[1] >= c.n || u[2] < 0.0 || u[2] >= c.n) continue;
        const auto want = descent_by_geometry(cells, u, ilevel);
        ++looked;
        wrong += cell(j) != want.first || level(j) != want.second;
      }
    }
    EXPECT_EQ(wrong, 0) << "of " << looked;

    // The lookup near a cell against the full descent, for every own cell of every level: the
    // 3x3x3 stencil of cell centres around it, then points a quarter cell apart up to one and a
    // half cells away (on faces and mid-planes too, where the near lookup must hand over).
    const double first[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
    long near_wrong = 0;
    std::uniform_int_distribution<int> quarter(-6, 6);
    for (int l = 1; l <= nlevelmax; ++l)
      for_cells(l, true, [&](std::int32_t centre_cell) {
        const std::int32_t g = cell_grid(centre_cell);
        const double dx = std::ldexp(1.0, -l);
        for (bool stencil : {true, false}) {
          BatchArray<double, 3, 1> pos;
          for (int p = 0; p < 27; ++p)
            for (int d = 0; d < 3; ++d) {
              const int side = ((cell_octant(centre_cell) - 1) >> d) & 1;
              const double step = stencil ? (p / (d == 0 ? 1 : d == 1 ? 3 : 9)) % 3 - 1 : quarter(gen) / 4.0;
              pos(p + 1, d + 1) = (xg(g, d + 1) + (side - 0.5 + step) * dx - first[d]) * box_scale();
            }
          BatchVector<std::int32_t> near_cell, near_level, cell, level;
          get_cell_index_near(near_cell, near_level, pos, l, 27, 14);
          get_cell_index(cell, level, pos, l, 27);
          for (int j = 1; j <= 27; ++j) near_wrong += near_cell(j) != cell(j) || near_level(j) != level(j);
        }
      });
    EXPECT_EQ(near_wrong, 0);

    if (c.n == 3) {
      deallocate_amr();
      clear_bounded_box();
      continue;
    }
    // The local lookup inside the 6x6x6 block of every own grid of level 3, against the descent
    // limited to level 4.
    long fast_wrong = 0;
    const Communicator& own = active(3);
    for (std::int32_t i = 1; i <= own.ngrid; ++i) {
      const std::int32_t g = own.igrid(i);
      BatchVector<std::int32_t> fathers;
      fathers(1) = father(g);
      Cube27 cube;
      get3cubefather(fathers, cube, 1, 3);
      std::int32_t neighbours[27];
      for (int m = 1; m <= 27; ++m) neighbours[m - 1] = cube(1, m);
      LookupPositions pos;
      std::uniform_real_distribution<double> block(0.0, 6.0);
      for (int j = 1; j <= lookup_rows; ++j)
        for (int d = 1; d <= 3; ++d) pos(j, d) = (xg(g, d) - 3.0 / 8.0 + block(gen) / 8.0) * 2.0;
      LookupCells fast_cell, fast_level;
      get_cell_index_fast(fast_cell, fast_level, pos, g, neighbours, lookup_rows, 3);
      for (int first = 1; first <= lookup_rows; first += 32) {
        const int np = std::min(32, lookup_rows - first + 1);
        BatchArray<double, 3, 1> p32;
        BatchVector<std::int32_t> cell, level;
        for (int j = 1; j <= np; ++j)
          for (int d = 1; d <= 3; ++d) p32(j, d) = pos(first + j - 1, d);
        get_cell_index(cell, level, p32, 4, np);
        for (int j = 1; j <= np; ++j)
          fast_wrong += fast_cell(first + j - 1) != cell(j) || fast_level(first + j - 1) != level(j);
      }
    }
    EXPECT_EQ(fast_wrong, 0);
    deallocate_amr();
  }
}

// ---- Particle densities ------------------------------------------------------------------------

TEST_F(ClumpFinder, ParticleDensities) {
  // Two Plummer spheres, one dark-matter particle at the centre of every level-4 cell with the
  // mass of the cell (and stars that ivar_clump 0 leaves out): rho is the density on every cell.
  const double c1[3] = {0.4, 0.45, 0.5}, c2[3] = {0.68, 0.5, 0.5};
  const Field plummer = [&](const double x[3]) {
    double s = 0.0;
    for (const double* c : {c1, c2}) {
      double r2 = 0.0;
      for (int d = 0; d < 3; ++d) r2 += (x[d] - c[d]) * (x[d] - c[d]);
      s += std::pow(1.0 + r2 / 0.01, -2.5);
    }
    return 0.01 + s;
  };
  set_mesh_params(4, 4, 20000);
  build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.1));
  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
  poisson = true;
  poisson_params_defaults();
  init_poisson();
  std::vector<TestParticle> bodies;
  const double h = 1.0 / 16.0;
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i) {
        const double x[3] = {(i + 0.5) * h, (j + 0.5) * h, (k + 0.5) * h};
        bodies.push_back({{x[0], x[1], x[2]}, plummer(x) * h * h * h, FAM_DM});
        bodies.push_back({{x[0], x[1], x[2]}, 5.0, FAM_STAR});
      }
  load_particles(bodies);
  ivar_clump = 0;
  density_threshold = 0.3;
  check_against_brute_force([](std::int32_t cell) { return rho(cell); }, 2);
  long wrong = 0;
  for_cells(4, false, [&](std::int32_t c) {
    int level;
    double x[3];
    cell_geometry(c, level, x);
    wrong += std::fabs(rho(c) - plummer(x)) > 1e-13 * plummer(x);
  });
  EXPECT_EQ(sum_all(wrong), 0);
  deallocate_pm();
  pic = false;
  release_poisson();
  deallocate_amr();

  // 2 10^4 random particles of equal mass on a refined mesh: the base level holds their mass,
  // the particles are back in the base-level grids, and the peaks are those of the brute force.
  set_mesh_params(3, 5, 20000);
  build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.1));
  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
  poisson = true;  // the mesh parameters switched it off
  init_poisson();
  std::mt19937_64 rng(11);
  std::normal_distribution<double> blob(0.0, 0.08);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  bodies.clear();
  for (int k = 0; k < 20000; ++k) {
    TestParticle b{{0, 0, 0}, 1.0 / 20000.0, FAM_DM};
    for (double& c : b.x) c = k % 2 ? u(rng) : std::fmod(0.5 + blob(rng) + 1.0, 1.0);
    bodies.push_back(b);
  }
  load_particles(bodies);
  long loaded = 0;
  for (std::int32_t i = 1; i <= active(3).ngrid; ++i) loaded += grid_part_count(active(3).igrid(i));
  ASSERT_EQ(sum_all(loaded), 20000);
  density_threshold = 3.0;
  check_against_brute_force([](std::int32_t cell) { return rho(cell); }, 1);
  double mass = 0.0;
  for_cells(3, true, [&](std::int32_t c) { mass += rho(c) / 512.0; });
  double total = 0.0;
  MPI_Allreduce(&mass, &total, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_NEAR(total, 1.0, 1e-13);
  long held = 0;
  for (std::int32_t i = 1; i <= active(3).ngrid; ++i) held += grid_part_count(active(3).igrid(i));
  EXPECT_EQ(sum_all(held), 20000);
}

}  // namespace
}  // namespace orvane::test
