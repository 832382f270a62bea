// processes: 1 2 4
// Gadget-format initial conditions from sets the test writes itself: every particle of every
// file is kept once, by the process that owns its position, in code units with the velocity
// factor and the common mass 1/N of file 0; sets of three files, of 101 files (suffixes .9,
// .10, .99, .100) and of one file under its base name; the same global set on 1, 2 and 4
// processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "common/gadget_set.hpp"
#include "common/mesh_fixture.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/gadget_files.hpp"
#include "pm/init_part.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "run/snapshot.hpp"
#include "support/record_file.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

struct SetCase {
  const char* name;
  int numfiles;
  std::vector<int> filled;  // files that hold particles; the others are empty
  bool base_name_only;      // one file named by the base name itself
};

class LoadGadget : public testing::TestWithParam<SetCase> {
 protected:
  fs::path dir;
  void TearDown() override {
    deallocate_pm();
    deallocate_amr();
    MPI_Barrier(MPI_COMM_WORLD);
    if (myid == 1) fs::remove_all(dir);
  }
};

TEST_P(LoadGadget, EveryParticleIsKeptOnceByItsOwner) {
  const SetCase& c = GetParam();
  set_mesh_params(3, 3, 3000);
  boxlen = 2.0;
  build_mesh([](int, double, double, double) { return false; });
  init_params_defaults();
  cosmo = true;
  aexp = 0.1;
  npartmax = 4000;
  dir = fs::path("load_gadget_test_np" + std::to_string(ncpu)) / c.name;
  const double boxsize = 50.0;
  // Particles of the files, by identity; file k holds 150 + 7 k particles when filled.
  std::map<int, GadgetParticle> all;
  std::vector<std::vector<GadgetParticle>> files(static_cast<std::size_t>(c.numfiles));
  unsigned s = 17;
  const auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  int id = 5;
  for (int k : c.filled)
    for (int i = 0; i < 150 + 7 * k; ++i) {
      GadgetParticle p;
      for (int d = 0; d < 3; ++d) {
        p.x[d] = static_cast<float>(boxsize * next());
        p.v[d] = static_cast<float>(400.0 * (next() - 0.5));
      }
      p.id = id;
      id += 3;
      files[static_cast<std::size_t>(k)].push_back(p);
      all[p.id] = p;
    }
  if (myid == 1)
    for (int k = 0; k < c.numfiles; ++k) {
      GadgetFileLayout layout;
      layout.boxsize = boxsize;
      layout.time = aexp;
      layout.numfiles = c.numfiles;
      layout.nparttotal[1] = static_cast<std::int32_t>(all.size());
      const fs::path name = c.base_name_only ? dir / "ics" : dir / ("ics." + std::to_string(k));
      write_gadget_file(name, layout, files[static_cast<std::size_t>(k)]);
    }
  MPI_Barrier(MPI_COMM_WORLD);
  initfile(levelmin) = (dir / "ics").string();
  allocate_particle_store();
  load_gadget();

  std::vector<double> ids;
  const double vfact = aexp * std::sqrt(aexp) / boxsize * 0.01 * boxlen;
  for (std::int32_t i = 1; i <= npart; ++i) {
    const double x[3] = {xp(i, 1), xp(i, 2), xp(i, 3)};
    EXPECT_EQ(owner_of(x), myid);
    const auto it = all.find(idp(i));
    ASSERT_NE(it, all.end()) << idp(i);
    for (int d = 1; d <= 3; ++d) {
      EXPECT_DOUBLE_EQ(xp(i, d), it->second.x[d - 1] * (boxlen / boxsize));
      EXPECT_DOUBLE_EQ(vp(i, d), it->second.v[d - 1] * vfact);
    }
    EXPECT_DOUBLE_EQ(mp(i), 1.0 / static_cast<double>(all.size()));
    EXPECT_EQ(levelp(i), levelmin);
    EXPECT_EQ(typep(i).family, 1);
    ids.push_back(idp(i));
  }
  const std::vector<double> every = gather_all(ids);
  std::map<int, int> seen;
  for (double v : every) ++seen[static_cast<int>(v)];
  EXPECT_EQ(seen.size(), all.size());
  for (const auto& [i, count] : seen) EXPECT_EQ(count, 1) << i;
}

INSTANTIATE_TEST_SUITE_P(Sets, LoadGadget,
                         testing::Values(SetCase{"three_files", 3, {0, 1, 2}, false},
                                         SetCase{"suffixes_9_10_99_100", 101, {9, 10, 99, 100}, false},
                                         SetCase{"base_name", 1, {0}, true}),
                         [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// A copy without particles: every file has empty blocks, and the common mass is 0 rather than a
// division by zero.
TEST(GadgetCopy, WithoutParticlesTheMassIsZero) {
  set_mesh_params(3, 3, 3000);
  build_mesh([](int, double, double, double) { return false; });
  npartmax = 10;
  allocate_particle_store();
  npart = 0;
  aexp = 0.5;
  boxlen_ini = 20.0;
  const fs::path dir = "gadget_copy_test_np" + std::to_string(ncpu);
  if (myid == 1) fs::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  savegadget((dir / "gsnapshot_00001").string());
  MPI_Barrier(MPI_COMM_WORLD);
  if (myid == 1)
    for (int k = 0; k < ncpu; ++k) {
      RecordReader in((dir / ("gsnapshot_00001." + std::to_string(k))).string());
      gadgetheadertype h;
      in.read_bytes(&h, sizeof h);
      EXPECT_EQ(h.mass[1], 0.0);
      EXPECT_EQ(h.npart[1], 0);
      EXPECT_EQ(gadget_total(h, 1), 0);
      EXPECT_EQ(h.numfiles, ncpu);
      EXPECT_DOUBLE_EQ(h.redshift, 1.0);
      for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(in.peek_size(), 0u);
        in.skip();
      }
      EXPECT_TRUE(in.at_end());
    }
  MPI_Barrier(MPI_COMM_WORLD);
  if (myid == 1) fs::remove_all(dir);
  deallocate_pm();
  deallocate_amr();
}

TEST(GadgetHeader, TotalTakesTheHighWord) {
  gadgetheadertype h{};
  h.nparttotal[1] = -2;  // 2^32 - 2 in the low word
  h.totalhighword[1] = 3;
  EXPECT_EQ(gadget_total(h, 1), (std::int64_t{3} << 32) + 4294967294LL);
}

}  // namespace
}  // namespace orvane::test
