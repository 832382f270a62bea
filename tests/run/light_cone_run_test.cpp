// Light cones of a flat LCDM dark-matter run (16^3 particles on a perturbed lattice, a box of
// 1000 Mpc/h, z = 1.5 to 0.2, a snapshot at every coarse step): the cone files of every coarse
// step from the second on, read record by record, each entry against the shell of an
// independent quadrature, its redshift and the particle of the snapshot written in the same
// coarse step; the full-sky count per shell against the shell's volume; the default cone as the
// full-sky entries inside the pyramid; 1 and 4 processes; the restart; the start-up refusals;
// the galaxy cone of the mock galaxies of the merger trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/cone_files.hpp"
#include "common/lightcone_ics.hpp"
#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int n = 16;
constexpr double deg = 0.0174532925;
// The model as the grafic header stores it (real32).
const double omega_m = static_cast<double>(0.3f), omega_l = static_cast<double>(0.7f);
const double box_mpc = n * static_cast<double>(static_cast<float>(1000.0 / 0.7 / n));

std::string params(const std::string& cone, const std::string& run = "") {
  return "&RUN_PARAMS\ncosmo=.true.\npic=.true.\npoisson=.true.\nhydro=.false.\nnsubcycle=1\n"
         "lightcone=.true.\n" + run + "\n/\n&AMR_PARAMS\nlevelmin=4\nlevelmax=4\nngridmax=3000\n"
         "nparttot=5000\n/\n&OUTPUT_PARAMS\nfoutput=1\naout=0.8333333\n/\n&LIGHTCONE_PARAMS\n" + cone +
         "\n/\n&INIT_PARAMS\nfiletype='grafic'\ninitfile(1)='ics'\nomega_b=0.0\n/\n";
}
const std::string full_sky = "thetay_cone=45";
const std::string default_cone = "";

// Comoving distance (Mpc) by Simpson's rule over redshift.
double quadrature_distance(double z) {
  const auto f = [](double zz) {
    const double a = 1.0 + zz;
    return 1.0 / std::sqrt(omega_m * a * a * a + (1.0 - omega_m - omega_l) * a * a + omega_l);
  };
  const int m = 20000;
  const double h = z / m;
  double s = f(0.0) + f(z);
  for (int i = 1; i < m; ++i) s += (i % 2 ? 4.0 : 2.0) * f(i * h);
  return 2997.9246 / 0.7 * s * h / 3.0;
}

struct Shell {
  int step;
  ConeSummary summary;             // of the first process with entries
  std::vector<ConeEntry> entries;  // of every process, sorted
};

// Every cone_NNNNN/ of a run of `nproc` processes, its files checked against their layout.
std::vector<Shell> read_cone(const fs::path& dir, int nproc) {
  std::vector<int> steps;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("cone_", 0) == 0) steps.push_back(std::stoi(e.path().filename().string().substr(5)));
  std::sort(steps.begin(), steps.end());
  std::vector<Shell> shells;
  for (int step : steps) {
    Shell s{step, {}, {}};
    bool any = false;
    for (int cpu = 1; cpu <= nproc; ++cpu) {
      const fs::path file = dir / cone_file_name(step, cpu);
      EXPECT_EQ(fs::exists(file), fs::exists(file.string() + ".txt")) << file;
      if (!fs::exists(file)) continue;
      const ConeFile f = read_cone_file(file);
      const ConeSummary sum = read_cone_summary(file.string() + ".txt");
      EXPECT_EQ(f.ncpu, nproc);
      EXPECT_EQ(f.nstride, 65536);
      EXPECT_EQ(sum.ncpu, nproc);
      EXPECT_EQ(sum.nstride, 65536);
      EXPECT_EQ(sum.entries, static_cast<long>(f.entries.size())) << file;
      EXPECT_GT(f.npart, 0);
      if (any) {
        EXPECT_EQ(sum.aexp, s.summary.aexp);
        EXPECT_EQ(sum.aexp_prev, s.summary.aexp_prev);
      } else {
        s.summary = sum;
      }
      any = true;
      s.entries.insert(s.entries.end(), f.entries.begin(), f.entries.end());
    }
    EXPECT_TRUE(any) << "no file in cone " << step;
    std::sort(s.entries.begin(), s.entries.end());
    shells.push_back(std::move(s));
  }
  return shells;
}

double snapshot_value(const fs::path& dir, int number, const std::string& key) {
  char name[64];
  std::snprintf(name, sizeof name, "output_%05d/info_%05d.txt", number, number);
  for (const std::string& line : lines_of(file_bytes(dir / name)))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find('=') + 1));
  ADD_FAILURE() << "no " << key << " in " << name;
  return 0.0;
}

struct Rotation {
  double m[3][3];
  Rotation() {
    const double t = 25 * deg, p = 17 * deg;
    const double r[3][3] = {{std::cos(p) * std::cos(t), std::sin(p) * std::cos(t), -std::sin(t)},
                            {-std::sin(p), std::cos(p), 0.0},
                            {std::cos(p) * std::sin(t), std::sin(p) * std::sin(t), std::cos(t)}};
    std::copy(&r[0][0], &r[0][0] + 9, &m[0][0]);
  }
};

// The shells of a run: one per coarse step from the second on, joined end to end; each entry
// in its shell, with the redshift of its distance and the position and rotated velocity of a
// particle of the snapshot of the same coarse step; per shell the full-sky count its volume gives.
void check_shells(const fs::path& dir, const std::vector<Shell>& shells, std::vector<double>& volume_counts) {
  const Rotation rot;
  EXPECT_GE(shells.size(), 4u);
  for (std::size_t i = 0; i < shells.size(); ++i) {
    const Shell& s = shells[i];
    EXPECT_EQ(s.step, static_cast<int>(i) + 2) << "one cone per coarse step from step 2 on";
    if (i > 0) {
      EXPECT_EQ(s.summary.aexp_prev, shells[i - 1].summary.aexp) << "shells join at step " << s.step;
    }
    // The snapshot of this coarse step (number step + 1 with a snapshot at every step).
    const int number = s.step + 1;
    EXPECT_EQ(snapshot_value(dir, number, "nstep_coarse"), s.step);
    EXPECT_NEAR(snapshot_value(dir, number, "aexp"), s.summary.aexp, 1e-14);
    int repeats = 0;
    const std::map<int, Record> snap = read_snapshot(dir, number, 1, repeats);
    // Particles by lattice cell, for the search of the one an entry shows.
    std::vector<std::vector<const Record*>> cells(n * n * n);
    const auto cell_of = [](double x) { return (static_cast<int>(std::floor(x * n)) % n + n) % n; };
    for (const auto& [id, r] : snap) cells[cell_of(r.p.x[0]) + n * (cell_of(r.p.x[1]) + n * cell_of(r.p.x[2]))].push_back(&r);

    const double z_now = 1.0 / s.summary.aexp - 1.0, z_prev = 1.0 / s.summary.aexp_prev - 1.0;
    const double dn = quadrature_distance(z_now), df = quadrature_distance(z_prev);
    volume_counts.push_back(n * n * n * 4.18879020478639 * (df * df * df - dn * dn * dn) / std::pow(box_mpc, 3));
    for (const ConeEntry& e : s.entries) {
      double c[3], d2 = 0;
      for (int a = 0; a < 3; ++a) {
        c[a] = e.x[a] * box_mpc;
        d2 += c[a] * c[a];
      }
      const double d = std::sqrt(d2);
      ASSERT_GT(d, dn * (1 - 3e-7)) << "step " << s.step;
      ASSERT_LE(d, df * (1 + 3e-7)) << "step " << s.step;
      ASSERT_GE(e.z, static_cast<float>(z_now) * (1 - 1e-6f));
      ASSERT_LE(e.z, static_cast<float>(z_prev) * (1 + 1e-6f));
      ASSERT_NEAR(e.z, z_now + (d - dn) / (df - dn) * (z_prev - z_now), 2e-6) << "step " << s.step;
      // Back to the box: the image's position less whole boxes is a particle's.
      double x[3];
      for (int a = 0; a < 3; ++a) {
        const double r = rot.m[0][a] * c[0] + rot.m[1][a] * c[1] + rot.m[2][a] * c[2] + 0.5 * box_mpc;
        x[a] = r / box_mpc - std::floor(r / box_mpc);
      }
      const Record* best = nullptr;
      double best_d = 1e30;
      for (int k = -1; k <= 1; ++k)
        for (int j = -1; j <= 1; ++j)
          for (int l = -1; l <= 1; ++l)
            for (const Record* r : cells[cell_of(x[0] + l * 1.0 / n) + n * (cell_of(x[1] + j * 1.0 / n) + n * cell_of(x[2] + k * 1.0 / n))]) {
              double dd = 0;
              for (int a = 0; a < 3; ++a) {
                const double u = x[a] - r->p.x[a];
                dd += std::pow(u - std::round(u), 2);
              }
              if (dd < best_d) best_d = dd, best = r;
            }
      ASSERT_NE(best, nullptr);
      ASSERT_LT(std::sqrt(best_d), 1e-6) << "an entry that is no particle's image, step " << s.step;
      for (int a = 0; a < 3; ++a) {
        const double v = rot.m[a][0] * best->p.v[0] + rot.m[a][1] * best->p.v[1] + rot.m[a][2] * best->p.v[2];
        ASSERT_NEAR(e.v[a], v, 1e-6 * (std::fabs(best->p.v[0]) + std::fabs(best->p.v[1]) + std::fabs(best->p.v[2])));
      }
    }
  }
}

// Whether a cone-frame position lies inside the default pyramid by more than `margin`, or
// outside it by more (0 for the undecided border).
int pyramid_side(const ConeEntry& e, double margin) {
  const double t = std::tan(12.5 * deg);
  if (e.x[0] <= 0) return -1;
  const double ry = std::fabs(e.x[1] / e.x[0]), rz = std::fabs(e.x[2] / e.x[0]);
  if (ry < t - margin && rz < t - margin) return 1;
  if (ry > t + margin || rz > t + margin) return -1;
  return 0;
}

ProgramResult run(const ScratchDirectory& dir, const std::string& nml, const char* program, int nproc) {
  write_lightcone_ics(dir.path() / "ics", n, 0.4, 1000.0, 0.3, 0.7, 0.7);
  dir.write("run.nml", nml);
  return run_orvane(program, nproc, {"run.nml"}, dir.path(), 1);
}

TEST(LightConeRun, FullSkyAndDefaultConeOnOneAndFourProcesses) {
  ScratchDirectory sky1("cone_sky_np1"), sky4("cone_sky_np4"), cone1("cone_default_np1");
  for (auto [dir, nml, program, nproc] :
       {std::tuple{&sky1, params(full_sky), ORVANE_THREADED_EXE, 1}, std::tuple{&sky4, params(full_sky), ORVANE_FLAT_EXE, 4},
        std::tuple{&cone1, params(default_cone), ORVANE_THREADED_EXE, 1}}) {
    const auto r = run(*dir, nml, program, nproc);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  const std::vector<Shell> s1 = read_cone(sky1.path(), 1), s4 = read_cone(sky4.path(), 4),
                           c1 = read_cone(cone1.path(), 1);
  std::vector<double> expected, unused;
  check_shells(sky1.path(), s1, expected);
  check_shells(cone1.path(), c1, unused);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(s4.size(), s1.size());
  ASSERT_EQ(c1.size(), s1.size());
  for (std::size_t i = 0; i < s1.size(); ++i) {
    const double count = static_cast<double>(s1[i].entries.size());
    std::printf("shell of step %d: %zu full-sky entries, %.0f by volume (%+.2f%%), %zu in the cone\n", s1[i].step,
                s1[i].entries.size(), expected[i], 100.0 * (count / expected[i] - 1.0), c1[i].entries.size());
    EXPECT_NEAR(count / expected[i], 1.0, 0.02) << "step " << s1[i].step;
    EXPECT_TRUE(s4[i].entries == s1[i].entries) << "1 and 4 processes, step " << s1[i].step;
    EXPECT_EQ(s4[i].summary.aexp, s1[i].summary.aexp);
    // The default cone: entries of the full sky, every one clearly inside the pyramid among them.
    std::size_t inside = 0;
    for (const ConeEntry& e : s1[i].entries) {
      const int side = pyramid_side(e, 1e-5);
      const bool in_cone = std::binary_search(c1[i].entries.begin(), c1[i].entries.end(), e);
      if (side != 0) {
        ASSERT_EQ(in_cone, side > 0) << "step " << s1[i].step;
      }
      inside += in_cone;
    }
    EXPECT_EQ(inside, c1[i].entries.size()) << "step " << s1[i].step;
    EXPECT_GT(c1[i].entries.size(), 100u);
  }
}

TEST(LightConeRun, RestartRewritesTheSameConeFiles) {
  ScratchDirectory straight("cone_straight"), restarted("cone_restarted");
  ASSERT_EQ(run(straight, params(full_sky), ORVANE_THREADED_EXE, 1).status, 0);
  // Snapshot 4 holds the state at the start of coarse step 3.
  fs::copy(straight.path() / "output_00004", restarted.path() / "output_00004", fs::copy_options::recursive);
  const auto r = run(restarted, params(full_sky, "nrestart=4"), ORVANE_THREADED_EXE, 1);
  ASSERT_EQ(r.status, 0) << r.output;
  int compared = 0;
  for (const auto& e : fs::directory_iterator(straight.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("cone_", 0) != 0 || std::stoi(name.substr(5)) < 3) continue;
    for (const std::string suffix : {"", ".txt"}) {
      const fs::path file = fs::path(name) / (name + ".out00001" + suffix);
      ASSERT_TRUE(fs::exists(restarted.path() / file)) << file;
      EXPECT_TRUE(file_bytes(straight.path() / file) == file_bytes(restarted.path() / file)) << file;
      ++compared;
    }
  }
  EXPECT_GE(compared, 6);
  EXPECT_FALSE(fs::exists(restarted.path() / "cone_00002"));
}

TEST(LightConeRun, GalaxyConeOfTheMergerTrees) {
  // Clumps of the perturbed lattice with mock galaxies at every snapshot: each galaxy cone of a
  // coarse step holds images of galaxy particles, so that every entry is one of the particle
  // cone of the same step, carrying a positive halo mass, its type and, for the galaxy of a
  // clump, a clump of the galaxies file of that step's snapshot.
  ScratchDirectory dir("cone_galaxies");
  const std::string nml = params(full_sky, "clumpfind=.true.\nmake_mergertree=.true.") +
                          "&CLUMPFIND_PARAMS\nivar_clump=0\ndensity_threshold=1.0\nrelevance_threshold=1.01\n/\n";
  const auto r = run(dir, nml, ORVANE_THREADED_EXE, 1);
  ASSERT_EQ(r.status, 0) << r.output;
  int cones = 0;
  long entries = 0;
  for (int step = 2; fs::exists(dir.path() / cone_file_name(step, 1).parent_path()); ++step) {
    SCOPED_TRACE("coarse step " + std::to_string(step));
    const fs::path file = dir.path() / cone_file_name(step, 1, "cone_gal_");
    // The clumps of the galaxies of the snapshot of this coarse step.
    char name[64];
    std::snprintf(name, sizeof name, "output_%05d/galaxies_%05d.txt00001", step + 1, step + 1);
    std::vector<long> clumps;
    const std::vector<std::string> rows = lines_of(file_bytes(dir.path() / name));
    for (std::size_t i = 1; i < rows.size(); ++i) clumps.push_back(std::stol(rows[i]));
    ASSERT_EQ(fs::exists(file.parent_path()), true) << "every snapshot here has clumps";
    if (!fs::exists(file)) continue;
    ++cones;
    const ConeFile f = read_cone_file(file, true);
    EXPECT_EQ(f.npart, n * n * n);
    EXPECT_EQ(read_cone_summary(file.string() + ".txt").entries, static_cast<long>(f.entries.size()));
    std::vector<ConeEntry> particles = read_cone_file(dir.path() / cone_file_name(step, 1)).entries;
    std::sort(particles.begin(), particles.end());
    for (ConeEntry e : f.entries) {
      const int type = static_cast<int>(e.c[1]);
      EXPECT_TRUE(type >= 1 && type <= 3 && e.c[1] == type) << e.c[1];
      EXPECT_GT(e.c[0], 0.0f);
      if (type != 3) {
        EXPECT_NE(std::find(clumps.begin(), clumps.end(), static_cast<long>(e.c[2])), clumps.end()) << e.c[2];
      }
      e.c[0] = e.c[1] = e.c[2] = 0.0f;
      EXPECT_TRUE(std::binary_search(particles.begin(), particles.end(), e)) << "not an image of a particle";
      ++entries;
    }
  }
  EXPECT_GE(cones, 3);
  EXPECT_GE(entries, 20);
}

TEST(LightConeRun, StartUpChecks) {
  {
    // A model that is not flat stops before the first step, not at the first shell.
    ScratchDirectory dir("cone_not_flat");
    write_lightcone_ics(dir.path() / "ics", n, 0.4, 1000.0, 0.3, 0.71, 0.7);
    dir.write("run.nml", params(default_cone));
    const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path(), 1);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("ERROR in propagate_photons, init_cosmo.\n"
                            "This routine works only for flat universes, omega0+Lambda=1.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Fine step"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "output_00001"));
  }
  {
    // Without cosmology the redshift never changes: one line at start-up, and no cone.
    ScratchDirectory dir("cone_without_cosmo");
    dir.write("run.nml", "&RUN_PARAMS lightcone=.true. nstepmax=4 /\n&AMR_PARAMS levelmin=2 levelmax=2 ngridmax=500 /\n"
                         "&INIT_PARAMS /\n&OUTPUT_PARAMS foutput=0 /\n");
    const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path(), 1);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" lightcone is set but cosmo is not: no light cone will be written\n"), std::string::npos)
        << r.output;
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_NE(e.path().filename().string().rfind("cone_", 0), 0u) << e.path();
  }
}

TEST(LightConeRun, ConeFilesThatCannotBeWritten) {
  {
    // A regular file in the place of the cone directory stops the run naming it.
    ScratchDirectory dir("cone_is_a_file");
    dir.write("cone_00002", "not a directory\n");
    const auto r = run(dir, params(default_cone), ORVANE_THREADED_EXE, 1);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(" Error - Could not create cone_00002: a file of that name exists and is not a directory"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(file_bytes(dir.path() / "cone_00002"), "not a directory\n");
    EXPECT_TRUE(fs::exists(dir.path() / "output_00003")) << "what was written before stays";
  }
  {
    // A cone file that cannot be created stops the run naming it.
    ScratchDirectory dir("cone_file_is_a_directory");
    fs::create_directories(dir.path() / "cone_00002" / "cone_00002.out00001");
    const auto r = run(dir, params(full_sky), ORVANE_THREADED_EXE, 1);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(" Error: cannot create file cone_00002/cone_00002.out00001: "), std::string::npos)
        << r.output;
  }
}

}  // namespace
}  // namespace orvane::test
