// The peak table: hash sizes, ghosts registered from the test cells, repeated and colliding
// lookups, the owner search, and the growth of a full table keeping every value in place.
#include <gtest/gtest.h>

#include <vector>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "common/death.hpp"
#include "common/peak_table_fixture.hpp"

namespace orvane {
namespace {

using test::make_table;


TEST(PeakTable, HashSizeOfTheGhostCapacity) {
  const int cases[][2] = {{0, 7},       {1, 7},       {2, 7},    {3, 7},     {4, 13},
                          {900, 1543},  {1000, 1543}, {1023, 1543}, {1024, 3079},
                          {2047, 3079}, {2048, 6151}};
  for (const auto& c : cases) EXPECT_EQ(peak_hash_size(c[0]), c[1]) << c[0];
}

TEST(PeakTable, SizesAndInitialValues) {
  make_table(1, {1000}, {}, 1000);
  EXPECT_EQ(nhash, 7);  // no room for ghosts
  make_table(2, {300, 300, 0});
  EXPECT_EQ(npeaks_max, 1200);
  EXPECT_EQ(nhash, 1543);  // capacity 900
  EXPECT_EQ(hfree, 301);
  EXPECT_EQ(relevance(1), 1.0);
  EXPECT_EQ(relevance(npeaks_max), 1.0);
  EXPECT_EQ(merge_target(7), 0);
  EXPECT_EQ(peak_saddle_mat.row_first.extent(1), 1200);
  make_table(3, {3, 0, 2});
  EXPECT_EQ(npeaks_max, 1000);
  EXPECT_EQ(nhash, 1543);
  deallocate_all();
  EXPECT_FALSE(relevance.allocated());
  EXPECT_FALSE(peak_density.allocated());
  EXPECT_TRUE(first_peak_id_per_cpu.allocated());  // kept for the next run
}

TEST(PeakTable, GhostsFromTheTestCellsAndRepeatedLookups) {
  // Process 2 of (3, 0, 2) peaks owns none: every positive id is foreign.
  make_table(2, {3, 0, 2}, {5, 2, 0, 4, 5, 2});
  EXPECT_EQ(npeaks, 0);
  EXPECT_EQ(hfree, 4);
  EXPECT_EQ(ghost_peak_id(1), 5);
  EXPECT_EQ(ghost_peak_id(2), 2);
  EXPECT_EQ(ghost_peak_id(3), 4);
  EXPECT_EQ(get_local_peak_id(2), 2);
  EXPECT_EQ(get_local_peak_id(2), 2);
  EXPECT_EQ(hfree, 4);
  EXPECT_EQ(hash_collisions, 0);
  // On the owner of ids 4 and 5, own ids resolve without the hash.
  make_table(3, {3, 0, 2}, {5, 1, 4});
  EXPECT_EQ(get_local_peak_id(5), 2);
  EXPECT_EQ(get_local_peak_id(4), 1);
  EXPECT_EQ(hfree, 4);
  EXPECT_EQ(get_local_peak_id(1), 3);
  const int owners[][2] = {{1, 3}, {2, 3}, {3, 1}};  // local index, owner
  for (const auto& o : owners) EXPECT_EQ(get_local_peak_cpu(o[0]), o[1]);
  deallocate_all();
}

TEST(PeakTable, CollisionInOneBucket) {
  make_table(1, {1, 10000}, {}, 20);
  EXPECT_EQ(nhash, 53);
  const int a = 2 + 3 * nhash, b = 2 + 4 * nhash;  // both in the bucket of id 2
  EXPECT_EQ(get_local_peak_id(a), 2);
  EXPECT_EQ(hash_collisions, 0);
  EXPECT_EQ(get_local_peak_id(b), 3);
  EXPECT_EQ(hash_collisions, 1);
  EXPECT_EQ(get_local_peak_id(a), 2);
  EXPECT_EQ(get_local_peak_id(b), 3);
  EXPECT_EQ(get_local_peak_id(2), 4);
  EXPECT_EQ(hash_collisions, 2);
  EXPECT_EQ(get_local_peak_cpu(3), 2);
  deallocate_all();
}

TEST(PeakTable, FullTableGrowsKeepingEveryValue) {
  // 10 own peaks, room for 21 ghosts before the first growth.
  make_table(1, {10, 5000}, {}, 32);
  const int first_nhash = nhash;
  for (int g = 1; g <= 10; ++g) peak_density(g) = 0.5 * g;
  const int nghost = 3000;
  for (int k = 1; k <= nghost; ++k) {
    const int s = get_local_peak_id(10 + 7 * k % 5000 + 1);
    ASSERT_EQ(s, 10 + k);
    relevance(s) = k;
    halo_id(s) = -k;
    clump_center(s, 3) = 2.0 * k;
    set_value(s, 1, 1.0 * k, peak_saddle_mat);
  }
  EXPECT_GT(npeaks_max, 10 + nghost);
  EXPECT_GT(nhash, first_nhash);
  EXPECT_EQ(nhash, peak_hash_size(npeaks_max - npeaks));
  for (int k = 1; k <= nghost; ++k) {
    const int s = 10 + k;
    ASSERT_EQ(get_local_peak_id(10 + 7 * k % 5000 + 1), s);
    ASSERT_EQ(relevance(s), k);
    ASSERT_EQ(halo_id(s), -k);
    ASSERT_EQ(clump_center(s, 3), 2.0 * k);
    ASSERT_EQ(get_value(s, 1, peak_saddle_mat), 1.0 * k);
  }
  EXPECT_EQ(hfree, 10 + nghost + 1);
  for (int g = 1; g <= 10; ++g) EXPECT_EQ(peak_density(g), 0.5 * g);
  EXPECT_EQ(relevance(npeaks_max), 1.0);  // new slots start with their initial value
  deallocate_all();
  // A table without room for ghosts makes room for the first one.
  make_table(2, {4, 3}, {}, 3);
  EXPECT_EQ(get_local_peak_id(2), 4);
  EXPECT_EQ(get_local_peak_id(3), 5);
  EXPECT_EQ(get_local_peak_id(2), 4);
  EXPECT_GE(npeaks_max, 6);
  deallocate_all();
}

TEST(PeakTableDeathTest, NotAPeakId) {
  make_table(1, {3, 2});
  ORVANE_EXPECT_STOP(get_local_peak_id(0), "get_local_peak_id: 0 is not a global peak id");
  ORVANE_EXPECT_STOP(get_local_peak_id(6), "get_local_peak_id: 6 is not a global peak id");
  deallocate_all();
}

// An exchange pairs its buffers by the ghosts of the last build: before any build, and after a
// ghost was added since, it stops naming itself.
TEST(PeakTableDeathTest, ExchangeOnAStaleCommunicator) {
  make_table(1, {3, 2}, {1, 4});
  ORVANE_EXPECT_STOP(virtual_peak_int(halo_id, "sum"),
                     "virtual_peak_int: build_peak_communicator has not been called");
  peak_comm_hfree = hfree;  // as a build leaves it
  get_local_peak_id(5);
  ORVANE_EXPECT_STOP(boundary_peak_dp(relevance),
                     "boundary_peak_dp: the peak communicator is out of date: 1 ghost peaks");
  ORVANE_EXPECT_STOP(virtual_saddle_max(), "virtual_saddle_max: the peak communicator is out");
  deallocate_all();
}

}  // namespace
}  // namespace orvane
