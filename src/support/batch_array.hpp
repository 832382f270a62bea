// Work arrays of one batch of at most 32 grids, cells or particles: fixed size, no allocation,
// one per thread. Rows are the batch entries 1..32; columns start at `ColLower`, so a table
// indexed (1:32, 0:6) is BatchArray<int, 7, 0>.
#pragma once

#include <cstdint>

#include "support/farray.hpp"

namespace orvane {

constexpr int batch_rows = 32;

template <typename T>
struct BatchVector {
  T v[batch_rows];
  T& operator()(int i) {
#ifdef ORVANE_CHECK_BOUNDS
    check(i);
#endif
    return v[i - 1];
  }
  const T& operator()(int i) const {
#ifdef ORVANE_CHECK_BOUNDS
    check(i);
#endif
    return v[i - 1];
  }

 private:
  static void check(int i) {
    if (i < 1 || i > batch_rows) {
      const std::int64_t idx = i, lo = 1, hi = batch_rows;
      bounds_failure("batch vector", 1, &idx, &lo, &hi);
    }
  }
};

template <typename T, int Cols, int ColLower = 1>
struct BatchArray {
  T v[Cols][batch_rows];
  T& operator()(int i, int c) {
#ifdef ORVANE_CHECK_BOUNDS
    check(i, c);
#endif
    return v[c - ColLower][i - 1];
  }
  const T& operator()(int i, int c) const {
#ifdef ORVANE_CHECK_BOUNDS
    check(i, c);
#endif
    return v[c - ColLower][i - 1];
  }

 private:
  static void check(int i, int c) {
    if (i < 1 || i > batch_rows || c < ColLower || c >= ColLower + Cols) {
      const std::int64_t idx[2] = {i, c}, lo[2] = {1, ColLower},
                         hi[2] = {batch_rows, ColLower + Cols - 1};
      bounds_failure("batch array", 2, idx, lo, hi);
    }
  }
};

// Calls visit(first, length) for every maximal run first..first+length-1 of the entries 1..n in
// which each entry continues the one before it (joins(m) for the entries after the first, and
// not for the first). Batch lists of grids or cells whose numbers go up one by one let their
// per-cell tables be read and written as contiguous blocks.
template <typename Joins, typename Visit>
inline void for_each_run(int n, Joins joins, Visit visit) {
  int first = 1;
  for (int m = 2; m <= n; ++m)
    if (!joins(m)) {
      visit(first, m - first);
      first = m;
    }
  if (n >= first) visit(first, n - first + 1);
}

}  // namespace orvane
