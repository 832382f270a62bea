// processes: 1 2 4
// Sink formation from the clump finder's clumps on a periodic unit box of one base cell, levels 3
// to 6 refined in a sphere of radius 0.2 about a level-6 cell centre next to the face x = 0
// (finest sink cell 1/64, cloud radius 4 cells), on 1, 2 and 4 processes:
// - formation sites as a table of cases: a sink exactly 2 ir_cloud dx_sink from a peak does not
//   block it, just inside it does (also across the periodic face); check_energies refuses an
//   unbound clump and lets a bound one form, off it lets the unbound one form; a relevance equal
//   to relevance_threshold forms but is not printed; two clumps form in one call; black-hole mode
//   seeds only a halo's main clump, a sink in a sub-clump blocks the halo, var_cut_refine gives
//   the site up, and the stellar test applies only with star;
// - the second pass on a nearly uniform sphere straddling the periodic face: gravity_term within
//   5% of -(3/5) G M^2 / R, thermal_term = 3 P V, kinetic_term 0 for co-moving gas, core_mass the
//   cells of the lattice ball of radius 4 cells (the cells exactly at 4 dx_sink included);
//   trimming keeps the cells exactly at ir_cloud dx_sink and clears every cell beyond, ghost
//   cells included;
// - the stellar density: on every level the deposited mass equals that of the stars, whatever
//   dark matter, cloud, debris and tracer particles share their grids; ivar_clump is restored.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_finder.hpp"
#include "clump/clump_properties.hpp"
#include "clump/peak_table.hpp"
#include "common/clump_fields.hpp"
#include "common/gravity_fixture.hpp"
#include "common/mesh_fixture.hpp"
#include "common/test_particles.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/particle_families.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "run/init_part.hpp"
#include "sink/compute_clump_properties_round2.hpp"
#include "sink/compute_rho_star.hpp"
#include "sink/flag_formation_sites.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"
#include "sink/trim_clumps.hpp"
#include "starformation/sf_parameters.hpp"

namespace orvane::test {
namespace {

constexpr double h6 = 1.0 / 64.0;
const double centre[3] = {0.5 * h6, 0.5 + 0.5 * h6, 0.5 + 0.5 * h6};  // a level-6 cell centre
constexpr double reach = 8.0 * h6;                                     // 2 ir_cloud dx_sink

double sum_all(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return v;
}

// Gas of density rho(x), velocity u and pressure p on every cell; a pull -k (x - pull_to) on
// every cell (k = 0: no force).
struct Gas {
  Field rho;
  double u[3] = {0.0, 0.0, 0.0};
  double p = 0.01;
  double k = 0.0;
  double pull_to[3] = {0.0, 0.0, 0.0};
};

void set_gas(const Gas& g) {
  for (int l = 1; l <= nlevelmax; ++l)
    for_level_cells(l, false, [&](std::int32_t c) {
      int level;
      double x[3];
      cell_geometry(c, level, x);
      const double d = g.rho(x);
      uold(c, 1) = d;
      for (int a = 0; a < 3; ++a) uold(c, 2 + a) = d * g.u[a];
      uold(c, 5) = g.p / (gamma - 1.0) + 0.5 * d * (g.u[0] * g.u[0] + g.u[1] * g.u[1] + g.u[2] * g.u[2]);
      for (int a = 0; a < 3; ++a) {
        double dx = x[a] - g.pull_to[a];
        dx -= std::round(dx);
        force(c, a + 1) = -g.k * dx;
      }
    });
}

class SinkFormationSites : public testing::Test {
 protected:
  void SetUp() override {
    build_gravity_mesh(3, 6, 30000, sphere_rule(centre[0], centre[1], centre[2], 0.2));
    hydro = true;
    hydro_params_defaults();
    init_hydro();
    sink = clinfo = true;
    sink_params_defaults();
    nsinkmax = 8;
    nlevelmax_sink = nlevelmax;
    allocate_sink_arrays();
    nsink = 0;
    d_sink = 5.0;
    mass_sink_seed = 1.0;  // solar masses: far below every core here
    check_energies = false;
    density_threshold = 1.5;
    relevance_threshold = 2.0;
    saddle_threshold = -1.0;
    ivar_clump = 1;
  }
  void TearDown() override {
    deallocate_sink_arrays();
    release_gravity_mesh();
    sink = hydro = clinfo = smbh = star = false;
    sink_params_defaults();
    density_threshold = -1.0;
    saddle_threshold = -1.0;
    ivar_refine = -1;
    var_cut_refine = -1.0;
  }

  // The clump finder with its tables kept and both property passes.
  static void find_clumps() {
    clump_finder(false, true);
    compute_clump_properties(CellDensity{uold.data()});
    compute_clump_properties_round2();
  }
};

void add_sink(double x, double y, double z) {
  const int s = ++nsink;
  sink_id(s) = 10 + s;
  msink(s) = 1.0;
  sink_pos(s, 1) = x;
  sink_pos(s, 2) = y;
  sink_pos(s, 3) = z;
}

// The formation sites of every process, each the centre of its cell.
std::vector<double> site_centres() {
  std::vector<double> mine;
  for (int l = levelmin; l <= nlevelmax; ++l)
    for_level_cells(l, true, [&](std::int32_t c) {
      if (flag2(c) <= 0) return;
      int level;
      double x[3];
      cell_geometry(c, level, x);
      mine.insert(mine.end(), {x[0], x[1], x[2]});
    });
  return gather_all(mine);
}

// occ and form of the rows of the table process 1 printed ("" elsewhere), in order.
std::vector<std::string> table_flags(const std::string& out) {
  std::vector<std::string> flags;
  std::size_t at = out.find("occ form\n");
  if (at == std::string::npos) return flags;
  at = out.find('\n', out.find('\n', at) + 1) + 1;  // past the line of '='
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (line.size() == 188) flags.push_back(line.substr(183));
    at = end + 1;
  }
  return flags;
}

double blob_a(const double x[3]) { return 1.0 + gaussian(x, centre, 10.0, 2.5 * h6); }
const double off_b[3] = {centre[0] + 12 * h6, centre[1], centre[2]};
double two_blobs(const double x[3]) { return blob_a(x) + gaussian(x, off_b, 6.0, 2.5 * h6); }

TEST_F(SinkFormationSites, CasesOfBothModes) {
  struct Case {
    const char* what;
    Field rho;
    std::vector<std::array<double, 3>> sinks;
    bool smbh, check_energies, star = false;
    double k = 0.0, mass_star_agn = 0.0, var_cut = -1.0;
    bool relevance_at_threshold = false;
    int sites;
    std::vector<std::string> rows;  // occ and form of the printed rows (star-forming mode)
  };
  const double c0 = centre[0], c1 = centre[1], c2 = centre[2];
  const Case cases[] = {
      {"no sink", blob_a, {}, false, false, false, 0, 0, -1, false, 1, {"0   1"}},
      {"a sink exactly at the reach", blob_a, {{c0 + reach, c1, c2}}, false, false, false, 0, 0, -1, false, 1, {"0   1"}},
      {"a sink just inside the reach", blob_a, {{c0, c1 + reach - 1e-9, c2}}, false, false, false, 0, 0, -1, false, 0,
       {"1   0"}},
      {"a sink across the periodic face", blob_a, {{1.0 - 6 * h6, c1, c2}}, false, false, false, 0, 0, -1, false, 0,
       {"1   0"}},
      {"an unbound clump refused", blob_a, {}, false, true, false, 0, 0, -1, false, 0, {"0   0"}},
      {"a bound clump", blob_a, {}, false, true, false, 100.0, 0, -1, false, 1, {"0   1"}},
      {"relevance at the threshold", blob_a, {}, false, false, false, 0, 0, -1, true, 1, {}},
      {"two clumps in one call", two_blobs, {}, false, false, false, 0, 0, -1, false, 2, {"0   1", "0   1"}},
      {"black holes: the halo's main clump", two_blobs, {}, true, false, false, 0, 0, -1, false, 1, {}},
      {"black holes: a sink in the sub-clump", two_blobs, {{off_b[0], off_b[1], off_b[2]}}, true, false, false, 0, 0,
       -1, false, 0, {}},
      {"black holes: var_cut_refine", two_blobs, {}, true, false, false, 0, 0, 1.0, false, 0, {}},
      {"black holes: the stellar test without star", two_blobs, {}, true, false, false, 0, 1e30, -1, false, 1, {}},
      {"black holes: the stellar test with star", two_blobs, {}, true, false, true, 0, 1e30, -1, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gas g;
    g.rho = c.rho;
    g.k = c.k;
    for (int a = 0; a < 3; ++a) g.pull_to[a] = centre[a];
    set_gas(g);
    nsink = 0;
    for (const auto& s : c.sinks) add_sink(s[0], s[1], s[2]);
    smbh = c.smbh;
    check_energies = c.check_energies;
    star = c.star;
    mass_star_agn = c.mass_star_agn;
    ivar_refine = c.var_cut > 0.0 ? 1 : -1;
    var_cut_refine = c.var_cut;
    saddle_threshold = c.smbh ? 1.6 : -1.0;  // the two blobs meet at a saddle of about 1.86
    mass_halo_agn = mass_clump_agn = 1.0;
    relevance_threshold = 2.0;
    find_clumps();
    if (c.relevance_at_threshold) {
      double r = npeaks > 0 ? relevance(1) : 0.0;
      MPI_Allreduce(MPI_IN_PLACE, &r, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      relevance_threshold = r;
    }
    testing::internal::CaptureStdout();
    flag_formation_sites();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<double> sites = site_centres();
    ASSERT_EQ(static_cast<int>(sites.size()), 3 * c.sites) << out;
    // Every site is the cell of a blob's peak, the densest first.
    for (std::size_t i = 0; i < sites.size(); i += 3) {
      const bool at_a = sites[i] == centre[0], at_b = sites[i] == off_b[0];
      EXPECT_TRUE((at_a || at_b) && sites[i + 1] == centre[1] && sites[i + 2] == centre[2]);
      if (c.smbh) {
        EXPECT_TRUE(at_a);
      }
    }
    if (myid == 1) {
      if (c.smbh) {
        EXPECT_EQ(out.find("FlagFormationSites"), std::string::npos);
      } else {
        EXPECT_EQ(table_flags(out), c.rows) << out;
      }
    }
    free_clump_tables();
  }
}

// A sphere of density about 1 and radius 0.15 about `centre`, with a slight central maximum so
// that it is one clump, in gas of 0.01; the clump finder keeps only the sphere.
double sphere(const double x[3]) {
  double r2 = 0.0;
  for (int a = 0; a < 3; ++a) {
    double d = x[a] - centre[a];
    d -= std::round(d);
    r2 += d * d;
  }
  constexpr double R = 0.15;
  return r2 < R * R ? 1.0 + 1e-3 * (1.0 - r2 / (R * R)) : 0.01;
}

// The own test cells of the clump whose lattice offset (in level-6 cells) from the centre cell
// satisfies `within`, their mass summed over processes.
template <typename Within>
double lattice_mass(Within within) {
  double m = 0.0;
  for (int t = 1; t <= test_cell_count; ++t) {
    const std::int32_t c = test_cell_index(t);
    int level;
    double x[3];
    cell_geometry(c, level, x);
    if (level != 6) continue;
    long n[3];
    for (int a = 0; a < 3; ++a) {
      double d = x[a] - centre[a];
      d -= std::round(d);
      n[a] = std::lround(d / h6);
    }
    if (within(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])) m += uold(c, 1) * h6 * h6 * h6;
  }
  return sum_all(m);
}

TEST_F(SinkFormationSites, SecondPassAndTrimming) {
  density_threshold = 0.5;
  relevance_threshold = 1.0;  // the sphere over its own edge
  Gas g;
  g.rho = sphere;
  const double u0[3] = {0.3, -0.2, 0.1};
  for (int a = 0; a < 3; ++a) g.u[a] = u0[a];
  g.p = 0.02;
  set_gas(g);
  // The pull of a uniform sphere of the clump's mass, set once that mass is known.
  clump_finder(false, true);
  compute_clump_properties(CellDensity{uold.data()});
  double mass = 0.0, volume = 0.0;
  int owner_peaks = 0;
  for (int i = 1; i <= npeaks; ++i)
    if (relevance(i) > 0.0 && clump_ncell(i) > 0) {
      mass = clump_mass(i);
      volume = clump_volume(i);
      ++owner_peaks;
    }
  ASSERT_EQ(sum_all(owner_peaks), 1.0);
  mass = sum_all(mass);
  volume = sum_all(volume);
  const double R = std::cbrt(volume / (4.0 / 3.0 * M_PI));
  for (int l = 1; l <= nlevelmax; ++l)
    for_level_cells(l, false, [&](std::int32_t c) {
      int level;
      double x[3];
      cell_geometry(c, level, x);
      for (int a = 0; a < 3; ++a) {
        double d = x[a] - centre[a];
        d -= std::round(d);
        force(c, a + 1) = -mass / (R * R * R) * d;
      }
    });
  compute_clump_properties_round2();
  double got[5] = {0, 0, 0, 0, 0};
  for (int i = 1; i <= npeaks; ++i)
    if (relevance(i) > 0.0 && clump_ncell(i) > 0) {
      got[0] = gravity_term(i);
      got[1] = thermal_term(i);
      got[2] = kinetic_term(i);
      got[3] = core_mass(i);
      got[4] = core_star_mass(i) + std::fabs(radiation_term(i));
    }
  for (double& v : got) v = sum_all(v);
  EXPECT_NEAR(got[0], -0.6 * mass * mass / R, 0.05 * 0.6 * mass * mass / R);
  EXPECT_NEAR(got[1], 3.0 * g.p * volume, 1e-12 * g.p * volume);
  EXPECT_LT(got[2], 1e-24 * mass);
  EXPECT_NEAR(got[3], lattice_mass([](long n2) { return n2 <= 16; }), 1e-14);
  EXPECT_GT(lattice_mass([](long n2) { return n2 == 16; }), 0.0);
  EXPECT_EQ(got[4], 0.0);

  trim_clumps();
  // Kept: exactly the lattice ball of radius ir_cloud cells; beyond it nothing, ghosts included.
  double kept = 0.0, beyond = 0.0;
  for (int l = levelmin; l <= nlevelmax; ++l)
    for_level_cells(l, false, [&](std::int32_t c) {
      if (flag2(c) == 0 || son(c) != 0) return;
      int level;
      double x[3];
      cell_geometry(c, level, x);
      double r2 = 0.0;
      for (int a = 0; a < 3; ++a) {
        double d = x[a] - centre[a];
        d -= std::round(d);
        r2 += d * d;
      }
      if (r2 > 16.0 * h6 * h6 * (1.0 + 1e-12)) beyond += 1.0;
    });
  for (int t = 1; t <= test_cell_count; ++t) kept += flag2(test_cell_index(t)) != 0;
  EXPECT_EQ(sum_all(beyond), 0.0);
  long ball = 0;
  for (int i = -4; i <= 4; ++i)
    for (int j = -4; j <= 4; ++j)
      for (int k = -4; k <= 4; ++k) ball += i * i + j * j + k * k <= 16;
  EXPECT_EQ(sum_all(kept), double(ball));
  free_clump_tables();
}

TEST_F(SinkFormationSites, StellarDensityOfStarsAlone) {
  pic = star = true;
  std::vector<TestParticle> all;
  double stars = 0.0;
  const int families[] = {FAM_STAR, FAM_DM, FAM_CLOUD, FAM_DEBRIS, FAM_TRACER_GAS, FAM_TRACER_STAR};
  for (int n = 0; n < 60; ++n) {
    const double a = 0.37 * n, r = 0.002 * n;
    TestParticle p{{centre[0] + r * std::cos(a), centre[1] + r * std::sin(a), centre[2] + 0.5 * r * std::cos(2 * a)},
                   0.01 + 0.001 * n, families[n % 6]};
    if (p.x[0] < 0.0) p.x[0] += 1.0;
    if (p.family == FAM_STAR) stars += p.m;
    all.push_back(p);
  }
  load_particles(all);
  for (int l = levelmin - 1; l >= 1; --l) merge_tree_fine(l);
  rho.fill(-1.0);
  ivar_clump = 1;
  compute_rho_star();
  EXPECT_EQ(ivar_clump, 1);
  for (int l = 1; l <= nlevelmax; ++l) {
    SCOPED_TRACE(l);
    double m = 0.0;
    const double v = std::pow(0.5, 3 * l);
    for_level_cells(l, true, [&](std::int32_t c) { m += rho(c) * v; });
    EXPECT_NEAR(sum_all(m), stars, 1e-13);
  }
  // Every particle is back in the grids of level 1 (own or ghost copies of the one grid).
  std::int64_t listed = 0;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    std::int32_t g = level_head(icpu, 1);
    for (std::int32_t n = 0; n < level_count(icpu, 1); ++n, g = grid_next(g)) listed += grid_part_count(g);
  }
  EXPECT_EQ(listed, npart);
  deallocate_pm();
  pic = false;
}

}  // namespace
}  // namespace orvane::test
