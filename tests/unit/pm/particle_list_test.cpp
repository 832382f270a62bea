// The per-grid particle lists and the free list against a reference model: random sequences of
// every list routine, the first-in-first-out reuse of freed slots, the state of a freed slot and
// the stop when the free list runs out.
#include "pm/particle_list.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "cooling/cooling_parameters.hpp"
#include "pm/init_part.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "starformation/sf_parameters.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {
namespace {

constexpr int nslots = 60;
constexpr int ngrids = 5;

class ParticleLists : public testing::Test {
 protected:
  void SetUp() override {
    myid = 1;
    ncpu = 1;
    npartmax = nslots;
    ngridmax = ngrids;
    star = sink = metal = MC_tracer = false;
    deallocate_pm();
    allocate_particle_store();
    npart = 0;
    build_free_list();
    model_free.clear();
    for (int i = 1; i <= nslots; ++i) model_free.push_back(i);
    model_grid.assign(ngrids + 1, {});
  }
  void TearDown() override { deallocate_pm(); }

  // Every list against the model: the walk from the head, the back links, head, tail, count,
  // and npart.
  void check() {
    for (int g = 1; g <= ngrids; ++g) {
      SCOPED_TRACE("grid " + std::to_string(g));
      const auto& want = model_grid[g];
      ASSERT_EQ(std::max(grid_part_count(g), 0), static_cast<int>(want.size()));
      if (want.empty()) continue;
      std::vector<int> walk;
      int prev = 0;
      for (int p = grid_part_head(g), k = 0; k < grid_part_count(g); ++k, p = nextp(p)) {
        ASSERT_EQ(prevp(p), prev);
        walk.push_back(p);
        prev = p;
      }
      EXPECT_EQ(nextp(prev), 0);
      EXPECT_EQ(grid_part_tail(g), prev);
      EXPECT_EQ(walk, std::vector<int>(want.begin(), want.end()));
    }
    ASSERT_EQ(free_part_count, static_cast<int>(model_free.size()));
    std::vector<int> walk;
    for (int p = free_part_head, k = 0; k < free_part_count; ++k, p = nextp(p)) walk.push_back(p);
    EXPECT_EQ(walk, std::vector<int>(model_free.begin(), model_free.end()));
    if (free_part_count > 0) {
      EXPECT_EQ(free_part_tail, model_free.back());
      EXPECT_EQ(nextp(free_part_tail), 0);
    }
    EXPECT_EQ(npart, npartmax - free_part_count);
  }

  std::deque<int> model_free;
  std::vector<std::list<int>> model_grid;
};

TEST_F(ParticleLists, RandomSequencesAgreeWithTheModel) {
  std::mt19937 rng(12345);
  std::vector<int> used;  // slots taken and not linked yet
  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(rng() % 4);
    const int n = 1 + static_cast<int>(rng() % 8);
    BatchVector<std::int32_t> slots, grids;
    BatchVector<bool> ok;
    if (op == 0 && static_cast<int>(model_free.size()) >= n) {  // take slots and link them
      remove_free(slots, n);
      for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(slots(i), model_free.front());
        model_free.pop_front();
        grids(i) = 1 + static_cast<int>(rng() % ngrids);
        ok(i) = rng() % 5 != 0;
        levelp(slots(i)) = 1;
      }
      add_list(slots, grids, ok, n);
      for (int i = 1; i <= n; ++i) {
        if (ok(i))
          model_grid[grids(i)].push_back(slots(i));
        else
          used.push_back(slots(i));
      }
    } else if (op == 1 || op == 2) {  // unlink particles (any position), then free some of them
      int np = 0;
      for (int g = 1; g <= ngrids && np < n; ++g) {
        auto& lst = model_grid[g];
        if (lst.empty()) continue;
        auto it = lst.begin();
        std::advance(it, rng() % lst.size());
        ++np;
        slots(np) = *it;
        grids(np) = g;
        ok(np) = true;
        lst.erase(it);
      }
      if (np == 0) continue;
      if (op == 1) {
        remove_list(slots, grids, ok, np);
      } else {
        for (int i = 1; i <= np; ++i) remove_list_one(slots(i), grids(i));
      }
      BatchVector<bool> freed;
      for (int i = 1; i <= np; ++i) {
        freed(i) = rng() % 3 != 0;
        if (freed(i))
          model_free.push_back(slots(i));
        else
          used.push_back(slots(i));
      }
      add_free_cond(slots, freed, np);
    } else if (!used.empty()) {  // relink one loose slot
      const int p = used.back();
      used.pop_back();
      const int g = 1 + static_cast<int>(rng() % ngrids);
      add_list_one(p, g);
      model_grid[g].push_back(p);
    }
    check();
    if (HasFatalFailure()) return;
  }
}

TEST_F(ParticleLists, EndCasesOfAppendAndUnlink) {
  BatchVector<std::int32_t> s;
  remove_free(s, 3);
  model_free.erase(model_free.begin(), model_free.begin() + 3);
  // A grid with a stale head and tail but count 0 takes the slot as head and tail.
  grid_part_head(2) = 7;
  grid_part_tail(2) = 9;
  grid_part_count(2) = -1;
  add_list_one(s(1), 2);
  EXPECT_EQ(grid_part_head(2), s(1));
  EXPECT_EQ(grid_part_tail(2), s(1));
  add_list_one(s(2), 2);
  add_list_one(s(3), 2);
  remove_list_one(s(1), 2);  // the head: its successor becomes the head with prevp 0
  EXPECT_EQ(grid_part_head(2), s(2));
  EXPECT_EQ(prevp(s(2)), 0);
  remove_list_one(s(3), 2);  // the tail: its predecessor becomes the tail with nextp 0
  EXPECT_EQ(grid_part_tail(2), s(2));
  EXPECT_EQ(nextp(s(2)), 0);
  remove_list_one(s(2), 2);  // the only particle
  EXPECT_EQ(grid_part_head(2), 0);
  EXPECT_EQ(grid_part_tail(2), 0);
  EXPECT_EQ(grid_part_count(2), 0);
  // A false flag changes nothing.
  BatchVector<std::int32_t> g;
  BatchVector<bool> no;
  g(1) = 3;
  no(1) = false;
  add_list(s, g, no, 1);
  EXPECT_EQ(grid_part_count(3), 0);
  // Taking 0 slots changes nothing but npart.
  npart = -5;
  remove_free(s, 0);
  EXPECT_EQ(npart, 3);
}

TEST_F(ParticleLists, FreedSlotsAreReusedFirstInFirstOut) {
  star = true;
  metal = true;
  MC_tracer = true;
  deallocate_pm();
  allocate_particle_store();
  npart = 10;  // slots 1..10 hold particles
  build_free_list();
  EXPECT_EQ(free_part_head, 11);
  EXPECT_EQ(free_part_count, nslots - 10);
  const int a = 7, b = 2, c = 9;
  for (int p : {a, b, c}) {
    levelp(p) = 3;
    idp(p) = 100 + p;
    mp(p) = 1.5;
    xp(p, 2) = 0.25;
    vp(p, 3) = -1.0;
    tp(p) = 4.0;
    zp(p) = 0.02;
    partp(p) = 55;
    typep(p) = part_t{FAM_STAR, 3};
  }
  BatchVector<std::int32_t> s;
  s(1) = a;
  s(2) = b;
  s(3) = c;
  add_free(s, 3);
  EXPECT_EQ(npart, 7);
  for (int p : {a, b, c}) {
    EXPECT_EQ(levelp(p), 0);
    EXPECT_EQ(idp(p), 0);
    EXPECT_EQ(mp(p), 0.0);
    EXPECT_EQ(xp(p, 2), 0.0);
    EXPECT_EQ(vp(p, 3), 0.0);
    EXPECT_EQ(tp(p), 0.0);
    EXPECT_EQ(zp(p), 0.0);
    EXPECT_EQ(typep(p).family, FAM_UNDEF);
    EXPECT_EQ(typep(p).tag, 0);
    EXPECT_EQ(partp(p), 55);  // kept
  }
  // Every slot free before them leaves first, in ascending order, then a, b, c.
  std::vector<int> order;
  while (free_part_count > 0) {
    const int n = std::min(32, free_part_count);
    remove_free(s, n);
    for (int i = 1; i <= n; ++i) order.push_back(s(i));
  }
  ASSERT_EQ(static_cast<int>(order.size()), nslots - 10 + 3);
  for (int i = 0; i < nslots - 10; ++i) EXPECT_EQ(order[i], 11 + i);
  EXPECT_EQ(order[nslots - 10], a);
  EXPECT_EQ(order[nslots - 9], b);
  EXPECT_EQ(order[nslots - 8], c);
  // The list is now empty; the next slot returned becomes head and tail.
  EXPECT_EQ(free_part_count, 0);
  EXPECT_EQ(free_part_head, 0);
  EXPECT_EQ(npart, nslots);
  add_free_one(b);
  EXPECT_EQ(free_part_head, b);
  EXPECT_EQ(free_part_tail, b);
  EXPECT_EQ(npart, nslots - 1);
}

TEST_F(ParticleLists, RunningOutOfSlotsStops) {
  BatchVector<std::int32_t> s;
  remove_free(s, 30);
  remove_free(s, 30);  // exactly the remaining slots
  EXPECT_EQ(free_part_count, 0);
  ORVANE_EXPECT_STOP(remove_free(s, 1), "No more free memory\n in PE 1\n Increase npartmax");
}

}  // namespace
}  // namespace orvane
