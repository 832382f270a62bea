// The two-galaxy particle files: every record strictly inside the box is kept exactly once, by
// the process that owns its position, turned, moved and kicked as an independent computation
// says, with the record number over both files as identity; the loader's edge cases as a table.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/axis_rotation.hpp"
#include "common/mesh_fixture.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"
#include "patch/hydro/merger/merger_commons.hpp"
#include "pm/init_part.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"

namespace orvane::test {
namespace {

// One file record: v[0..2] is the position about the galaxy's centre, v[3..5] the velocity and
// v[6] the mass, in file units. expect() converts them to code units.
struct Rec {
  double v[7];
};

// A galaxy file of `n` records, written by process 1 in varied layouts: blanks, commas, tabs,
// blank lines between records.
std::vector<Rec> write_galaxy(const std::string& path, int n, double spread, unsigned seed) {
  std::vector<Rec> recs(n);
  unsigned s = seed;
  // Unsigned arithmetic wraps, so a seed gives the same sequence on every process. That is how
  // each process knows all records although only process 1 writes them. Values lie in [0, 1) in
  // steps of 1e-5.
  auto next = [&s]() {
    s = s * 1103515245u + 12345u;
    return static_cast<double>((s >> 8) % 100000) / 100000.0;
  };
  for (Rec& r : recs) {
    for (int k = 0; k < 3; ++k) r.v[k] = (next() - 0.5) * spread;
    for (int k = 3; k < 6; ++k) r.v[k] = (next() - 0.5) * 300.0;
    // The offset keeps the mass above zero, which the purely relative mass tolerance in
    // load_and_check needs.
    r.v[6] = 0.01 + next();
  }
  if (myid == 1) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    for (int i = 0; i < n; ++i) {
      const double* v = recs[i].v;
      // The layout cycles with the record index. 17 significant digits are enough for a double to
      // survive the trip through text unchanged, so the tight tolerances later measure the loader
      // and not the printing.
      if (i % 3 == 0)
        std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
      else if (i % 3 == 1)
        std::fprintf(f, "\n  \n%.17g, %.17g,%.17g  %.17g %.17g %.17g , %.17g  ,\n", v[0], v[1], v[2], v[3],
                     v[4], v[5], v[6]);
      else
        std::fprintf(f, "\t%.17e %.17e %.17e %.17e %.17e %.17e %.17e\n", v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    }
    std::fclose(f);
  }
  // No process may go on to load before process 1 has closed the file.
  MPI_Barrier(MPI_COMM_WORLD);
  return recs;
}

void rotate(const Vec3& a, const double in[3], double out[3]) { rotate_z_onto(a.data(), in, out); }

struct Expected {
  double x[3], v[3], m;
};

class LoadAscii : public testing::Test {
 protected:
  void SetUp() override {
    set_mesh_params(2, 3, 3000);
    boxlen = 100.0;
    build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.2));
    init_params_defaults();
    merger_defaults();
    // The process count in the name keeps runs with different counts from deleting or overwriting
    // each other's files.
    dir = "load_ascii_test_files_np" + std::to_string(ncpu);
    if (myid == 1) std::filesystem::create_directories(dir);
    MPI_Barrier(MPI_COMM_WORLD);
    initfile(levelmin) = dir;
    pic = true;
    // Room for all 1033 records of the largest test on a single process.
    npartmax = 5000;
  }
  void TearDown() override {
    deallocate_pm();
    // Process 1 deletes the directory only after every process has finished its loading.
    MPI_Barrier(MPI_COMM_WORLD);
    if (myid == 1) std::filesystem::remove_all(dir);
  }

  // Loads and checks the particles of every process against `want` (identity -> values).
  void load_and_check(const std::map<int, Expected>& want) {
    // EdgeCases comes here once per table row, so the previous store is released first. The new
    // one is allocated after the test has set npartmax.
    deallocate_pm();
    allocate_particle_store();
    load_ascii();
    std::vector<double> mine;
    for (int i = 1; i <= npart; ++i) {
      // Recorded before the lookup, so that an unexpected identity also counts in the global tally
      // below.
      mine.push_back(idp(i));
      const double x[3] = {xp(i, 1), xp(i, 2), xp(i, 3)};
      EXPECT_EQ(owner_of(x), myid) << "particle " << idp(i) << " kept by another process";
      EXPECT_EQ(levelp(i), levelmin);
      EXPECT_EQ(typep(i).family, 1);
      EXPECT_EQ(typep(i).tag, 0);
      auto it = want.find(idp(i));
      if (it == want.end()) {
        ADD_FAILURE() << "identity " << idp(i) << " should not be kept";
        continue;
      }
      for (int d = 1; d <= 3; ++d) {
        EXPECT_NEAR(xp(i, d), it->second.x[d - 1], 1e-12 * boxlen) << idp(i);
        // The absolute term keeps the tolerance usable when the expected velocity is zero.
        EXPECT_NEAR(vp(i, d), it->second.v[d - 1], 1e-12 * std::abs(it->second.v[d - 1]) + 1e-12) << idp(i);
      }
      EXPECT_NEAR(mp(i), it->second.m, 1e-12 * it->second.m);
    }
    // Slots 1..npart in file order on each process.
    for (int i = 2; i <= npart; ++i) EXPECT_LT(idp(i - 1), idp(i));
    const std::vector<double> all = gather_all(mine);
    std::map<int, int> seen;
    for (double id : all) ++seen[static_cast<int>(id)];
    // Each identity was already looked up in `want`, so equal sizes mean that none is missing. The
    // counts below then rule out one particle kept by two processes.
    EXPECT_EQ(seen.size(), want.size());
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << "identity " << id;
  }

  // What a galaxy's records become, identities from `first`.
  void expect(std::map<int, Expected>& want, const std::vector<Rec>& recs, int first, const Vec3& axis,
              const Vec3& center, const Vec3& vel_kms) {
    double sl, st, sd, sv, sn, s2;
    units(sl, st, sd, sv, sn, s2);
    for (std::size_t r = 0; r < recs.size(); ++r) {
      Expected e;
      double p[3], v[3];
      for (int d = 0; d < 3; ++d) {
        // Scaled to code units before the rotation. The centre and the bulk velocity are added
        // after it, so they are not turned with the galaxy.
        p[d] = recs[r].v[d] * 3.0856776e21 / sl;
        v[d] = recs[r].v[3 + d] * 1e5 / sv;
      }
      rotate(axis, p, e.x);
      rotate(axis, v, e.v);
      bool inside = true;
      for (int d = 0; d < 3; ++d) {
        e.x[d] += center[d] + boxlen / 2;
        e.v[d] += vel_kms[d] * 1e5 / sv;
        // The strict comparison drops a particle lying exactly on a face: with boxlen 100, an
        // offset of 50 is out and 49.999 is in.
        inside = inside && std::abs(e.x[d] - boxlen / 2) < boxlen / 2;
      }
      e.m = recs[r].v[6] * 1.9891e42 / (sd * sl * sl * sl);
      // The identity follows the record index, not the number kept, so a dropped record leaves a
      // gap: if record 2 is outside, the next identity is still 3.
      if (inside) want[first + static_cast<int>(r)] = e;
    }
  }

  std::string dir;
};

TEST_F(LoadAscii, BothGalaxiesInsideTheBoxOnTheirOwners) {
  // Galaxy 1 wider than the box (some records fall outside and leave gaps), turned to a general
  // axis; galaxy 2 turned onto x, both off centre with bulk velocities.
  const auto g1 = write_galaxy(dir + "/ic_part1", 700, 150.0, 7);
  const auto g2 = write_galaxy(dir + "/ic_part2", 333, 40.0, 11);
  double sl, st, sd, sv, sn, s2;
  units(sl, st, sd, sv, sn, s2);
  const double n = std::sqrt(1.0 + 4.0 + 9.0);
  gal_axis1 = {1.0 / n, -2.0 / n, 3.0 / n};
  gal_axis2 = {1.0, 0.0, 0.0};
  gal_center1 = {-10.0, 5.0, 0.0};
  gal_center2 = {20.0, -15.0, 3.0};
  const Vec3 v1{100.0, 0.0, -50.0}, v2{-100.0, 20.0, 0.0};
  for (int d = 0; d < 3; ++d) {
    // The loader's parameters are set in code units, whereas expect() takes the unconverted
    // velocities and applies the same factor itself.
    vgal1[d] = v1[d] * 1e5 / sv;
    vgal2[d] = v2[d] * 1e5 / sv;
  }
  std::map<int, Expected> want;
  expect(want, g1, 1, gal_axis1, gal_center1, v1);
  // Galaxy 1 has 700 records, so galaxy 2 starts at 701 however many of the first were dropped.
  expect(want, g2, 701, gal_axis2, gal_center2, v2);
  ASSERT_LT(want.size(), 700u + 333u);  // some records are dropped
  load_and_check(want);
}

TEST_F(LoadAscii, EdgeCases) {
  struct Case {
    const char* what;
    std::string gal1, gal2;  // file texts; "" = generated record count below
    // Used only when gal1 is empty. Otherwise both texts are written as they stand, and an empty
    // gal2 gives an empty file.
    int n1, n2;
    Vec3 axis1;
    std::map<int, std::vector<double>> positions;  // identity -> expected position about the centre
    // Size that `want` must have, checked before loading so that a mistake in the table shows up
    // as such.
    int total;
  };
  // The half turn takes (1, 2, 3) to (1, -2, -3), because x is the axis of the turn. In the box
  // face row the first two records are dropped and the third keeps identity 3.
  const Case cases[] = {
      {"two full batches and an empty one", "", "", 64, 0, {0, 0, 1}, {}, 64},
      {"a batch of 32 and one of 1", "", "", 33, 0, {0, 0, 1}, {}, 33},
      {"first particle of galaxy 2 numbered after galaxy 1", "", "", 5, 3, {0, 0, 1}, {}, 8},
      {"half turn about x", "1 2 3 0 0 0 1\n", "", 0, 0, {0, 0, -1}, {{1, {1, -2, -3}}}, 1},
      {"z turned onto x", "0 0 1 0 0 0 1\n", "", 0, 0, {1, 0, 0}, {{1, {1, 0, 0}}}, 1},
      {"on the box face: dropped, identities unchanged",
       "50 0 0 0 0 0 1\n-50 0 0 0 0 0 1\n49.999 0 0 0 0 0 1\n", "", 0, 0, {0, 0, 1},
       {{3, {49.999, 0, 0}}}, 1},
      {"empty files", "", "", 0, 0, {0, 0, 1}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset before the row's own axis is set, so that nothing carries over from the previous row
    // and the defaults cannot overwrite that axis.
    merger_defaults();
    gal_axis1 = c.axis1;
    std::map<int, Expected> want;
    if (!c.gal1.empty()) {
      // The temporary stream closes at the end of the statement, so the text is on file before the
      // barrier releases the other processes.
      if (myid == 1) std::ofstream(dir + "/ic_part1") << c.gal1;
      if (myid == 1) std::ofstream(dir + "/ic_part2") << c.gal2;
      MPI_Barrier(MPI_COMM_WORLD);
      double sl, st, sd, sv, sn, s2;
      units(sl, st, sd, sv, sn, s2);
      for (const auto& [id, p] : c.positions) {
        Expected e{};
        // The table's positions are taken as code lengths without conversion, so these rows rely
        // on one file length being one code length under the default units.
        for (int d = 0; d < 3; ++d) e.x[d] = p[d] + boxlen / 2;
        // The mass of a record whose last column is 1, as in every text of the table. The
        // velocities stay zero from the initialiser, like those in the texts.
        e.m = 1.9891e42 / (sd * sl * sl * sl);
        want[id] = e;
      }
    } else {
      const auto g1 = write_galaxy(dir + "/ic_part1", c.n1, 10.0, 3);
      const auto g2 = write_galaxy(dir + "/ic_part2", c.n2, 10.0, 5);
      expect(want, g1, 1, gal_axis1, gal_center1, {0, 0, 0});
      // With 5 records in galaxy 1, the first of galaxy 2 gets identity 6.
      expect(want, g2, c.n1 + 1, gal_axis2, gal_center2, {0, 0, 0});
    }
    ASSERT_EQ(static_cast<int>(want.size()), c.total);
    load_and_check(want);
  }
}

TEST_F(LoadAscii, BlankInitialConditionDirectoryGivesNoParticles) {
  initfile(levelmin) = "";
  // Against an empty map, each particle found is reported as unexpected.
  load_and_check({});
  int total = 0;
  MPI_Allreduce(&npart, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(total, 0);
}

TEST_F(LoadAscii, AsManyParticlesAsSlots) {
  // Every particle at the box centre lands on one process, which may hold exactly npartmax.
  const auto g1 = write_galaxy(dir + "/ic_part1", 40, 1e-9, 1);
  write_galaxy(dir + "/ic_part2", 0, 1.0, 1);
  // Equal to the record count, so a capacity check that is off by one would show here. It has to
  // be set before load_and_check, which allocates the store.
  npartmax = 40;
  std::map<int, Expected> want;
  expect(want, g1, 1, gal_axis1, gal_center1, {0, 0, 0});
  load_and_check(want);
}

}  // namespace
}  // namespace orvane::test
