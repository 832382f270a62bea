// Sort routines: the given examples, and random arrays with many equal keys sorted with their
// index arrays carried along.
#include "decomposition/quick_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace orvane {
namespace {

using Index = std::vector<std::int32_t>;

TEST(QuickSort, SmallExamples) {
  std::vector<double> a = {3.0, 1.0, 2.0};
  Index ia(3);
  quick_sort_dp(a.data(), ia.data(), 3);
  EXPECT_EQ(a, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(ia, (Index{2, 3, 1}));

  // The two equal keys end in reverse order.
  std::vector<double> b = {5.0, 5.0, 1.0};
  Index ib(3);
  quick_sort_dp(b.data(), ib.data(), 3);
  EXPECT_EQ(b, (std::vector<double>{1.0, 5.0, 5.0}));
  EXPECT_EQ(ib, (Index{3, 2, 1}));

  Index c = {3, -1, 2}, ic = {10, 20, 30};
  quick_sort_int_int(c.data(), ic.data(), 3);
  EXPECT_EQ(c, (Index{-1, 2, 3}));
  EXPECT_EQ(ic, (Index{20, 30, 10}));
}

TEST(QuickSort, SevenReversedKeysTakeOnePartition) {
  std::vector<double> a = {7, 6, 5, 4, 3, 2, 1};
  Index ia(7);
  quick_sort(a.data(), ia.data(), 7);
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ia, (Index{7, 6, 5, 4, 3, 2, 1}));
}

TEST(QuickSort, NoEntryIsTouchedForZeroOrNegativeCounts) {
  double a[2] = {2.0, 1.0};
  std::int32_t ia[2] = {-5, -6};
  for (std::int32_t n : {0, -3}) {
    quick_sort(a, ia, n);
    quick_sort_dp(a, ia, n);
    quick_sort_real_int(a, ia, n);
    EXPECT_EQ(a[0], 2.0);
    EXPECT_EQ(ia[0], -5);
    EXPECT_EQ(ia[1], -6);
  }
}

// Keys drawn from few values; the index carries each key's original position (or a tag), so
// after the sort every (key, index) pair must be one of the pairs given, each used once.
template <typename Key>
void check_sorted_with_index(std::vector<Key> keys, Index index,
                             void (*sort)(Key*, std::int32_t*, std::int32_t), bool sets_index) {
  const auto n = static_cast<std::int32_t>(keys.size());
  const std::vector<Key> original = keys;
  const Index tags = index;
  sort(keys.data(), index.data(), n);
  ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "n = " << n;
  std::vector<char> used(n, 0);
  for (std::int32_t p = 0; p < n; ++p) {
    std::int32_t from = -1;
    if (sets_index) {
      from = index[p] - 1;
    } else {
      for (std::int32_t q = 0; q < n; ++q)
        if (tags[q] == index[p]) from = q;
    }
    ASSERT_GE(from, 0);
    ASSERT_LT(from, n);
    ASSERT_FALSE(used[from]) << "entry " << from + 1 << " appears twice";
    used[from] = 1;
    EXPECT_EQ(keys[p], original[from]) << "position " << p + 1;
  }
}

TEST(QuickSort, RandomArraysWithManyEqualKeys) {
  std::mt19937 rng(2024);
  for (int size : {0, 1, 2, 7, 31, 1000}) {
    for (int values : {1, 3, 50}) {
      std::vector<double> keys(size);
      std::vector<std::int32_t> ikeys(size);
      Index tags(size), unset(size, 0);
      for (int i = 0; i < size; ++i) {
        ikeys[i] = static_cast<std::int32_t>(rng() % values) - values / 2;
        keys[i] = 0.5 * ikeys[i];
        tags[i] = 1000 + 7 * i;  // distinct tags
      }
      SCOPED_TRACE("size " + std::to_string(size) + ", values " + std::to_string(values));
      check_sorted_with_index<double>(keys, unset, quick_sort, true);
      check_sorted_with_index<double>(keys, unset, quick_sort_dp, true);
      check_sorted_with_index<double>(keys, tags, quick_sort_real_int, false);
      check_sorted_with_index<std::int32_t>(ikeys, tags, quick_sort_int_int, false);
    }
  }
}

// The order of equal keys is the one of the plain middle-reference partition (scans from both
// ends, exchanging the keys that stop them), with the exchange sort below 7 entries: the clump
// finder numbers equal peaks by it. The sort scans in blocks, so long arrays with many equal
// keys, runs and a reversed run are compared with this reference written out key by key.
template <typename Key>
void reference_sort(Key* list, std::int32_t* order, std::int32_t left, std::int32_t right) {
  if (right - left < 6) {
    for (std::int32_t i = left; i < right; ++i)
      for (std::int32_t j = i + 1; j <= right; ++j)
        if (list[j] < list[i]) {
          std::swap(list[i], list[j]);
          std::swap(order[i], order[j]);
        }
    return;
  }
  const Key reference = list[left + (right - left) / 2];
  std::int32_t i = left - 1, j = right + 1;
  for (;;) {
    do ++i;
    while (list[i] < reference);
    do --j;
    while (reference < list[j]);
    if (i >= j) break;
    std::swap(list[i], list[j]);
    std::swap(order[i], order[j]);
  }
  if (i == j) ++i;
  if (left < j) reference_sort(list, order, left, j);
  if (i < right) reference_sort(list, order, i, right);
}

TEST(QuickSort, EqualKeysEndInTheOrderOfThePlainPartition) {
  std::mt19937 rng(7);
  for (int size : {7, 130, 300, 5000, 70000})
    for (int values : {1, 2, 5, 300, 1 << 30})
      for (int layout = 0; layout < 3; ++layout) {
        std::vector<std::int32_t> ikeys(size);
        for (int i = 0; i < size; ++i) {
          const int drawn = static_cast<int>(rng() % static_cast<unsigned>(values));
          // Random, ascending runs of equal keys, descending runs.
          ikeys[i] = layout == 0 ? drawn : layout == 1 ? i / (1 + values % 9) : -(i / (1 + values % 9));
        }
        std::vector<double> keys(ikeys.begin(), ikeys.end());
        SCOPED_TRACE("size " + std::to_string(size) + ", values " + std::to_string(values) +
                     ", layout " + std::to_string(layout));
        std::vector<double> expected_keys = keys;
        Index expected(size), index(size);
        for (int p = 0; p < size; ++p) expected[p] = p + 1;
        reference_sort(expected_keys.data(), expected.data(), 0, size - 1);
        quick_sort_dp(keys.data(), index.data(), size);
        EXPECT_EQ(index, expected);

        Index tags(size);
        for (int p = 0; p < size; ++p) tags[p] = 3 * p;
        Index expected_tags = tags;
        std::vector<std::int32_t> expected_ikeys = ikeys;
        reference_sort(expected_ikeys.data(), expected_tags.data(), 0, size - 1);
        quick_sort_int_int(ikeys.data(), tags.data(), size);
        EXPECT_EQ(tags, expected_tags);
      }
}

TEST(QuickSort, SortedAndReversedInputs) {
  for (int size : {6, 7, 100, 4097}) {
    std::vector<double> up(size), down(size);
    for (int i = 0; i < size; ++i) {
      up[i] = i;
      down[i] = size - i;
    }
    check_sorted_with_index<double>(up, Index(size), quick_sort, true);
    check_sorted_with_index<double>(down, Index(size), quick_sort, true);
  }
}

}  // namespace
}  // namespace orvane
