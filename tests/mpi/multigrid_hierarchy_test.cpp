// processes: 1 2 4
// The coarse levels of a multigrid solve built across processes on a refined patch: the four
// invariants of the lists checked by grid position, the lookup table given back after the
// cleanup, an input list held by one process only, and a level with no member anywhere.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "common/gravity_fixture.hpp"
#include "poisson/multigrid_hierarchy.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane::test {
namespace {

using Key = std::array<double, 4>;  // level and grid centre

Key key(int l, std::int32_t g) { return {double(l), xg(g, 1), xg(g, 2), xg(g, 3)}; }

// Every process's keys, on every process.
std::vector<Key> all_keys(const std::vector<Key>& mine) {
  std::vector<double> flat;
  for (const Key& k : mine) flat.insert(flat.end(), k.begin(), k.end());
  const std::vector<double> all = gather_all(flat);
  std::vector<Key> keys;
  for (std::size_t i = 0; i + 3 < all.size(); i += 4) keys.push_back({all[i], all[i + 1], all[i + 2], all[i + 3]});
  return keys;
}

long sum_all(long v) {
  long s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// The input list of the build of level l: the own grids of the solved level, then the own
// members of the level above.
template <typename List>
std::vector<std::int32_t> grids_of(const List& list) {
  std::vector<std::int32_t> g;
  for (std::int32_t i = 1; i <= list.ngrid; ++i) g.push_back(list.igrid(i));
  return g;
}

// Invariants 1 to 4 of coarse level l built from `input`; returns the number of ghost grids
// asked about that are no members at their owners.
long check_level(int l, const std::vector<std::int32_t>& input) {
  // 1. Entry i of mg_grids(q) on p and of mg_emission(p) on q name the same grid.
  std::vector<double> ghost, emitted;
  for (int q = 1; q <= ncpu; ++q) {
    if (q == myid) continue;
    const CommunicatorMg& g = mg_grids(q, l);
    for (std::int32_t i = 1; i <= g.ngrid; ++i)
      ghost.insert(ghost.end(), {double(myid), double(q), double(i), xg(g.igrid(i), 1), xg(g.igrid(i), 2), xg(g.igrid(i), 3)});
    const CommunicatorMg& e = mg_emission(q, l);
    for (std::int32_t i = 1; i <= e.ngrid; ++i) {
      const std::int32_t grid = mg_grids(myid, l).igrid(e.igrid(i));
      emitted.insert(emitted.end(), {double(q), double(myid), double(i), xg(grid, 1), xg(grid, 2), xg(grid, 3)});
    }
  }
  auto sorted_rows = [](const std::vector<double>& flat) {
    std::vector<std::array<double, 6>> rows;
    for (std::size_t i = 0; i + 5 < flat.size(); i += 6)
      rows.push_back({flat[i], flat[i + 1], flat[i + 2], flat[i + 3], flat[i + 4], flat[i + 5]});
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  EXPECT_EQ(sorted_rows(gather_all(ghost)), sorted_rows(gather_all(emitted))) << "level " << l;

  // 2. Every member has its position as lookup; no grid twice.
  std::set<std::int32_t> seen;
  for (int q = 1; q <= ncpu; ++q) {
    const CommunicatorMg& g = mg_grids(q, l);
    for (std::int32_t i = 1; i <= g.ngrid; ++i) {
      EXPECT_EQ(mg_lookup(g.igrid(i)), i);
      EXPECT_TRUE(seen.insert(g.igrid(i)).second) << "grid listed twice";
      EXPECT_EQ(cpu_map(father(g.igrid(i))), q);
    }
  }

  // 3. The grids around the father cells of the input grids are members.
  for (std::size_t start = 0; start < input.size(); start += nvector) {
    const int n = static_cast<int>(std::min<std::size_t>(nvector, input.size() - start));
    BatchVector<std::int32_t> fathers;
    for (int i = 1; i <= n; ++i) fathers(i) = father(input[start + i - 1]);
    Cube8 grids;
    get3cubefather_grids(fathers, grids, n, l + 1);
    for (int k = 1; k <= 8; ++k)
      for (int i = 1; i <= n; ++i)
        if (grids(i, k) != 0 && cpu_map(father(grids(i, k))) != 0) {
          EXPECT_GE(mg_lookup(grids(i, k)), 1) << "level " << l;
        }
  }

  // 4. Around every own member's father cell, a grid owned elsewhere is held as a ghost member
  // exactly when it is a member at its owner.
  std::vector<Key> own_keys;
  const CommunicatorMg& own = mg_grids(myid, l);
  for (std::int32_t i = 1; i <= own.ngrid; ++i) own_keys.push_back(key(l, own.igrid(i)));
  const std::vector<Key> members_everywhere = all_keys(own_keys);
  const std::set<Key> members(members_everywhere.begin(), members_everywhere.end());
  long not_members = 0;
  std::set<std::int32_t> asked;
  const std::vector<std::int32_t> own_grids = grids_of(own);
  for (std::size_t start = 0; start < own_grids.size(); start += nvector) {
    const int n = static_cast<int>(std::min<std::size_t>(nvector, own_grids.size() - start));
    BatchVector<std::int32_t> fathers;
    for (int i = 1; i <= n; ++i) fathers(i) = father(own_grids[start + i - 1]);
    Cube27 cells;
    get3cubefather(fathers, cells, n, l);
    for (int m = 1; m <= 27; ++m)
      for (int i = 1; i <= n; ++i) {
        const std::int32_t k = cells(i, m);
        if (k == 0 || cpu_map(k) == 0 || cpu_map(k) == myid || son(k) == 0) continue;
        const std::int32_t g = son(k);
        const bool member = members.count(key(l, g)) > 0;
        EXPECT_EQ(mg_lookup(g) >= 1, member) << "level " << l;
        if (!member && asked.insert(g).second) ++not_members;
      }
  }
  return not_members;
}

class MultigridHierarchy : public testing::Test {
 protected:
  void TearDown() override { release_gravity_mesh(); }
};

TEST_F(MultigridHierarchy, RefinedPatchAcrossProcessesKeepsItsInvariants) {
  build_gravity_mesh(3, 6, 6000, sphere_rule(0.3, 0.6, 0.5, 0.1));
  ASSERT_GT(level_stats(1, 6), 0);
  const FArray<std::int32_t, 1> lookup_before = mg_lookup;
  build_parent_comms_mg(active(6), 6);
  long not_members = check_level(5, grids_of(active(6)));
  for (int l = 5; l >= 2; --l) {
    build_parent_comms_mg(mg_grids(myid, l), l);
    not_members += check_level(l - 1, grids_of(mg_grids(myid, l)));
  }
  // Ghost members and answers that name no member occur on several processes, where the patch
  // edge is shared.
  long ghosts = 0;
  for (int l = 1; l <= 5; ++l)
    for (int q = 1; q <= ncpu; ++q) ghosts += q == myid ? 0 : mg_grids(q, l).ngrid;
  if (ncpu > 1) {
    EXPECT_GT(sum_all(not_members), 0);
    EXPECT_GT(sum_all(ghosts), 0);
  }
  for (int l = 1; l <= 5; ++l) cleanup_mg_level(l);
  for (int l = 1; l <= 5; ++l)
    for (int q = 1; q <= ncpu; ++q) {
      EXPECT_EQ(mg_grids(q, l).ngrid, 0);
      EXPECT_EQ(mg_emission(q, l).ngrid, 0);
      EXPECT_FALSE(mg_grids(q, l).u.allocated());
    }
  long changed = 0;
  for (std::int32_t g = 1; g <= ngridmax; ++g) changed += mg_lookup(g) != lookup_before(g);
  EXPECT_EQ(changed, 0);
}

TEST_F(MultigridHierarchy, OwnersWithoutInputGridsStillAnswer) {
  build_gravity_mesh(3, 5, 6000, sphere_rule(0.5, 0.5, 0.5, 0.12));
  // Only process 1 hands in its grids; the others build their lists from the requests alone.
  Communicator input;
  if (myid == 1) {
    input.ngrid = active(5).ngrid;
    input.igrid = active(5).igrid;
  }
  build_parent_comms_mg(input, 5);
  check_level(4, grids_of(input));
  cleanup_mg_level(4);
}

TEST_F(MultigridHierarchy, LevelWithoutMembersAllocatesNothing) {
  build_gravity_mesh(3, 4, 3000, sphere_rule(0.5, 0.5, 0.5, 0.12));
  build_parent_comms_mg(Communicator{}, 4);
  for (int q = 1; q <= ncpu; ++q) {
    EXPECT_EQ(mg_grids(q, 3).ngrid, 0);
    EXPECT_EQ(mg_emission(q, 3).ngrid, 0);
    EXPECT_FALSE(mg_grids(q, 3).igrid.allocated());
  }
  cleanup_mg_level(3);
}

}  // namespace
}  // namespace orvane::test
