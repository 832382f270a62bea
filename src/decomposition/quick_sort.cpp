#include "decomposition/quick_sort.hpp"

#include <utility>

namespace orvane {

namespace {

// Exchange sort of the segment left..right (0-based, inclusive).
template <typename Key>
void interchange_sort(Key* list, std::int32_t* order, std::int32_t left, std::int32_t right) {
  for (std::int32_t i = left; i < right; ++i)
    for (std::int32_t j = i + 1; j <= right; ++j)
      if (list[j] < list[i]) {
        std::swap(list[i], list[j]);
        std::swap(order[i], order[j]);
      }
}

// Quicksort of left..right with the middle key as reference; segments of at most 6 entries go to
// the exchange sort. The two segments of a partition do not overlap, so sorting the smaller one
// first (by recursion) and the larger one next (in this loop) gives the same result as any other
// order, with a recursion depth of at most log2(n).
template <typename Key>
void quick_sort_1(Key* list, std::int32_t* order, std::int32_t left, std::int32_t right) {
  for (;;) {
    if (right - left < 6) {
      interchange_sort(list, order, left, right);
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
    const bool sort_low = left < j, sort_high = i < right;
    if (sort_low && sort_high) {
      if (j - left <= right - i) {
        quick_sort_1(list, order, left, j);
        left = i;
      } else {
        quick_sort_1(list, order, i, right);
        right = j;
      }
    } else if (sort_low) {
      right = j;
    } else if (sort_high) {
      left = i;
    } else {
      return;
    }
  }
}

template <typename Key>
void sort_with_index(Key* list, std::int32_t* order, std::int32_t n, bool set_index) {
  if (n <= 0) return;
  if (set_index)
    for (std::int32_t p = 0; p < n; ++p) order[p] = p + 1;
  quick_sort_1(list, order, 0, n - 1);
}

}  // namespace

void quick_sort(double* list, std::int32_t* order, std::int32_t n) {
  sort_with_index(list, order, n, true);
}

void quick_sort_dp(double* list, std::int32_t* order, std::int32_t n) {
  sort_with_index(list, order, n, true);
}

void quick_sort_real_int(double* list, std::int32_t* order, std::int32_t n) {
  sort_with_index(list, order, n, false);
}

void quick_sort_int_int(std::int32_t* list, std::int32_t* order, std::int32_t n) {
  sort_with_index(list, order, n, false);
}

}  // namespace orvane
