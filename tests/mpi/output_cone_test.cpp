// processes: 1 4
// The cone files of one coarse step written by 1 and 4 processes from particles placed in a
// box of 1000 Mpc whose only images near the observer are the particles themselves: per
// process exactly 65536 and 65537 entries, a few, or none (no file, the directory exists); the
// header's particle count; every entry against its particle; the gate of the first coarse
// steps, of zmax_cone and of an unchanged redshift.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "common/cone_cosmology.hpp"
#include "common/cone_files.hpp"
#include "common/mesh_fixture.hpp"
#include "common/shared_directory.hpp"
#include "common/test_particles.hpp"
#include "lightcone/cone_selection.hpp"
#include "lightcone/output_cone.hpp"
#include "pm/particle_families.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double box_mpc = 1000.0;  // boxlen_ini 700 h^-1 Mpc with h = 0.7

// Particles at a distance `radius` (box units) from the centre, in random directions, until
// each process owns its number of them.
void place_on_sphere(std::vector<TestParticle>& all, double radius, const std::vector<int>& per_process,
                     unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<int> left = per_process;
  long missing = 0;
  for (int n : left) missing += n;
  for (long tries = 0; missing > 0 && tries < 20000000; ++tries) {
    double u[3] = {g(gen), g(gen), g(gen)};
    const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    TestParticle p{{0.5 + radius * u[0] / norm, 0.5 + radius * u[1] / norm, 0.5 + radius * u[2] / norm}, 1e-6,
                   FAM_DM};
    const int owner = owner_of(p.x);
    if (left[owner - 1] == 0) continue;
    --left[owner - 1];
    --missing;
    all.push_back(p);
  }
  ASSERT_EQ(missing, 0);
}

class OutputCone : public testing::Test {
 protected:
  void SetUp() override {
    set_mesh_params(3, 3, 2000);
    build_mesh([](int, double, double, double) { return false; });
    set_cone_cosmology(700.0);
    thetay_cone = thetaz_cone = 45.0;
  }
  void TearDown() override {
    cosmo = lightcone = false;
    deallocate_pm();
  }
};

TEST_F(OutputCone, BlocksOfEachProcessAndTheGate) {
  SharedWorkingDirectory work("output_cone");
  // Shell of the first call: z 0.05 to 0.1 (213 to 420 Mpc); the second reaches in to z = 0.03
  // (129 Mpc). Particles at 300 Mpc are in both, at 150 Mpc only in the second, at 450 Mpc in
  // neither; every other image of a particle lies 700 Mpc or more away.
  ASSERT_LT(distance(0.03), 150.0);
  ASSERT_GT(distance(0.05), 150.0);
  ASSERT_LT(distance(0.05), 300.0);
  ASSERT_GT(distance(0.1), 300.0);
  ASSERT_LT(distance(0.1), 450.0);
  const std::vector<int> first = ncpu == 1 ? std::vector<int>{65536} : std::vector<int>{65536, 65536, 0, 2};
  const std::vector<int> inner = ncpu == 1 ? std::vector<int>{1} : std::vector<int>{1, 1, 0, 1};
  std::vector<TestParticle> all;
  place_on_sphere(all, 0.3, first, 1);
  place_on_sphere(all, 0.15, inner, 2);
  place_on_sphere(all, 0.45, std::vector<int>(ncpu, 10), 3);
  if (HasFailure()) return;  // the same on every process: the placement does not depend on it
  load_particles(all);
  // The velocity of particle k is (k, 0, 0): the length of its rotated velocity names it.
  for (std::int32_t i = 1; i <= npart; ++i) {
    vp(i, 1) = idp(i);
    vp(i, 2) = vp(i, 3) = 0.0;
  }
  double rot[3][3], rot_inv[3][3];
  compute_rotation_matrix(25 * cone_degree, 17 * cone_degree, rot, rot_inv);

  struct Call {
    int step;
    double z_now, z_prev;
    bool zmax_at_z_prev;
  };
  for (const Call& c : {Call{7, 0.05, 0.1, true}, Call{8, 0.03, 0.1, false}}) {
    nstep_coarse = c.step;
    aexp = 1.0 / (1.0 + c.z_now);
    aexp_prev = 1.0 / (1.0 + c.z_prev);
    // The previous coarse step's redshift at exactly zmax_cone is still written.
    zmax_cone = c.zmax_at_z_prev ? 1.0 / aexp_prev - 1.0 : 2.0;
    testing::internal::CaptureStdout();
    output_cone();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, myid == 1 ? " Computing and dumping lightcone\n" : "");
    EXPECT_TRUE(fs::is_directory(cone_file_name(c.step, 1).parent_path()));
    const int want = first[myid - 1] + (c.step == 8 ? inner[myid - 1] : 0);
    const fs::path file = cone_file_name(c.step, myid);
    // Failures below go on to the next call: every process must make the same collective calls.
    EXPECT_EQ(fs::exists(file), want > 0) << file;
    EXPECT_EQ(fs::exists(file.string() + ".txt"), want > 0) << file;
    if (want == 0 || !fs::exists(file)) continue;
    const ConeFile f = read_cone_file(file);
    EXPECT_EQ(f.ncpu, ncpu);
    EXPECT_EQ(f.nstride, 65536);
    EXPECT_EQ(f.npart, npart) << "the particles held, not the entries";
    EXPECT_EQ(static_cast<int>(f.entries.size()), want) << file;
    const ConeSummary s = read_cone_summary(file.string() + ".txt");
    EXPECT_EQ(s.ncpu, ncpu);
    EXPECT_EQ(s.nstride, 65536);
    EXPECT_EQ(s.entries, want);
    EXPECT_EQ(s.aexp_prev, aexp_prev);
    EXPECT_EQ(s.aexp, aexp);
    // Each entry against its particle: the cone-frame position over the box size, the rotated
    // velocity and the redshift interpolated in distance.
    const double dn = distance(c.z_now), df = distance(c.z_prev);
    std::vector<int> seen(all.size() + 1, 0);
    for (const ConeEntry& e : f.entries) {
      const double speed = std::sqrt(double(e.v[0]) * e.v[0] + double(e.v[1]) * e.v[1] + double(e.v[2]) * e.v[2]);
      const long k = std::lround(speed);
      EXPECT_TRUE(k >= 1 && k <= static_cast<long>(all.size())) << speed;
      if (k < 1 || k > static_cast<long>(all.size())) break;
      ++seen[k];
      double r[3], d2 = 0;
      for (int a = 0; a < 3; ++a) {
        r[a] = (all[k - 1].x[a] - 0.5) * box_mpc;
        d2 += r[a] * r[a];
      }
      for (int a = 0; a < 3; ++a) {
        const double x = (rot[a][0] * r[0] + rot[a][1] * r[1] + rot[a][2] * r[2]) / box_mpc;
        EXPECT_NEAR(e.x[a], x, 1e-6) << k;
        EXPECT_NEAR(e.v[a], k * rot[a][0], 1e-6 * k) << k;
      }
      const double d = std::sqrt(d2);
      EXPECT_NEAR(e.z, c.z_now + (d - dn) / (df - dn) * (c.z_prev - c.z_now), 1e-6) << k;
    }
    for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_LE(seen[k], 1) << k;
  }

  // The gate: nothing at all for the first coarse steps, for a previous redshift beyond
  // zmax_cone, or when the redshift has not changed.
  struct Gate {
    const char* what;
    int step;
    double aexp, aexp_prev, zmax;
  };
  for (const Gate& g : {Gate{"first coarse step", 1, 0.95, 0.9, 2.0},
                        Gate{"previous redshift beyond zmax_cone", 9, 0.95, 0.9, 1.0 / 0.9 - 1.0 - 1e-9},
                        Gate{"same redshift", 10, 0.95, 0.95, 2.0}}) {
    nstep_coarse = g.step;
    aexp = g.aexp;
    aexp_prev = g.aexp_prev;
    zmax_cone = g.zmax;
    testing::internal::CaptureStdout();
    output_cone();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << g.what;
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_FALSE(fs::exists(cone_file_name(g.step, 1).parent_path())) << g.what;
  }
}

TEST_F(OutputCone, ShellMuchThickerThanTheBox) {
  // A box of 10 Mpc and the shell from 213 to 255 Mpc: each particle has some 29000 images in it,
  // so that one batch gives more than three blocks of entries.
  SharedWorkingDirectory work("output_cone_thick");
  boxlen_ini = 7.0;
  const double box = 10.0;
  std::vector<TestParticle> all;
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Eight particles on every process: one batch each.
  std::vector<int> held(ncpu, 0);
  while (static_cast<int>(all.size()) < 8 * ncpu) {
    const TestParticle p{{u(gen), u(gen), u(gen)}, 1e-6, FAM_DM};
    if (held[owner_of(p.x) - 1]++ < 8) all.push_back(p);
  }
  load_particles(all);
  for (std::int32_t i = 1; i <= npart; ++i) {
    vp(i, 1) = idp(i);
    vp(i, 2) = vp(i, 3) = 0.0;
  }
  nstep_coarse = 4;
  aexp = 1.0 / 1.05;
  aexp_prev = 1.0 / 1.06;
  zmax_cone = 2.0;
  testing::internal::CaptureStdout();
  output_cone();
  testing::internal::GetCapturedStdout();
  const double dn = distance(1.0 / aexp - 1.0), df = distance(1.0 / aexp_prev - 1.0);
  const double images = 4.18879020478639 * (df * df * df - dn * dn * dn) / (box * box * box);
  const fs::path file = cone_file_name(4, myid);
  EXPECT_EQ(npart, 8);
  EXPECT_TRUE(fs::exists(file));
  if (!fs::exists(file)) return;
  const ConeFile f = read_cone_file(file);
  EXPECT_GT(f.entries.size(), 3u * 65536u) << "several blocks from one batch";
  EXPECT_EQ(read_cone_summary(file.string() + ".txt").entries, static_cast<long>(f.entries.size()));
  double rot[3][3], rot_inv[3][3];
  compute_rotation_matrix(25 * cone_degree, 17 * cone_degree, rot, rot_inv);
  std::vector<long> per_particle(all.size() + 1, 0);
  long faults = 0;
  for (const ConeEntry& e : f.entries) {
    const long k = std::lround(std::sqrt(double(e.v[0]) * e.v[0] + double(e.v[1]) * e.v[1] + double(e.v[2]) * e.v[2]));
    if (k < 1 || k > static_cast<long>(all.size())) {
      ++faults;
      continue;
    }
    ++per_particle[k];
    double d2 = 0;
    for (int a = 0; a < 3; ++a) {
      d2 += double(e.x[a]) * e.x[a] * box * box;
      // Back in the box frame, the image less the particle is a whole number of boxes (to the
      // precision of real32 at 250 Mpc).
      const double back = (rot_inv[a][0] * e.x[0] + rot_inv[a][1] * e.x[1] + rot_inv[a][2] * e.x[2]) * box;
      const double shift = back + 0.5 * box - all[k - 1].x[a] * box;
      if (std::fabs(shift / box - std::round(shift / box)) > 1e-3) ++faults;
    }
    const double d = std::sqrt(d2);
    if (!(d > dn * (1 - 3e-7) && d <= df * (1 + 3e-7))) ++faults;
  }
  EXPECT_EQ(faults, 0);
  for (std::size_t k = 1; k <= all.size(); ++k)
    if (owner_of(all[k - 1].x) == myid) {
      EXPECT_NEAR(per_particle[k] / images, 1.0, 0.02) << k;
    }
}

}  // namespace
}  // namespace orvane::test
