#include "decomposition/quick_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace orvane {

namespace {

// Exchange sort of the segment left..right (0-based, inclusive). Each exchange is written as a
// pair of selections, which the compiler turns into conditional moves: the outcome of a
// comparison of keys in a short segment is hard to predict.
template <typename Key>
void interchange_sort(Key* list, std::int32_t* order, std::int32_t left, std::int32_t right) {
  for (std::int32_t i = left; i < right; ++i)
    for (std::int32_t j = i + 1; j <= right; ++j) {
      const Key a = list[i], b = list[j];
      const std::int32_t oa = order[i], ob = order[j];
      const bool exchange = b < a;
      list[i] = exchange ? b : a;
      list[j] = exchange ? a : b;
      order[i] = exchange ? ob : oa;
      order[j] = exchange ? oa : ob;
    }
}

// The partition scans from the left for keys not below the reference and from the right for
// keys not above it, and exchanges the k-th key found on the left with the k-th found on the
// right until the scans cross. Until they come near each other, the part between them has not
// been touched, so the keys a scan finds follow from the original keys alone: blocks of
// `block` keys are scanned on each side without branches, the positions found are recorded,
// and the pairs are exchanged in order. These are the exchanges of the key-by-key scans, in the
// same order. Blocks shrink as the untouched part does; once it is shorter than a few keys, the
// key-by-key scans go on from the last pair exchanged.
constexpr std::int32_t block = 128, shortest_block = 8;

// The keys of one block that stop a scan, by their offsets from the block's first key in the
// scan's direction (step +1 from the left, -1 from the right); first..count-1 are not yet used.
template <int step>
struct BlockScan {
  std::uint8_t offset[block];
  std::int32_t base = 0, first = 0, count = 0;

  bool used_up() const { return first == count; }
  std::int32_t position(std::int32_t k) const { return base + step * offset[k]; }
  std::int32_t next() const { return position(first); }

  // Scans `width` keys from `start` on; stops(key) tells whether a key stops the scan.
  template <typename Key, typename Stops>
  void scan(const Key* list, std::int32_t start, std::int32_t width, Stops stops) {
    base = start;
    first = count = 0;
    for (std::int32_t t = 0; t < width; ++t) {
      offset[count] = static_cast<std::uint8_t>(t);
      count += stops(list[start + step * t]);
    }
  }
};

// Returns the boundaries i, j of the key-by-key partition of left..right about `reference`.
template <typename Key>
std::pair<std::int32_t, std::int32_t> partition(Key* list, std::int32_t* order,
                                                std::int32_t left, std::int32_t right,
                                                const Key reference) {
  const auto stops_left = [reference](const Key& key) { return !(key < reference); };
  const auto stops_right = [reference](const Key& key) { return !(reference < key); };
  BlockScan<1> from_left;
  BlockScan<-1> from_right;
  std::int32_t i = left - 1, j = right + 1;  // last pair exchanged
  std::int32_t low = left, high = right;     // the untouched keys are low..high
  for (;;) {
    if (from_left.used_up()) {
      const std::int32_t width = std::min(block, (high - low + 1) / 2);
      if (width < shortest_block) break;
      from_left.scan(list, low, width, stops_left);
      low += width;
    }
    if (from_right.used_up()) {
      const std::int32_t width = std::min(block, (high - low + 1) / 2);
      if (width < shortest_block) break;
      from_right.scan(list, high, width, stops_right);
      high -= width;
    }
    const std::int32_t pairs =
        std::min(from_left.count - from_left.first, from_right.count - from_right.first);
    for (std::int32_t k = 0; k < pairs; ++k) {
      const std::int32_t a = from_left.position(from_left.first + k);
      const std::int32_t b = from_right.position(from_right.first + k);
      std::swap(list[a], list[b]);
      std::swap(order[a], order[b]);
    }
    if (pairs > 0) {
      from_left.first += pairs;
      from_right.first += pairs;
      i = from_left.position(from_left.first - 1);
      j = from_right.position(from_right.first - 1);
    }
  }
  // A key found in a block and not yet used is the one the key-by-key scan would stop at, as
  // long as it lies short of the other side's last position (the keys before it are untouched
  // and do not stop the scan).
  for (;;) {
    if (!from_left.used_up() && from_left.next() < j) {
      i = from_left.next();
      ++from_left.first;
    } else {
      do ++i;
      while (list[i] < reference);
    }
    if (!from_right.used_up() && from_right.next() > i) {
      j = from_right.next();
      ++from_right.first;
    } else {
      do --j;
      while (reference < list[j]);
    }
    if (i >= j) break;
    std::swap(list[i], list[j]);
    std::swap(order[i], order[j]);
  }
  return {i, j};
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
    auto [i, j] = partition(list, order, left, right, list[left + (right - left) / 2]);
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
