// processes: 1 2
// The particle file of a snapshot read back record by record: sizes and values of every record
// in the order of the grid lists, the descriptor text, the optional records of each switch,
// and write, read, write giving the same bytes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/mesh_fixture.hpp"
#include "common/run_program.hpp"
#include "cooling/cooling_parameters.hpp"
#include "pm/init_part.hpp"
#include "pm/output_part.hpp"
#include "pm/particle_list.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "starformation/sf_parameters.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane::test {
namespace {

struct Switches {
  const char* what;
  bool star, sink, metal, tracer;
  std::vector<std::string> extra;  // descriptor lines after "11, tag, b"
};

class PartFile : public testing::Test {
 protected:
  void SetUp() override {
    set_mesh_params(2, 3, 800);
    build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.2));
    stem = "part_file_test_np" + std::to_string(ncpu) + "_";
    desc = stem + "descriptor.txt";
  }
  void TearDown() override {
    deallocate_pm();
    star = sink = metal = MC_tracer = false;
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::remove(stem + title(myid));
    if (myid == 1) std::filesystem::remove(desc);
  }

  // A store of n particles in slots spread over npartmax with made-up values; every third
  // particle joins an own grid list (in reverse slot order), the others stay in no list.
  // Returns the expected write order.
  std::vector<int> fill(int n) {
    deallocate_pm();
    npartmax = 3 * n + 5;
    allocate_particle_store();
    std::vector<int> listed, loose;
    for (int k = 1; k <= n; ++k) {
      const int s = 3 * k;  // gaps between used slots
      for (int d = 1; d <= 3; ++d) {
        xp(s, d) = 0.1 * k + d + myid;
        vp(s, d) = -0.5 * k * d;
      }
      mp(s) = 1.0 / k;
      idp(s) = 1000 * myid + k;
      levelp(s) = 2 + k % 2;
      typep(s) = part_t{static_cast<std::int8_t>(k % 3 == 0 ? FAM_STAR : FAM_DM), static_cast<std::int8_t>(k % 5)};
      if (star || sink) tp(s) = 0.25 * k;
      if ((star || sink) && metal) zp(s) = 0.01 * k;
      if (MC_tracer) partp(s) = 7 * k;
    }
    if (MC_tracer) {  // the last particle is a star tracer on the star of slot 9
      typep(3 * n) = part_t{FAM_TRACER_STAR, 0};
      partp(3 * n) = 9;
    }
    const std::int32_t g = level_head(myid, 2);
    for (int k = n; k >= 1; --k) {
      if (k % 3 == 0) {
        add_list_one(3 * k, g);
        listed.push_back(3 * k);
      } else {
        loose.push_back(3 * k);
      }
    }
    std::sort(loose.begin(), loose.end());
    npart = n;
    listed.insert(listed.end(), loose.begin(), loose.end());
    return listed;
  }

  std::string stem, desc;
};

TEST_F(PartFile, RecordsAndDescriptorForEverySwitch) {
  const Switches table[] = {
      {"plain", false, false, false, false, {}},
      {"star", true, false, false, false, {"12, birth_time, d"}},
      {"star and metal", true, false, true, false, {"12, birth_time, d", "13, metallicity, d"}},
      {"sink", false, true, false, false, {"12, birth_time, d"}},
      {"metal alone writes no metallicity", false, false, true, false, {}},
      {"MC_tracer", false, false, false, true, {"12, partp, i"}},
      {"star and MC_tracer", true, false, false, true, {"12, birth_time, d", "13, partp, i"}},
      {"star, metal and MC_tracer", true, false, true, true, {"12, birth_time, d", "13, metallicity, d", "14, partp, i"}},
  };
  for (const Switches& sw : table) {
    SCOPED_TRACE(sw.what);
    star = sw.star;
    sink = sw.sink;
    metal = sw.metal;
    MC_tracer = sw.tracer;
    const int n = 10;
    const std::vector<int> order = fill(n);
    localseed = {1, 2, 3, 4};
    tracer_seed = {5, 6, 7, 8};
    nstar_tot = 17;
    mstar_tot = 2.5;
    mstar_lost = 0.125;
    nsink = 3;
    testing::internal::CaptureStdout();
    backup_part(stem, desc);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" Warning in backup_part: 7 particles are not attached to any grid"), std::string::npos);

    RecordReader in(stem + title(myid));
    EXPECT_EQ(in.read<std::int32_t>(), ncpu);
    EXPECT_EQ(in.read<std::int32_t>(), 3);
    EXPECT_EQ(in.read<std::int32_t>(), n);
    std::int32_t seeds[8];
    in.read_array(seeds, sw.tracer ? 8 : 4);  // 32 or 16 bytes
    for (int k = 0; k < (sw.tracer ? 8 : 4); ++k) EXPECT_EQ(seeds[k], k + 1);
    EXPECT_EQ(in.read<std::int32_t>(), 17);
    EXPECT_EQ(in.read<double>(), 2.5);
    EXPECT_EQ(in.read<double>(), 0.125);
    EXPECT_EQ(in.read<std::int32_t>(), 3);
    std::vector<double> r(n);
    std::vector<std::int32_t> k(n);
    std::vector<std::int8_t> b(n);
    for (int d = 1; d <= 3; ++d) {
      in.read_array(r.data(), n);
      for (int i = 0; i < n; ++i) EXPECT_EQ(r[i], xp(order[i], d));
    }
    for (int d = 1; d <= 3; ++d) {
      in.read_array(r.data(), n);
      for (int i = 0; i < n; ++i) EXPECT_EQ(r[i], vp(order[i], d));
    }
    in.read_array(r.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(r[i], mp(order[i]));
    in.read_array(k.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(k[i], idp(order[i]));
    in.read_array(k.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(k[i], levelp(order[i]));
    in.read_array(b.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(b[i], typep(order[i]).family);
    in.read_array(b.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(b[i], typep(order[i]).tag);
    if (sw.star || sw.sink) {
      in.read_array(r.data(), n);
      for (int i = 0; i < n; ++i) EXPECT_EQ(r[i], tp(order[i]));
      if (sw.metal) {
        in.read_array(r.data(), n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(r[i], zp(order[i]));
      }
    }
    if (sw.tracer) {
      in.read_array(k.data(), n);
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(k[i], order[i] == 3 * n ? idp(9) : partp(order[i]));  // the star's identity
    }
    EXPECT_TRUE(in.at_end());

    if (myid == 1) {
      std::string want = "# version:  1\n# ivar, variable_name, variable_type\n"
                         " 1, position_x, d\n 2, position_y, d\n 3, position_z, d\n"
                         " 4, velocity_x, d\n 5, velocity_y, d\n 6, velocity_z, d\n"
                         " 7, mass, d\n 8, identity, i\n 9, levelp, i\n10, family, b\n11, tag, b\n";
      for (const std::string& line : sw.extra) want += line + "\n";
      EXPECT_EQ(file_bytes(desc), want);
    }
  }
}

TEST_F(PartFile, WriteReadWriteGivesTheSameBytes) {
  for (bool all_switches : {false, true}) {
    star = metal = MC_tracer = all_switches;
    fill(12);
    backup_part(stem, desc);
    const std::string first = file_bytes(stem + title(myid));
    // Read back into a fresh store: slots 1..n in file order, linked into one grid in that
    // order, so that the next write takes them in the same order.
    deallocate_pm();
    allocate_particle_store();
    read_part_file(stem + title(myid));
    ASSERT_EQ(npart, 12);
    for (int s = 1; s <= npart && MC_tracer; ++s)  // the star tracer points at its star's slot
      if (typep(s).family == FAM_TRACER_STAR) { EXPECT_EQ(idp(partp(s)), 1000 * myid + 3); }
    for (int s = 1; s <= npart; ++s) add_list_one(s, level_head(myid, 2));
    testing::internal::CaptureStdout();
    backup_part(stem, desc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(file_bytes(stem + title(myid)), first) << "switches " << all_switches;
  }
}

// Star identities spread over more than 50,000,000 values: the star tracer finds its star by a
// search of the slots instead of the table, with the same link.
TEST_F(PartFile, StarTracerLinkBySearch) {
  star = MC_tracer = true;
  fill(12);
  idp(18) = 90000000 + myid;  // another star, far from the others
  backup_part(stem, desc);
  deallocate_pm();
  allocate_particle_store();
  read_part_file(stem + title(myid));
  int links = 0;
  for (int s = 1; s <= npart; ++s)
    if (typep(s).family == FAM_TRACER_STAR) {
      EXPECT_EQ(typep(partp(s)).family, FAM_STAR);
      EXPECT_EQ(idp(partp(s)), 1000 * myid + 3);
      ++links;
    }
  EXPECT_EQ(links, 1);
}

TEST_F(PartFile, NoParticles) {
  fill(0);
  testing::internal::CaptureStdout();
  backup_part(stem, desc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  RecordReader in(stem + title(myid));
  for (int rec = 1; rec <= 8; ++rec) in.skip();
  for (int rec = 9; rec <= 19; ++rec) {
    EXPECT_EQ(in.peek_size(), 0u) << "record " << rec;
    in.skip();
  }
  EXPECT_TRUE(in.at_end());
  deallocate_pm();
  allocate_particle_store();
  read_part_file(stem + title(myid));
  EXPECT_EQ(npart, 0);
}

}  // namespace
}  // namespace orvane::test
