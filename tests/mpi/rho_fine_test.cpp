// processes: 1 2 4
// The source density of the Poisson solves on meshes of the mesh fixture, on 1, 2 and 4
// processes and 1 and 4 threads: the mass budget and the moments of the base level against
// sums over the leaf cells, uniform gas on every level, the mass marks of a dense cube and of
// gas with particles against a direct count (and the refinement they drive against the lattice
// flag model), the analytic density joining the gas, repeated particle deposits on 4 threads
// giving the same bits, and the potential and acceleration following their cells through
// refinement, de-refinement, load balancing and compaction.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "common/lattice_mesh.hpp"
#include "common/mesh_fixture.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/load_balance.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "decomposition/ordering.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "pm/rho_fine.hpp"
#include "poisson/gravity_fields.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "run/init_part.hpp"

namespace orvane::test {
namespace {

using Density = std::function<double(const double x[3])>;
using CellMarks = std::vector<std::vector<char>>;  // per level, in the lattice order of the level

// visit(cell) for the 8 cells of every grid of one list.
void for_list_cells_of(const Communicator& list, const std::function<void(std::int32_t)>& visit) {
  for (std::int32_t i = 1; i <= list.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) visit(cell_index(ind, list.igrid(i)));
}

// visit(cell) for the 8 cells of every grid this process holds on `ilevel` (own lists first
// when `own_only`).
void for_cells(int ilevel, bool own_only, const std::function<void(std::int32_t)>& visit) {
  for (int p = 1; p <= ncpu; ++p) {
    if (own_only && p != myid) continue;
    for_list_cells_of(p == myid ? active(ilevel) : reception(p, ilevel), visit);
  }
}

void fill_gas(const Density& density) {
  for (int l = 1; l <= nlevelmax; ++l)
    for_cells(l, false, [&](std::int32_t c) {
      int level;
      double x[3];
      cell_geometry(c, level, x);
      uold(c, 1) = density(x);
    });
}

double sum_all(double v) {
  double s = 0.0;
  MPI_Allreduce(&v, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}
long sum_all(long v) {
  long s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// Mass and first moments of the gas (and analytic density) from the leaf cells of every
// process, summed in the order of their positions, so that the result is the same on any
// number of processes.
std::vector<double> leaf_moments(const Density& density) {
  std::vector<double> mine;
  for (int l = 1; l <= nlevelmax; ++l)
    for_cells(l, true, [&](std::int32_t c) {
      if (son(c) != 0) return;
      int level;
      double x[3];
      cell_geometry(c, level, x);
      const double h = std::ldexp(1.0, -level);
      mine.insert(mine.end(), {double(level), x[0], x[1], x[2], density(x) * h * h * h});
    });
  const std::vector<double> all = gather_all(mine);
  std::vector<std::vector<double>> rows;
  for (std::size_t k = 0; k < all.size(); k += 5) rows.push_back({all.begin() + k, all.begin() + k + 5});
  std::sort(rows.begin(), rows.end());
  std::vector<double> m(4, 0.0);
  for (const auto& r : rows) {
    m[0] += r[4];
    for (int d = 1; d <= 3; ++d) m[d] += r[4] * r[d];
  }
  return m;
}

class RhoFine : public testing::Test {
 protected:
  void build(int lmin, int lmax, const RefineRule& rule, int threads) {
    set_threads(threads);
    set_mesh_params(lmin, lmax, 20000);
    build_mesh(rule);
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    hydro = true;
    poisson = true;
    debug = false;
    hydro_params_defaults();
    refine_params_defaults();
    poisson_params_defaults();
    init_hydro();
    init_poisson();
  }
  void TearDown() override {
    release_poisson();
    deallocate_amr();
    hydro = poisson = debug = false;
    poisson_params_defaults();
    refine_params_defaults();
  }
};

const Density waves = [](const double x[3]) {
  return 1.0 + 0.5 * std::sin(2.0 * M_PI * x[0]) * std::sin(2.0 * M_PI * x[1]);
};

TEST_F(RhoFine, MassBudgetAndMomentsOfTheBaseLevel) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    build(4, 6, sphere_rule(0.5, 0.45, 0.55, 0.12), threads);
    ASSERT_GT(level_stats(1, 6), 0);
    fill_gas(waves);
    debug = true;
    testing::internal::CaptureStdout();
    rho_fine(levelmin, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    debug = false;
    const std::vector<double> want = leaf_moments(waves);
    double base = 0.0;
    const double vol = std::pow(0.5, 3 * levelmin);
    for_cells(levelmin, true, [&](std::int32_t c) { base += rho(c) * vol; });
    base = sum_all(base);
    EXPECT_NEAR(base, want[0], 1e-13 * want[0]);
    EXPECT_NEAR(multipole(1), want[0], 1e-14 * want[0]);
    for (int d = 1; d <= 3; ++d) EXPECT_NEAR(multipole(1 + d), want[d], 1e-14 * want[0]) << d;
    EXPECT_EQ(mean_density, multipole(1));  // scale = 1
    // The debug line reads back as the value itself.
    const std::size_t at = printed.find(" rho_average= ");
    ASSERT_NE(at, std::string::npos) << printed;
    EXPECT_EQ(std::strtod(printed.c_str() + at + 14, nullptr), mean_density);
    // The pass starts from zero every time: a repeat gives the same bits.
    const FixedArray<double, 4> first = multipole;
    rho_fine(levelmin, 1);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(multipole(k), first(k)) << k;
    release_poisson();
    deallocate_amr();
  }
}

TEST_F(RhoFine, UniformGasOnEveryLevel) {
  for (double density : {1.3, 1e-12}) {  // the second below smallr
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "density " << density << ", " << threads << " threads");
      build(3, 6, sphere_rule(0.3, 0.6, 0.5, 0.1), threads);
      fill_gas([density](const double*) { return density; });
      const double want = std::max(density, smallr);
      long wrong = 0;
      auto check = [&](int l) {
        for_cells(l, false, [&](std::int32_t c) { wrong += std::fabs(rho(c) - want) > 1e-13 * want; });
      };
      // The base-level pass covers every level; the second sub-step of a level makes its own.
      rho_fine(levelmin, 1);
      for (int l = levelmin; l <= nlevelmax; ++l) check(l);
      rho_fine(levelmin + 1, 1);
      rho_fine(levelmin + 2, 1);
      rho_fine(levelmin + 2, 2);
      for (int l = levelmin + 2; l <= nlevelmax; ++l) check(l);
      EXPECT_EQ(sum_all(wrong), 0);
      EXPECT_NEAR(mean_density, want, 1e-13 * want);
      release_poisson();
      deallocate_amr();
    }
  }
}

// Gas of density 1 with a cube of density 10 over 4^3 level-4 cells; m_refine = 1 with
// mass_sph = 5 (1/16)^3 marks the cells whose gas mass reaches 5 level-4 cells of density 1.
TEST_F(RhoFine, MassMarksOnTheDenseCube) {
  auto in_cube = [](const double x[3]) {
    return x[0] > 0.25 && x[0] < 0.5 && x[1] > 0.5 && x[1] < 0.75 && x[2] > 0.25 && x[2] < 0.5;
  };
  const Density cube = [&](const double x[3]) { return in_cube(x) ? 10.0 : 1.0; };
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    build(4, 6, sphere_rule(0.375, 0.625, 0.375, 0.06), threads);
    ASSERT_GT(level_stats(1, 5), 0);
    for (int l = 1; l <= MAXLEVEL; ++l) m_refine(l) = 1.0;
    mass_sph = 5.0 * std::pow(1.0 / 16.0, 3);
    fill_gas(cube);
    rho_fine(4, 1);
    long marked = 0, wrong = 0;
    for_cells(4, false, [&](std::int32_t c) {
      int level;
      double x[3];
      cell_geometry(c, level, x);
      const bool own = cpu_map(c) == myid;
      marked += own && new_cpu_map(c) == 1;
      wrong += new_cpu_map(c) != (in_cube(x) ? 1 : 0);  // ghosts carry their owners' marks
    });
    EXPECT_EQ(sum_all(marked), 64);
    EXPECT_EQ(sum_all(wrong), 0);
    rho_fine(5, 2);
    long marked5 = 0;
    for_cells(5, true, [&](std::int32_t c) { marked5 += new_cpu_map(c) != 0; });
    EXPECT_EQ(sum_all(marked5), 0);
    mass_sph = 0.0;
    release_poisson();
    deallocate_amr();
  }
}

// The analytic density of a cusp joins the gas: multipole(1) = gas mass + the analytic density
// at the leaf centres times their volume.
TEST_F(RhoFine, AnalyticDensityJoinsTheGas) {
  build(3, 5, sphere_rule(0.5, 0.5, 0.5, 0.1), 4);
  gravity_rho_ana_type = 2;
  gravity_rho_ana_params(1) = 0.05;
  for (int k = 2; k <= 4; ++k) gravity_rho_ana_params(k) = 0.5;
  fill_gas(waves);
  rho_fine(levelmin, 1);
  const Density ana = [](const double x[3]) {
    BatchPositions p;
    BatchVector<double> d;
    for (int k = 1; k <= 3; ++k) p(1, k) = x[k - 1];
    rho_ana(p, d, 0.0, 1);
    return d(1);
  };
  const Density both = [&](const double x[3]) { return waves(x) + ana(x); };
  const std::vector<double> want = leaf_moments(both);
  EXPECT_NEAR(multipole(1), want[0], 1e-13 * want[0]);
  EXPECT_GT(want[0] - leaf_moments(waves)[0], 0.01);
  for (int d = 1; d <= 3; ++d) EXPECT_NEAR(multipole(1 + d), want[d], 1e-13 * want[0]) << d;
}

// ---- Particles join the gas ------------------------------------------------------------------

// The same particles on every process: random positions and masses, mostly dark matter, some
// stars and some tracers (which carry a mass that must not reach rho).
std::vector<TestParticle> random_particles(int n) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<TestParticle> all(static_cast<std::size_t>(n));
  for (TestParticle& p : all) {
    for (double& c : p.x) c = u(rng);
    p.m = 1e-4 * (0.5 + u(rng));
    const double r = u(rng);
    p.family = r < 0.8 ? FAM_DM : r < 0.95 ? FAM_STAR : FAM_TRACER_GAS;
  }
  return all;
}


// Density of the base level from the gas density and the particles by a direct periodic
// cloud-in-cell sum over its n^3 cells, cell (i, j, k) at i + n (j + n k).
std::vector<double> direct_base_density(double gas, const std::vector<TestParticle>& all, int n) {
  std::vector<double> rho_ref(static_cast<std::size_t>(n) * n * n, gas);
  const double vol = 1.0 / (double(n) * n * n);
  for (const TestParticle& p : all) {
    if (p.family <= 0) continue;
    int lo[3];
    double w_up[3];
    for (int d = 0; d < 3; ++d) {
      const double s = p.x[d] * n - 0.5;  // position in cell units from the first cell centre
      lo[d] = static_cast<int>(std::floor(s));
      w_up[d] = s - lo[d];
    }
    for (int c = 0; c < 8; ++c) {
      double w = 1.0;
      int idx[3];
      for (int d = 0; d < 3; ++d) {
        const bool up = (c >> d) & 1;
        w *= up ? w_up[d] : 1.0 - w_up[d];
        idx[d] = ((lo[d] + (up ? 1 : 0)) % n + n) % n;
      }
      rho_ref[static_cast<std::size_t>(idx[0] + n * (idx[1] + n * idx[2]))] += p.m * w / vol;
    }
  }
  return rho_ref;
}

TEST_F(RhoFine, RandomParticlesJoinTheGasOfTheBaseLevel) {
  const std::vector<TestParticle> all = random_particles(10000);
  double particle_mass = 0.0;
  for (const TestParticle& p : all) particle_mass += p.family > 0 ? p.m : 0.0;
  const double gas = 1.3;
  const int n = 16;  // levelmin 4
  const std::vector<double> want = direct_base_density(gas, all, n);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    build(4, 6, sphere_rule(0.5, 0.45, 0.55, 0.12), threads);
    fill_gas([gas](const double*) { return gas; });
    load_particles(all);
    rho_fine(levelmin, 1);
    const double vol = std::pow(0.5, 3 * levelmin);
    double base = 0.0;
    long wrong = 0;
    for_cells(levelmin, true, [&](std::int32_t c) {
      base += rho(c) * vol;
      int level;
      double x[3];
      cell_geometry(c, level, x);
      const int i = int(x[0] * n), j = int(x[1] * n), k = int(x[2] * n);
      const double ref = want[static_cast<std::size_t>(i + n * (j + n * k))];
      wrong += std::fabs(rho(c) - ref) > 1e-13 * ref;
    });
    EXPECT_EQ(sum_all(wrong), 0);
    EXPECT_NEAR(sum_all(base), gas + particle_mass, 1e-13);
    EXPECT_NEAR(multipole(1), gas + particle_mass, 1e-13);
    deallocate_pm();
    pic = false;
    release_poisson();
    deallocate_amr();
  }
}

// Particles alone (no gas), and particles in gas waves (whose cells are deposited as well), on
// 4 threads: the cells that several threads' particles or gas cells reach take per-thread sums
// added in thread order, so repeated deposits give the same bits on every level.
TEST_F(RhoFine, ParticleDepositRepeatsBitForBitOnFourThreads) {
  for (bool gas : {false, true}) {
    SCOPED_TRACE(gas ? "particles in gas waves" : "particles alone");
    build(4, 6, sphere_rule(0.5, 0.45, 0.55, 0.12), 4);
    hydro = gas;
    if (gas) fill_gas(waves);
    load_particles(random_particles(10000));
    auto deposit = [] {
      std::vector<double> values;
      for (int l = levelmin; l <= nlevelmax; ++l) {
        rho_fine(l, 1);
        for_cells(l, true, [&](std::int32_t c) { values.insert(values.end(), {rho(c), phi(c)}); });
      }
      return values;
    };
    const std::vector<double> first = deposit();
    for (int repeat = 1; repeat <= 3; ++repeat) {
      const std::vector<double> again = deposit();
      ASSERT_EQ(again.size(), first.size());
      long differ = 0;
      for (std::size_t k = 0; k < first.size(); ++k)
        differ += std::memcmp(&again[k], &first[k], sizeof(double)) != 0;
      EXPECT_EQ(sum_all(differ), 0) << "repeat " << repeat;
    }
    deallocate_pm();
    pic = false;
    release_poisson();
    deallocate_amr();
  }
}

// A box bounded by boundary regions, uniform gas and three particles close to its faces: no
// mean density is subtracted, the boundary cells (given stale values beforehand) end with rho =
// phi = 0, and the shares of the particles' clouds that fell into them are lost.
TEST_F(RhoFine, BoundaryRegionsEndEmpty) {
  // Distance 0.01, 0.01 and 0.02 from a face: 0.42, 0.42 and 0.34 of a level-3 cloud outside.
  const std::vector<TestParticle> near_faces = {
      {{0.01, 0.5, 0.5}, 0.01, FAM_DM}, {{0.5, 0.99, 0.3}, 0.01, FAM_DM}, {{0.3, 0.4, 0.02}, 0.01, FAM_STAR}};
  const double lost = 0.01 * (0.42 + 0.42 + 0.34);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    set_threads(threads);
    set_mesh_params(3, 3, 20000);
    set_bounded_box(1);
    init_amr();
    for (int pass = 0; pass <= levelmin; ++pass) flag_and_refine(1);
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    hydro = poisson = true;
    hydro_params_defaults();
    poisson_params_defaults();
    init_hydro();
    init_poisson();
    m_refine(levelmin) = 0.5;
    fill_gas([](const double*) { return 1.3; });
    load_particles(near_faces);
    long boundary_cells = 0;
    for (int ib = 1; ib <= nboundary; ++ib)
      for_list_cells_of(bnd_grids(ib, levelmin), [&](std::int32_t c) {
        rho(c) = phi(c) = 7.0;
        ++boundary_cells;
      });
    EXPECT_GT(sum_all(boundary_cells), 0);
    rho_fine(levelmin, 1);
    EXPECT_EQ(mean_density, 0.0);
    EXPECT_NEAR(multipole(1), 1.33, 1e-13);
    long dirty = 0;
    for (int ib = 1; ib <= nboundary; ++ib)
      for_list_cells_of(bnd_grids(ib, levelmin), [&](std::int32_t c) { dirty += rho(c) != 0.0 || phi(c) != 0.0; });
    EXPECT_EQ(sum_all(dirty), 0);
    double box = 0.0;
    for_cells(levelmin, true, [&](std::int32_t c) { box += rho(c) / 512.0; });
    EXPECT_NEAR(sum_all(box), 1.33 - lost, 1e-13);
    m_refine(levelmin) = -1.0;
    deallocate_pm();
    pic = false;
    release_poisson();
    deallocate_amr();
    clear_bounded_box();
  }
}

// ---- The mass marks drive the refinement ---------------------------------------------------

// The refinement count of the existing cells of level l from positions alone, in the lattice
// order of the level (cell (i, j, k) at i + n (j + n k)): every existing cell of the level is a
// pseudo-particle of the gas mass inside it (its leaves included) at its centre of mass, every
// particle held in the level's grids (inside a refined cell of the level above) a particle of
// count 1; both spread by periodic cloud-in-cell over the existing cells of the level, the gas
// in units of max(smallr, mass_sph / vol), the particles in units of 1.
std::vector<double> direct_refinement_count(int l, const Density& gas, const std::vector<TestParticle>& all) {
  const long n = 1L << l;
  auto at = [n](long i, long j, long k) {
    auto wrap = [n](long a) { return (a % n + n) % n; };
    return static_cast<std::size_t>(wrap(i) + n * (wrap(j) + n * wrap(k)));
  };
  std::vector<char> exists(static_cast<std::size_t>(n * n * n), 0), above(exists.size() / 8, 1);
  for (const Where& w : gather_own(l, [](std::int32_t) { return true; })) exists[at(w.i, w.j, w.k)] = 1;
  // Mass and mass moments of every cell of level l, summed from the leaves inside it.
  std::vector<double> mass(exists.size(), 0.0), moment(3 * exists.size(), 0.0);
  for (int level = l; level <= nlevelmax; ++level)
    for (const Where& w : gather_own(level, [](std::int32_t c) { return son(c) == 0; })) {
      const double h = std::ldexp(1.0, -level);
      const double x[3] = {(w.i + 0.5) * h, (w.j + 0.5) * h, (w.k + 0.5) * h};
      const double m = std::max(gas(x), smallr) * h * h * h;
      const int up = level - l;
      const std::size_t c = at(w.i >> up, w.j >> up, w.k >> up);
      mass[c] += m;
      for (int d = 0; d < 3; ++d) moment[3 * c + d] += m * x[d];
    }
  std::vector<double> count(exists.size(), 0.0);
  auto cloud = [&](const double x[3], double amount) {
    long lo[3];
    double up[3];
    for (int d = 0; d < 3; ++d) {
      const double s = x[d] * n - 0.5;
      lo[d] = static_cast<long>(std::floor(s));
      up[d] = s - lo[d];
    }
    for (int c = 0; c < 8; ++c) {
      double w = amount;
      for (int d = 0; d < 3; ++d) w *= (c >> d) & 1 ? up[d] : 1.0 - up[d];
      const std::size_t t = at(lo[0] + (c & 1), lo[1] + ((c >> 1) & 1), lo[2] + (c >> 2));
      if (exists[t]) count[t] += w;
    }
  };
  const double vol = std::ldexp(1.0, -3 * l);
  const double unit = std::max(smallr, mass_sph / vol) * vol;
  for (std::size_t c = 0; c < exists.size(); ++c) {
    if (!exists[c] || mass[c] == 0.0) continue;
    const double x[3] = {moment[3 * c] / mass[c], moment[3 * c + 1] / mass[c], moment[3 * c + 2] / mass[c]};
    cloud(x, mass[c] / unit);
  }
  for (const TestParticle& p : all) {
    if (p.family <= 0) continue;
    const std::size_t c = at(static_cast<long>(p.x[0] * n), static_cast<long>(p.x[1] * n), static_cast<long>(p.x[2] * n));
    if (exists[c]) cloud(p.x, 1.0);
  }
  return count;
}

// Gas waves and particles (a uniform sprinkling and a clump) on a mesh of levels 3 to 5; every
// level's marks are made as the level steps make them (rho_fine, then the particles of refined
// cells handed down to the next level). The marks are exactly the cells whose direct count
// reaches m_refine, and flagging and refinement driven by them give the mesh of the lattice
// flag model fed with the direct marks.
TEST_F(RhoFine, MassMarksDriveTheRefinementAsTheDirectModelDoes) {
  std::vector<TestParticle> all;
  {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, 0.04);
    for (int k = 0; k < 800; ++k) {
      TestParticle p{{u(rng), u(rng), u(rng)}, 1e-5, k % 7 == 0 ? FAM_TRACER_GAS : k % 5 == 0 ? FAM_STAR : FAM_DM};
      if (k % 2 == 0)
        for (int d = 0; d < 3; ++d) p.x[d] = std::fmod(std::fabs(0.35 + 0.3 * d + g(rng)), 1.0);
      all.push_back(p);
    }
  }
  const FixedArray<std::int32_t, MAXLEVEL> saved_nexpand = nexpand, saved_nsubcycle = nsubcycle;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    build(3, 5, sphere_rule(0.5, 0.45, 0.55, 0.1), threads);
    ASSERT_GT(level_stats(1, 5), 0);
    nexpand.fill(0);  // on these small levels every expansion would reach most of the box
    nsubcycle.fill(2);
    mass_sph = std::pow(1.0 / 16.0, 3);
    m_refine(3) = 11.5;
    m_refine(4) = 1.45;
    fill_gas(waves);
    load_particles(all);
    CellMarks direct(nlevelmax + 1);
    long on_threshold = 0;  // counts too close to the threshold for rounding to be ruled out
    for (int l = levelmin; l < nlevelmax; ++l)
      for (double c : direct_refinement_count(l, waves, all)) {
        direct[l].push_back(c >= m_refine(l));
        on_threshold += std::fabs(c - m_refine(l)) < 1e-9 * m_refine(l);
      }
    ASSERT_EQ(on_threshold, 0);
    long marked = 0, unmarked = 0, wrong = 0;
    for (int l = levelmin; l < nlevelmax; ++l) {
      rho_fine(l, 2);
      const long n = 1L << l;
      for_cells(l, false, [&](std::int32_t c) {  // ghosts carry their owners' marks
        const Where w = where(c);
        const bool want = direct[l][static_cast<std::size_t>(w.i + n * (w.j + n * w.k))];
        wrong += new_cpu_map(c) != (want ? 1 : 0);
        if (cpu_map(c) == myid) (want ? marked : unmarked) += 1;
      });
      kill_tree_fine(l);
    }
    EXPECT_EQ(sum_all(wrong), 0);
    EXPECT_GT(sum_all(marked), 0);
    EXPECT_GT(sum_all(unmarked), 0);
    LatticeMesh model(false, [&](int l, long i, long j, long k) {
      const long n = 1L << l;
      return l >= levelmin && direct[l][static_cast<std::size_t>(i + n * (j + n * k))];
    });
    model.take_mesh();
    auto refined_cells = [] {
      std::vector<std::vector<Where>> cells;
      for (int l = 1; l < nlevelmax; ++l) cells.push_back(gather_own(l, [](std::int32_t c) { return son(c) > 0; }));
      return cells;
    };
    const auto before = refined_cells();
    flag_and_refine(2);
    model.pass();
    ASSERT_TRUE(all_ok(mesh_faults()));
    const auto after = refined_cells();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, model.refined_cells());
    m_refine.fill(-1.0);
    mass_sph = 0.0;
    nexpand = saved_nexpand;
    nsubcycle = saved_nsubcycle;
    deallocate_pm();
    pic = false;
    release_poisson();
    deallocate_amr();
  }
}

// ---- The potential and the acceleration follow their cells ---------------------------------

double field(int level, const double x[3], int k) {
  return level * 1000.0 + std::sin(7.0 * x[0] + k) + std::cos(5.0 * x[1] - k) * x[2];
}

using Key = std::tuple<int, long, long, long>;
Key key_of(std::int32_t c) {
  const Where w = where(c);
  return {w.level, w.i, w.j, w.k};
}

// (level, position) -> phi and the three forces of every own cell.
std::map<Key, std::vector<double>> own_values() {
  std::map<Key, std::vector<double>> m;
  for (int l = 1; l <= nlevelmax; ++l)
    for_cells(l, true, [&](std::int32_t c) { m[key_of(c)] = {phi(c), force(c, 1), force(c, 2), force(c, 3)}; });
  return m;
}

TEST_F(RhoFine, PotentialAndForceFollowTheirCells) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    set_threads(threads);
    set_mesh_params(2, 5, 20000);
    build_mesh(sphere_rule(0.3, 0.4, 0.6, 0.08));
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    poisson = true;
    poisson_params_defaults();
    init_poisson();
    auto set_fields = [](std::int32_t c) {
      int level;
      double x[3];
      cell_geometry(c, level, x);
      phi(c) = field(level, x, 0);
      phi_old(c) = -phi(c);
      for (int k = 1; k <= 3; ++k) force(c, k) = field(level, x, k);
    };
    for (int l = 1; l <= nlevelmax; ++l) for_cells(l, false, set_fields);
    const auto start = own_values();

    // Load balance and compaction: every cell keeps its values wherever it goes.
    load_balance();
    defrag();
    ASSERT_TRUE(all_ok(mesh_faults()));
    auto gathered = [](const std::map<Key, std::vector<double>>& m) {
      std::vector<double> v;
      for (const auto& [k, vals] : m) {
        v.insert(v.end(), {double(std::get<0>(k)), double(std::get<1>(k)), double(std::get<2>(k)),
                           double(std::get<3>(k))});
        v.insert(v.end(), vals.begin(), vals.end());
      }
      std::vector<double> all = gather_all(v);
      std::vector<std::vector<double>> rows;
      for (std::size_t i = 0; i < all.size(); i += 8) rows.push_back({all.begin() + i, all.begin() + i + 8});
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    EXPECT_TRUE(gathered(own_values()) == gathered(start));

    // Refinement: new cells take their father's values; the others keep theirs.
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    for (int l = 1; l <= nlevelmax; ++l) for_cells(l, false, set_fields);
    const auto before = own_values();
    flag_from_rule(sphere_rule(0.3, 0.4, 0.6, 0.14));
    refine();
    long wrong = 0, created = 0;
    for (int l = 2; l <= nlevelmax; ++l)
      for_cells(l, true, [&](std::int32_t c) {
        const auto it = before.find(key_of(c));
        const std::vector<double> now = {phi(c), force(c, 1), force(c, 2), force(c, 3)};
        if (it != before.end()) {
          wrong += now != it->second;
          return;
        }
        ++created;
        const std::int32_t g = (c - ncoarse - 1) % ngridmax + 1;
        const std::int32_t f = father(g);
        wrong += now != std::vector<double>{phi(f), force(f, 1), force(f, 2), force(f, 3)};
        wrong += phi_old(c) != phi_old(f);
      });
    EXPECT_GT(sum_all(created), 0);
    EXPECT_EQ(sum_all(wrong), 0);

    // De-refinement: the grids given back hold zeros in all four fields.
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    flag_from_rule(sphere_rule(0.3, 0.4, 0.6, 0.04));
    refine();
    long dirty = 0;
    for (std::int32_t g = free_head, n = 0; n < free_count; ++n, g = grid_next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        dirty += rho(c) != 0.0 || phi(c) != 0.0 || phi_old(c) != 0.0 || force(c, 1) != 0.0 ||
                 force(c, 2) != 0.0 || force(c, 3) != 0.0;
      }
    EXPECT_EQ(sum_all(dirty), 0);
    ASSERT_TRUE(all_ok(mesh_faults()));
    release_poisson();
    deallocate_amr();
  }
}

}  // namespace
}  // namespace orvane::test
