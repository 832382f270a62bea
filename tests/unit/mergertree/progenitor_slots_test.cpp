// The progenitor slots of get_local_prog_id: handed out 1, 2, ... in the order in which clump ids
// first occur, the same slot for an id met again, against the linear search over the slots in
// use that it replaces, also past the table's first capacity.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mergertree/merger_tree.hpp"

namespace orvane {
namespace {

// The slot the linear search over the slots in use gives.
std::int32_t linear_slot(std::vector<std::int32_t>& ids, std::int32_t id) {
  for (std::size_t s = 0; s < ids.size(); ++s)
    if (ids[s] == id) return std::int32_t(s + 1);
  ids.push_back(id);
  return std::int32_t(ids.size());
}

void reset(std::int32_t capacity) {
  prog_next = 1;
  prog_slot_of_id.clear();
  prog_clump_id.allocate1({capacity}, "prog_clump_id", 0);
}

TEST(ProgenitorSlots, FirstOccurrenceOrder) {
  reset(3);
  const std::int32_t ids[] = {5, 9, 5, 3, 9, 3, 12};
  const std::int32_t want[] = {1, 2, 1, 3, 2, 3, 4};
  for (std::size_t k = 0; k < 7; ++k) {
    std::int32_t slot = 0;
    get_local_prog_id(ids[k], slot);
    EXPECT_EQ(slot, want[k]) << "entry " << k;
  }
  EXPECT_EQ(prog_next, 5);
  const std::int32_t table[] = {5, 9, 3, 12};
  for (std::int32_t s = 1; s <= 4; ++s) EXPECT_EQ(prog_clump_id(s), table[s - 1]);
}

TEST(ProgenitorSlots, EqualTheLinearSearch) {
  for (std::int32_t capacity : {0, 1, 100}) {
    SCOPED_TRACE("first capacity " + std::to_string(capacity));
    reset(capacity);
    std::mt19937 gen(3u);
    std::vector<std::int32_t> seen;
    for (int k = 0; k < 5000; ++k) {
      const std::int32_t id = 1 + std::int32_t(gen() % 1500u);
      std::int32_t slot = 0;
      get_local_prog_id(id, slot);
      ASSERT_EQ(slot, linear_slot(seen, id)) << "entry " << k;
    }
    ASSERT_EQ(prog_next - 1, std::int32_t(seen.size()));
    for (std::int32_t s = 1; s < prog_next; ++s) EXPECT_EQ(prog_clump_id(s), seen[std::size_t(s - 1)]);
  }
  prog_clump_id.deallocate();
  prog_slot_of_id.clear();
}

}  // namespace
}  // namespace orvane
