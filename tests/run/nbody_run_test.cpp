// N-body runs of the program on particle galaxies of the two-galaxy loader (box of 100 kpc,
// code units kpc, 10^9 solar masses and G = 1), without gas:
// - a uniform analytic field, levels 5 to 7 refined by the particle count and a load balance
//   every 5 coarse steps: after 20 coarse steps every particle sits at x0 + v0 t + g t^2 / 2
//   (modulo the box), particles were kicked on all three levels, every identity is there once,
//   on 1, 2 and 4 processes and 1 and 4 threads (particles cross the process domains and the
//   periodic edges);
// - without gravity particles stream on straight lines and exact_output_time lands the snapshot
//   on tout; with static_dm the dark matter stays where it is;
// - self-gravity: a lattice of one particle per cell stays at rest; a random cloud restarted
//   after 2 coarse steps writes the same files as the run straight on, on 4 processes, and so
//   do two discs of 2000 particles restarted after 1 coarse step, on 1 and 2 processes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double box = 100.0;

// The run's parameter file: the strings are added to their groups; cells with 4 particles or
// more are refined.
std::string params(const std::string& run, const std::string& amr, const std::string& output,
                   const std::string& poisson, const std::string& refine = "m_refine=3*4.",
                   const std::string& nsubcycle = "3*2") {
  return "&RUN_PARAMS\npic=.true.\nhydro=.false.\nnsubcycle=" + nsubcycle + "\n" + run +
         "\n/\n&AMR_PARAMS\nboxlen=100.0\nngridmax=20000\nnparttot=20000\n" + amr + "\n/\n&OUTPUT_PARAMS\n" +
         output +
         "\n/\n&INIT_PARAMS\ninitfile(1)='ics'\n/\n&MERGER_PARAMS\ngal_center1=0.0,0.0,0.0\n"
         "gal_center2=0.0,0.0,0.0\nvgal1=0.0,0.0,0.0\nvgal2=0.0,0.0,0.0\nic_part_file_gal1='ic_part1'\n"
         "ic_part_file_gal2='ic_part2'\n/\n&REFINE_PARAMS\n" +
         refine + "\n/\n&POISSON_PARAMS\n" + poisson + "\n/\n";
}

// Three clumps of 100 particles (gaussian, 1 kpc) moving at random velocities up to `speed`
// km/s per component; the second galaxy file is empty.
std::vector<Particle> clumps(double speed, unsigned seed) {
  unsigned s = seed;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  auto gauss = [&]() {
    return std::sqrt(-2.0 * std::log(1.0 - next())) * std::cos(6.283185307179586 * next());
  };
  const double centre[3][3] = {{-20, 5, 0}, {15, -10, 25}, {0, 30, -35}};
  std::vector<Particle> out;
  for (const auto& c : centre)
    for (int i = 0; i < 100; ++i) {
      Particle p;
      for (int d = 0; d < 3; ++d) {
        p.x[d] = c[d] + gauss();
        p.v[d] = (2.0 * next() - 1.0) * speed;
      }
      p.m = 1e-3;
      out.push_back(p);
    }
  return out;
}

// An exponential disc of n particles (scale length h, cut at `cut`, gaussian thickness
// `height`, kpc) on the circular orbits of v(r) = v_max r / sqrt(r^2 + a^2) (km/s), spin
// along z, of total mass `mass`, as scripts/make_merger_ics.py draws its galaxies.
std::vector<Particle> disc(int n, double mass, double h, double cut, double height, double v_max, double a,
                           unsigned seed) {
  unsigned s = seed;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return (static_cast<double>(s >> 8) + 0.5) / 16777216.0;
  };
  std::vector<Particle> out;
  for (int i = 0; i < n; ++i) {
    double r;
    do {
      r = -h * std::log(next() * next());
    } while (r >= cut);
    const double phi = 6.283185307179586 * next();
    const double z = height * std::sqrt(-2.0 * std::log(next())) * std::cos(6.283185307179586 * next());
    const double v = v_max * r / std::sqrt(r * r + a * a);
    out.push_back({{r * std::cos(phi), r * std::sin(phi), z}, {-v * std::sin(phi), v * std::cos(phi), 0.0}, mass / n});
  }
  return out;
}

void prepare(const ScratchDirectory& dir, const std::string& nml, const std::vector<Particle>& g,
             const std::vector<Particle>& g2 = {}) {
  dir.write("run.nml", nml);
  dir.write("Vcirc1.dat", "0 0\n80 200\n");
  dir.write("Vcirc2.dat", "0 0\n80 200\n");
  fs::create_directories(dir.path() / "ics");
  write_galaxy(dir.path() / "ics/ic_part1", g);
  write_galaxy(dir.path() / "ics/ic_part2", g2);
}

// Distance along one axis in the periodic box.
double periodic_gap(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), box);
  return std::min(d, box - d);
}

// The run of `dir` on 2 processes of 2 threads: its first and second snapshots, by identity
// (both empty when the run failed).
std::pair<std::map<int, Record>, std::map<int, Record>> run_two_snapshots(const ScratchDirectory& dir) {
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path(), 2);
  EXPECT_EQ(r.status, 0) << r.output;
  if (r.status != 0) return {};
  int repeats = 0;
  auto first = read_snapshot(dir.path(), 1, 2, repeats);
  auto second = read_snapshot(dir.path(), 2, 2, repeats);
  EXPECT_EQ(repeats, 0);
  return {first, second};
}

TEST(NBodyRun, UniformFieldFallOnEveryProcessAndThreadCount) {
  const double g[3] = {0.02, -0.03, 0.05};
  const std::string nml =
      params("poisson=.true.\nnremap=5\nnstepmax=20", "levelmin=5\nlevelmax=7", "foutput=2",
             "self_gravity=.false.\ngravity_force_ana_type=1\n"
             "gravity_force_ana_params=0.02,-0.03,0.05");
  for (const auto& [nproc, threads] : {std::pair{1, 1}, std::pair{2, 4}, std::pair{4, 1}}) {
    SCOPED_TRACE(std::to_string(nproc) + " processes, " + std::to_string(threads) + " threads");
    ScratchDirectory dir("nbody_uniform_field");
    prepare(dir, nml, clumps(20.0, 3));
    const auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"run.nml"}, dir.path(), threads);
    ASSERT_EQ(r.status, 0) << r.output;
    int repeats = 0;
    const auto first = read_snapshot(dir.path(), 1, nproc, repeats);
    ASSERT_EQ(first.size(), 300u);
    // Snapshots after 2, 4, ..., 20 coarse steps.
    std::set<int> levels;
    double moved = 0.0, t = 0.0;
    int crossed = 0;  // particles that went through a periodic edge
    for (int number = 2; number <= 11; ++number) {
      SCOPED_TRACE("snapshot " + std::to_string(number));
      const auto later = read_snapshot(dir.path(), number, nproc, repeats);
      EXPECT_EQ(repeats, 0);
      ASSERT_EQ(later.size(), first.size());
      t = snapshot_time(dir.path(), number);
      for (const auto& [id, rec] : later) {
        const Record& r0 = first.at(id);
        for (int d = 0; d < 3; ++d) {
          const double x = r0.p.x[d] + r0.p.v[d] * t + 0.5 * g[d] * t * t;
          EXPECT_LT(periodic_gap(rec.p.x[d], x), 1e-10 * box) << id;
          moved = std::max(moved, periodic_gap(rec.p.x[d], r0.p.x[d]));
          if (number == 11 && (x < 0.0 || x >= box)) ++crossed;
        }
        levels.insert(rec.level);
      }
    }
    EXPECT_GT(t, 5.0);
    EXPECT_GT(moved, 10.0);
    EXPECT_GT(crossed, 0);
    // The levels of the particles' last kicks: the clumps refine to level 7 and spread out.
    EXPECT_EQ(levels, (std::set<int>{5, 6, 7}));
  }
}

// Runs without self-gravity on 2 processes: streaming without gravity, the snapshot landing on
// tout, frozen dark matter in a uniform field.
TEST(NBodyRun, StreamingExactOutputAndStaticDarkMatter) {
  struct Case {
    const char* what;
    std::string nml;
    bool stays;  // the particles do not move
    double g;    // the field along x
  };
  const Case cases[] = {
      {"no gravity, snapshot at tout",
       params("nstepmax=1000", "levelmin=5\nlevelmax=5", "foutput=1000\ntout=4.0\nexact_output_time=.true.",
              "", ""),
       false, 0.0},
      {"static dark matter",
       params("poisson=.true.\nstatic_dm=.true.\nnstepmax=1000", "levelmin=5\nlevelmax=6",
              "foutput=1000\ntout=4.0\nexact_output_time=.true.",
              "self_gravity=.false.\ngravity_force_ana_type=1\ngravity_force_ana_params=0.5,0.0,0.0"),
       true, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("nbody_streaming");
    prepare(dir, c.nml, clumps(60.0, 5));
    const auto [first, last] = run_two_snapshots(dir);
    ASSERT_EQ(first.size(), 300u);
    ASSERT_EQ(last.size(), first.size());
    const double t = snapshot_time(dir.path(), 2);
    EXPECT_NEAR(t, 4.0, 1e-12);
    for (const auto& [id, rec] : last) {
      const Record& r0 = first.at(id);
      for (int d = 0; d < 3; ++d) {
        const double x = c.stays ? r0.p.x[d] : r0.p.x[d] + r0.p.v[d] * t;
        EXPECT_LT(periodic_gap(rec.p.x[d], x), 1e-10 * box) << id;
        EXPECT_EQ(rec.p.v[d], r0.p.v[d]) << id;
      }
    }
  }
}

// One particle per base cell of level 4 (6.25 kpc), at the cell centres: the deposit is
// uniform, so the periodic potential is flat and nothing moves.
TEST(NBodyRun, SelfGravitatingLatticeStaysAtRest) {
  std::vector<Particle> lattice;
  const double h = box / 16.0;
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i) {
        Particle p{{(i + 0.5) * h - 50.0, (j + 0.5) * h - 50.0, (k + 0.5) * h - 50.0}, {0, 0, 0}, 1e-3};
        lattice.push_back(p);
      }
  ScratchDirectory dir("nbody_lattice");
  prepare(dir, params("poisson=.true.\nnstepmax=20", "levelmin=4\nlevelmax=4", "foutput=20", ""), lattice);
  const auto [first, last] = run_two_snapshots(dir);
  ASSERT_EQ(first.size(), lattice.size());
  ASSERT_EQ(last.size(), lattice.size());
  EXPECT_GT(snapshot_time(dir.path(), 2), 0.0);
  for (const auto& [id, rec] : last)
    for (int d = 0; d < 3; ++d) EXPECT_LT(std::fabs(rec.p.x[d] - first.at(id).p.x[d]), 1e-10 * h) << id;
}

// A run stopped at a snapshot and restarted from it writes the same mesh, gravity and particle
// files in every later snapshot as the run that went straight on: three moving clumps on 4
// processes; two concentric discs of 2000 particles each refined to level 7 on 1 and 2
// processes, whose multigrid solves of levels 6 and 7 must not depend on the solves before the
// restart.
TEST(NBodyRun, RestartWithMovingParticlesWritesTheSameFiles) {
  const auto cloud = clumps(30.0, 9);
  const auto discs = std::make_pair(disc(2000, 50.0, 3.0, 10.0, 0.3, 220.0, 2.0, 1),
                                    disc(2000, 25.0, 2.0, 7.0, 0.25, 170.0, 1.5, 2));
  struct Case {
    const char* what;
    std::vector<Particle> g1, g2;
    std::string run, refine, nsubcycle;
    int nproc, restart;
  };
  const Case cases[] = {
      {"three clumps", cloud, {}, "poisson=.true.\nnremap=2\nnstepmax=4", "m_refine=3*4.", "3*2", 4, 3},
      {"two discs", discs.first, discs.second, "poisson=.true.\nnremap=5\nnstepmax=4", "m_refine=3*8.", "3*1", 1, 2},
      {"two discs", discs.first, discs.second, "poisson=.true.\nnremap=5\nnstepmax=4", "m_refine=3*8.", "3*1", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(c.nproc) + " processes");
    const auto nml = [&](const std::string& more) {
      return params(c.run + more, "levelmin=5\nlevelmax=7", "foutput=1", "", c.refine, c.nsubcycle);
    };
    ScratchDirectory straight("nbody_restart_straight"), restarted("nbody_restart_again");
    prepare(straight, nml(""), c.g1, c.g2);
    auto r = run_orvane(ORVANE_THREADED_EXE, c.nproc, {"run.nml"}, straight.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    prepare(restarted, nml("\nnrestart=" + std::to_string(c.restart)), c.g1, c.g2);
    char from[16];
    std::snprintf(from, sizeof from, "output_%05d", c.restart);
    fs::copy(straight.path() / from, restarted.path() / from, fs::copy_options::recursive);
    r = run_orvane(ORVANE_THREADED_EXE, c.nproc, {"run.nml"}, restarted.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    int repeats = 0;
    const auto before = read_snapshot(straight.path(), c.restart, c.nproc, repeats);
    const auto after = read_snapshot(straight.path(), 5, c.nproc, repeats);
    EXPECT_EQ(repeats, 0);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(after.size(), c.g1.size() + c.g2.size());
    bool moved = false;
    for (const auto& [id, rec] : after) moved = moved || rec.p.x[0] != before.at(id).p.x[0];
    EXPECT_TRUE(moved);
    for (int n = c.restart + 1; n <= 5; ++n)
      for (const std::string kind : {"part", "amr", "grav"})
        for (int p = 1; p <= c.nproc; ++p) {
          char name[64];
          std::snprintf(name, sizeof name, "output_%05d/%s_%05d.out%05d", n, kind.c_str(), n, p);
          EXPECT_TRUE(file_bytes(straight.path() / name) == file_bytes(restarted.path() / name)) << name;
        }
  }
}

}  // namespace
}  // namespace orvane::test
