// The particle tree on a mesh of levelmin 4 with a sphere refined to 6 that crosses the periodic
// edge: particles made on their owners, linked by init_tree, moved by random steps below one
// father cell, then taken down and up the tree as the level step does. Every particle stays in
// exactly one list whose grid holds it (or, the stay case, whose father block has no grid where
// it now lies), the identities are kept, the marks are 0, an edge crossing shifts by one box, and
// the lists are the same for 1 and 4 threads. Sorting the store keeps every list, particle and
// link, with the particles of each levelmin list in consecutive slots.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "common/mesh_fixture.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/load_balance.hpp"
#include "decomposition/ordering.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_list.hpp"
#include "pm/particle_store_order.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "starformation/sf_parameters.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane::test {
namespace {

constexpr int ntotal = 100000;

// The particles of the whole run from one seed; this process keeps those it owns.
void make_particles() {
  deallocate_pm();
  pic = true;
  npartmax = ntotal;  // room for the particles that migrate here
  allocate_particle_store();
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  FArray<double, 2> x;
  x.allocate1({1, 3}, "x");
  FArray<std::int32_t, 1> owner;
  owner.allocate1({1}, "owner");
  npart = 0;
  for (int id = 1; id <= ntotal; ++id) {
    // Half of them in the refined sphere, half anywhere.
    double p[3];
    if (id % 2 == 0) {
      for (double& c : p) c = u(rng);
    } else {
      p[0] = 0.02 + 0.12 * (u(rng) - 0.5);
      p[1] = 0.5 + 0.12 * (u(rng) - 0.5);
      p[2] = 0.5 + 0.12 * (u(rng) - 0.5);
      p[0] -= std::floor(p[0]);
    }
    for (int d = 1; d <= 3; ++d) x(1, d) = p[d - 1];
    cmp_cpumap(x, owner, 1);
    if (owner(1) != myid) continue;
    ++npart;
    for (int d = 1; d <= 3; ++d) xp(npart, d) = p[d - 1];
    idp(npart) = id;
    levelp(npart) = levelmin;
    mp(npart) = 1.0;
    typep(npart) = part_t{FAM_DM, 0};
  }
}

// Random steps below half a cell of the finest level at which each particle may sit: a
// particle never leaves the 3x3x3 father block of its grid.
void random_steps(unsigned seed) {
  std::mt19937_64 rng(seed + static_cast<unsigned>(myid));
  const double step = 0.45 * std::ldexp(1.0, -nlevelmax);
  std::uniform_real_distribution<double> u(-step, step);
  for (std::int32_t i = 1; i <= npartmax; ++i)
    if (levelp(i) > 0)
      for (int d = 1; d <= 3; ++d) xp(i, d) += u(rng);
}

// One level step's particle work from levelmin down and back up.
void tree_pass(int ilevel) {
  make_tree_fine(ilevel);
  kill_tree_fine(ilevel);
  virtual_tree_fine(ilevel);
  if (ilevel < nlevelmax && level_stats(1, ilevel + 1) > 0) tree_pass(ilevel + 1);
  merge_tree_fine(ilevel);
}

// Every grid list of `ilevel` in list order: (grid centre, identities in list order).
std::map<std::vector<double>, std::vector<int>> lists_of(int ilevel) {
  std::map<std::vector<double>, std::vector<int>> out;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& list = icpu == myid ? active(ilevel) : reception(icpu, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      std::vector<int>& ids = out[{xg(g, 1), xg(g, 2), xg(g, 3)}];
      std::int32_t p = grid_part_head(g);
      for (std::int32_t k = 0; k < grid_part_count(g); ++k, p = nextp(p)) ids.push_back(idp(p));
    }
  }
  return out;
}

// The faults of the lists of `ilevel`, which must hold every live particle of this process.
std::vector<std::string> level_faults(int ilevel) {
  std::vector<std::string> faults;
  std::vector<int> seen(static_cast<std::size_t>(npartmax) + 1, 0);
  const double dx = std::ldexp(1.0, -ilevel);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& list = icpu == myid ? active(ilevel) : reception(icpu, ilevel);
    BatchVector<std::int32_t> fc;
    Cube27 block;
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      if (grid_pending_moves(g) != 0) faults.push_back("pending moves left");
      fc(1) = father(g);
      get3cubefather(fc, block, 1, ilevel);
      std::int32_t p = grid_part_head(g);
      for (std::int32_t k = 0; k < grid_part_count(g); ++k, p = nextp(p)) {
        ++seen[p];
        if (particle_move_target(p) != 0) faults.push_back("mark left");
        int c = 1;
        for (int d = 1; d <= 3; ++d) {
          const int a = static_cast<int>(std::floor((xp(p, d) - (xg(g, d) - 3 * dx)) / (2 * dx)));
          if (a < 0 || a > 2) faults.push_back("particle " + std::to_string(idp(p)) + " outside the block");
          c += std::max(0, std::min(2, a)) * (d == 1 ? 1 : d == 2 ? 3 : 9);
        }
        if (c != 14 && son(block(1, c)) != 0)
          faults.push_back("particle " + std::to_string(idp(p)) + " left in a grid that does not hold it");
      }
    }
  }
  for (std::int32_t p = 1; p <= npartmax; ++p) {
    if (levelp(p) > 0 && seen[p] != 1)
      faults.push_back("particle " + std::to_string(idp(p)) + " in " + std::to_string(seen[p]) + " lists");
    if (levelp(p) == 0 && seen[p] != 0) faults.push_back("free slot in a list");
  }
  if (npart != npartmax - free_part_count) faults.push_back("npart out of step");
  return faults;
}

std::vector<long> all_ids() {
  std::vector<long> mine;
  for (std::int32_t p = 1; p <= npartmax; ++p)
    if (levelp(p) > 0) mine.push_back(idp(p));
  std::vector<long> all = gather_all(mine);
  std::sort(all.begin(), all.end());
  return all;
}

class ParticleTree : public testing::Test {
 protected:
  void SetUp() override {
    set_mesh_params(4, 6, 12000);
    build_mesh(sphere_rule(0.02, 0.5, 0.5, 0.06));
  }
  void TearDown() override {
    deallocate_pm();
    star = metal = MC_tracer = false;
    set_threads(2);
  }

  // Start-up and three steps of random moves; the final lists of every level.
  std::vector<std::map<std::vector<double>, std::vector<int>>> run(int threads) {
    set_threads(threads);
    make_particles();
    init_tree();
    EXPECT_TRUE(all_ok(level_faults(levelmin)));
    for (int step = 1; step <= 3; ++step) {
      random_steps(step);
      tree_pass(levelmin);
      EXPECT_TRUE(all_ok(level_faults(levelmin))) << "step " << step;
    }
    std::vector<std::map<std::vector<double>, std::vector<int>>> lists;
    for (int l = levelmin; l <= nlevelmax; ++l) lists.push_back(lists_of(l));
    return lists;
  }
};

TEST_F(ParticleTree, ListsHoldEveryParticleOnceWhateverTheThreads) {
  const auto one = run(1);
  const std::vector<long> ids = all_ids();
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(ntotal));
  for (int i = 0; i < ntotal; ++i) ASSERT_EQ(ids[i], i + 1);
  const auto four = run(4);
  EXPECT_EQ(all_ids(), ids);
  EXPECT_TRUE(one == four) << "the lists depend on the thread count";
}

TEST_F(ParticleTree, DescentLeavesEachParticleInTheFinestGridThatHoldsIt) {
  make_particles();
  init_tree();
  // The descent of one step leaves each particle in an own grid, in a cell without a son;
  // particles received from another process (a new slot) wait at their level for the next step.
  std::map<int, std::int32_t> slot_of;
  for (std::int32_t p = 1; p <= npartmax; ++p)
    if (levelp(p) > 0) slot_of[idp(p)] = p;
  for (int l = levelmin; l <= nlevelmax; ++l) {
    make_tree_fine(l);
    kill_tree_fine(l);
    virtual_tree_fine(l);
  }
  std::vector<std::string> faults;
  std::vector<int> seen(static_cast<std::size_t>(npartmax) + 1, 0);
  for (int l = levelmin; l <= nlevelmax; ++l) {
    const double dx = std::ldexp(1.0, -l);
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& list = icpu == myid ? active(l) : reception(icpu, l);
      for (std::int32_t i = 1; i <= list.ngrid; ++i) {
        const std::int32_t g = list.igrid(i);
        if (icpu != myid && grid_part_count(g) > 0) faults.push_back("particles left in a ghost grid");
        std::int32_t p = grid_part_head(g);
        for (std::int32_t k = 0; k < grid_part_count(g); ++k, p = nextp(p)) {
          ++seen[p];
          int ind = 1;
          for (int d = 1; d <= 3; ++d) {
            const double u = (xp(p, d) - (xg(g, d) - dx)) / dx;
            if (u < 0 || u >= 2) faults.push_back("particle outside its grid");
            ind += (u >= 1 ? 1 : 0) << (d - 1);
          }
          if (son(cell_index(ind, g)) != 0 && slot_of[idp(p)] == p)
            faults.push_back("particle " + std::to_string(idp(p)) + " not handed down");
        }
      }
    }
  }
  for (std::int32_t p = 1; p <= npartmax; ++p)
    if (levelp(p) > 0 && seen[p] != 1) faults.push_back("particle in " + std::to_string(seen[p]) + " lists");
  EXPECT_TRUE(all_ok(faults));
  EXPECT_EQ(all_ids().size(), static_cast<std::size_t>(ntotal));
}

TEST_F(ParticleTree, CrossingThePeriodicEdgeShiftsByOneBox) {
  make_particles();
  init_tree();
  // Move every particle of the lowest x layer of cells across the low x face.
  const double dx4 = std::ldexp(1.0, -levelmin);
  std::vector<std::pair<std::int32_t, double>> moved;
  for (std::int32_t p = 1; p <= npart; ++p)
    if (xp(p, 1) < 0.5 * dx4) {
      xp(p, 1) -= 0.5 * dx4;
      moved.emplace_back(p, xp(p, 1));
    }
  make_tree_fine(levelmin);
  long shifted = 0, total = 0;
  for (const auto& [p, x] : moved) {
    ++total;
    if (xp(p, 1) == x + 1.0) ++shifted;
    else EXPECT_EQ(xp(p, 1), x);  // a stay case: the grid across the edge is not held here
  }
  long sum[2] = {0, 0}, mine[2] = {shifted, total};
  MPI_Allreduce(mine, sum, 2, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(sum[1], 0);
  EXPECT_EQ(sum[0], sum[1]);  // every own grid at the edge has its neighbour across it
  EXPECT_TRUE(all_ok(level_faults(levelmin)));
}

TEST_F(ParticleTree, LoadBalanceHandsEveryParticleToItsNewOwner) {
  make_particles();
  init_tree();
  random_steps(9);
  tree_pass(levelmin);
  // The particles weigh the cells: the new decomposition differs from the one they were made on.
  std::vector<double> before(bound_key.data(), bound_key.data() + bound_key.size());
  load_balance();
  defrag();
  std::vector<double> after(bound_key.data(), bound_key.data() + bound_key.size());
  if (ncpu > 1) { EXPECT_NE(before, after); }
  EXPECT_TRUE(all_ok(level_faults(levelmin)));
  // Merged back up, a particle may sit in a ghost copy of a levelmin grid, which the level step
  // sends to the grid's owner first; then every particle is in a grid its process owns.
  virtual_tree_fine(levelmin);
  std::vector<std::string> faults;
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    for (std::int32_t i = 1; icpu != myid && i <= reception(icpu, levelmin).ngrid; ++i)
      if (grid_part_count(reception(icpu, levelmin).igrid(i)) > 0) faults.push_back("particles in a ghost grid");
  for (std::int32_t i = 1; i <= active(levelmin).ngrid; ++i)
    if (cpu_map(father(active(levelmin).igrid(i))) != myid) faults.push_back("own list holds a ghost grid");
  EXPECT_TRUE(all_ok(faults));
  EXPECT_TRUE(all_ok(level_faults(levelmin)));
  EXPECT_EQ(all_ids().size(), static_cast<std::size_t>(ntotal));
}

// Everything the store holds of each live particle, by identity: the arrays of every family, and
// a star tracer's star by its identity.
std::map<int, std::vector<double>> store_by_identity() {
  std::map<int, std::vector<double>> out;
  for (std::int32_t p = 1; p <= npartmax; ++p) {
    if (levelp(p) <= 0) continue;
    std::vector<double>& v = out[idp(p)];
    for (int d = 1; d <= 3; ++d) v.insert(v.end(), {xp(p, d), vp(p, d)});
    v.insert(v.end(), {mp(p), tp(p), zp(p), double(levelp(p)), double(typep(p).family),
                       double(typep(p).tag), double(move_flag(p))});
    if (is_star_tracer(typep(p))) v.push_back(idp(partp(p)));
  }
  return out;
}

// The free list from its head: its slots in order, with the faults of its links (the head's
// backward link is not kept: slots are taken from the head without touching the next one).
std::vector<std::int32_t> free_list(std::vector<std::string>& faults) {
  std::vector<std::int32_t> slots;
  std::int32_t p = free_part_head, before = 0;
  for (std::int32_t k = 0; k < free_part_count; ++k, before = p, p = nextp(p)) {
    if (levelp(p) != 0) faults.push_back("live slot in the free list");
    if (k > 0 && prevp(p) != before) faults.push_back("free list link broken");
    slots.push_back(p);
  }
  if (!slots.empty() && free_part_tail != slots.back()) faults.push_back("free list tail");
  return slots;
}

TEST_F(ParticleTree, SortingTheStoreKeepsListsParticlesAndLinks) {
  star = metal = MC_tracer = true;
  make_particles();
  // Stars, star tracers on the star made before them, debris and dark matter, with values in
  // every per-particle array.
  std::int32_t last_star = 0;
  for (std::int32_t p = 1; p <= npart; ++p) {
    const int kind = idp(p) % 4;
    typep(p) = part_t{kind == 1 ? FAM_STAR : kind == 2 && last_star > 0 ? FAM_TRACER_STAR
                                           : kind == 3                  ? FAM_DEBRIS
                                                                        : FAM_DM,
                      std::int8_t(idp(p) % 7)};
    if (is_star(typep(p))) last_star = p;
    if (is_star_tracer(typep(p))) {
      partp(p) = last_star;
      for (int d = 1; d <= 3; ++d) xp(p, d) = xp(last_star, d);
    }
    for (int d = 1; d <= 3; ++d) vp(p, d) = 1e-3 * d * idp(p);
    mp(p) = 1.0 + 1e-6 * idp(p);
    tp(p) = -0.5 * idp(p);
    zp(p) = 1e-4 * (idp(p) % 11);
    move_flag(p) = idp(p) % 3;
  }
  init_tree();
  for (int step = 1; step <= 2; ++step) {
    random_steps(20 + step);
    tree_pass(levelmin);
  }
  make_tree_fine(levelmin);
  // Every third dark-matter particle of the own lists freed, so that the free list is out of
  // order.
  for (std::int32_t i = 1; i <= active(levelmin).ngrid; ++i) {
    const std::int32_t g = active(levelmin).igrid(i);
    for (std::int32_t p = grid_part_head(g), next = 0; p > 0; p = next) {
      next = nextp(p);
      if (is_dm(typep(p)) && idp(p) % 3 == 0) {
        remove_list_one(p, g);
        BatchVector<std::int32_t> slot;
        slot(1) = p;
        add_free(slot, 1);
      }
    }
  }

  // The finer levels' lists are stale here (merged up, to be cleared by the next descent).
  const auto lists = lists_of(levelmin);
  const auto particles = store_by_identity();
  std::vector<std::string> faults;
  const std::vector<std::int32_t> free_before = free_list(faults);
  const std::int32_t npart_before = npart;
  const std::vector<long> ids = all_ids();

  set_threads(4);
  sort_particle_store(levelmin);

  EXPECT_TRUE(lists_of(levelmin) == lists) << "the lists changed";
  EXPECT_TRUE(store_by_identity() == particles) << "a particle changed";
  EXPECT_EQ(npart, npart_before);
  // The levelmin lists, own grids first, fill slots 1, 2, ... in list order; the free list keeps
  // its order in the slots after the live ones.
  std::int32_t expected = 0;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& list = icpu == myid ? active(levelmin) : reception(icpu, levelmin);
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      std::int32_t p = grid_part_head(g);
      for (std::int32_t k = 0; k < grid_part_count(g); ++k, p = nextp(p)) {
        if (p != ++expected) faults.push_back("slot " + std::to_string(p) + " out of list order");
        if (prevp(p) != (k == 0 ? 0 : p - 1)) faults.push_back("list link broken");
      }
      if (grid_part_count(g) > 0 && grid_part_tail(g) != expected) faults.push_back("list tail");
    }
  }
  EXPECT_EQ(expected, npart);
  const std::vector<std::int32_t> free_after = free_list(faults);
  ASSERT_EQ(free_after.size(), free_before.size());
  for (std::size_t k = 0; k < free_after.size(); ++k)
    if (free_after[k] != npart + std::int32_t(k) + 1) faults.push_back("free slots out of order");
  EXPECT_TRUE(all_ok(faults));
  EXPECT_TRUE(all_ok(level_faults(levelmin)));

  // The store works on: a further step keeps every particle once.
  random_steps(30);
  tree_pass(levelmin);
  EXPECT_TRUE(all_ok(level_faults(levelmin)));
  EXPECT_EQ(all_ids(), ids);
}

}  // namespace
}  // namespace orvane::test
