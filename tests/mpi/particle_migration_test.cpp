// processes: 2 3 4
// Particles in ghost grids go to the grids' owners: every field arrives, the sender's slots are
// free again, the receiver's free list hands out its head; with Monte-Carlo tracers a star
// tracer sent with its star keeps pointing at it, one whose star stayed behind is attached to
// the nearest star of the same message within one cell, and one without such a star becomes a
// gas tracer of the cell that holds it.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <map>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/mesh_fixture.hpp"
#include "cooling/cooling_parameters.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_list.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "starformation/sf_parameters.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane::test {
namespace {

constexpr int level = 3;

struct Sent {
  int id;
  double x[3];
  int family, partner;  // partner: identity of the star a star tracer points at after the move
};

class Migration : public testing::Test {
 protected:
  void SetUp() override {
    set_mesh_params(level, level, 2000);
    build_mesh([](int, double, double, double) { return false; });
    MC_tracer = true;
    star = true;
    metal = true;
    deallocate_pm();
    npartmax = 200;
    allocate_particle_store();
    npart = 0;
    build_free_list();
  }
  void TearDown() override {
    deallocate_pm();
    MC_tracer = star = metal = false;
  }

  std::int32_t put(int id, std::int32_t grid, const double x[3], std::int8_t family) {
    BatchVector<std::int32_t> s;
    remove_free(s, 1);
    const std::int32_t p = s(1);
    for (int d = 1; d <= 3; ++d) {
      xp(p, d) = x[d - 1];
      vp(p, d) = 0.5 * id + d;
    }
    mp(p) = family == FAM_STAR ? 1.0 + id : 0.0;
    idp(p) = id;
    levelp(p) = level;
    typep(p) = part_t{family, static_cast<std::int8_t>(id % 7)};
    tp(p) = 0.25 * id;
    zp(p) = 0.001 * id;
    partp(p) = 0;
    add_list_one(p, grid);
    return p;
  }
};

TEST_F(Migration, ParticlesAndStarTracersReachTheOwners) {
  const double dx = std::ldexp(1.0, -level);
  // A local star in the first own grid.
  const std::int32_t own = active(level).igrid(1);
  double at[3] = {xg(own, 1), xg(own, 2), xg(own, 3)};
  const std::int32_t local_star = put(1000 * myid, own, at, FAM_STAR);
  std::vector<Sent> expected;  // what the owners must hold, by identity
  for (int q = 1; q <= ncpu; ++q) {
    if (q == myid || reception(q, level).ngrid == 0) continue;
    const std::int32_t g = reception(q, level).igrid(reception(q, level).ngrid);
    const int base = 1000 * myid + 10 * q;
    const double s[3] = {xg(g, 1) - 0.9 * dx, xg(g, 2), xg(g, 3)};
    const double t2[3] = {s[0] + 0.1 * dx, s[1] + 0.1 * dx, s[2]};
    const double t3[3] = {xg(g, 1) + 0.9 * dx, xg(g, 2) + 0.5 * dx, xg(g, 3) + 0.5 * dx};
    // Two tracers before their star in the message, one after it.
    const std::int32_t t1 = put(base + 2, g, s, FAM_TRACER_STAR);
    const std::int32_t t2s = put(base + 4, g, t2, FAM_TRACER_STAR);
    const std::int32_t star_slot = put(base + 1, g, s, FAM_STAR);
    const std::int32_t t3s = put(base + 5, g, t3, FAM_TRACER_STAR);
    partp(t1) = star_slot;
    partp(t2s) = local_star;  // its star stays here
    partp(t3s) = local_star;
    expected.push_back({base + 1, {s[0], s[1], s[2]}, FAM_STAR, 0});
    expected.push_back({base + 2, {s[0], s[1], s[2]}, FAM_TRACER_STAR, base + 1});
    expected.push_back({base + 4, {t2[0], t2[1], t2[2]}, FAM_TRACER_STAR, base + 1});
    expected.push_back({base + 5, {t3[0], t3[1], t3[2]}, FAM_TRACER_GAS, 0});
  }
  const std::int32_t free_before = free_part_count;
  const int nsent = static_cast<int>(expected.size());
  testing::internal::CaptureStdout();
  virtual_tree_fine(level);
  const std::string out = testing::internal::GetCapturedStdout();

  // Everything this process holds now, by identity.
  std::map<int, std::int32_t> slot_of;
  std::map<int, std::int32_t> grid_of;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& list = icpu == myid ? active(level) : reception(icpu, level);
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      if (icpu != myid) { EXPECT_LE(grid_part_count(g), 0) << "a ghost grid still holds particles"; }
      std::int32_t p = grid_part_head(g);
      for (std::int32_t k = 0; k < grid_part_count(g); ++k, p = nextp(p)) {
        slot_of[idp(p)] = p;
        grid_of[idp(p)] = g;
      }
    }
  }
  // The expectations of every process, gathered; each owner checks what it received.
  std::vector<double> mine;
  for (const Sent& e : expected) mine.insert(mine.end(), {double(e.id), e.x[0], e.x[1], e.x[2], double(e.family), double(e.partner)});
  const std::vector<double> all = gather_all(mine);
  int received = 0;
  for (std::size_t k = 0; k < all.size(); k += 6) {
    const int id = static_cast<int>(all[k]);
    const int owner = (id % 1000) / 10;
    if (owner != myid) continue;
    ++received;
    ASSERT_TRUE(slot_of.count(id)) << "identity " << id << " did not arrive";
    const std::int32_t p = slot_of[id];
    for (int d = 1; d <= 3; ++d) {
      EXPECT_EQ(xp(p, d), all[k + d]);
      EXPECT_EQ(vp(p, d), 0.5 * id + d);
    }
    EXPECT_EQ(levelp(p), level);
    EXPECT_EQ(typep(p).tag, id % 7);
    EXPECT_EQ(tp(p), 0.25 * id);
    EXPECT_EQ(zp(p), 0.001 * id);
    EXPECT_EQ(typep(p).family, static_cast<int>(all[k + 4])) << id;
    if (all[k + 4] == FAM_TRACER_STAR) {
      EXPECT_EQ(typep(partp(p)).family, FAM_STAR) << id;
      EXPECT_EQ(idp(partp(p)), static_cast<int>(all[k + 5])) << id;
    } else if (all[k + 4] == FAM_TRACER_GAS) {
      EXPECT_EQ(partp(p), cell_index(8, grid_of[id])) << id;  // the cell that holds it
    }
  }
  // The sender's slots went back to the free list; the receiver took its own.
  EXPECT_EQ(free_part_count, free_before + nsent - received);
  EXPECT_EQ(npart, npartmax - free_part_count);
  int gas = 0;
  for (std::size_t k = 0; k < all.size(); k += 6)
    if ((static_cast<int>(all[k]) % 1000) / 10 == myid && all[k + 4] == FAM_TRACER_GAS) ++gas;
  std::size_t warnings = 0;
  for (std::size_t at_ = out.find("while converting star ids"); at_ != std::string::npos;
       at_ = out.find("while converting star ids", at_ + 1))
    ++warnings;
  EXPECT_EQ(warnings, static_cast<std::size_t>(gas));
  // No particle in a ghost grid anywhere, and no slot lost.
  EXPECT_EQ(static_cast<int>(slot_of.size()), npart);
}

}  // namespace
}  // namespace orvane::test
