/*
 * Keeps a sparse matrix as one linked list per row, sorted by ascending column, with the entries
 * of all rows drawn from one shared pool. Entries are named by pool index, and index 0 ends a row,
 * so links stay valid when the pool is moved to larger arrays. The writing functions walk a row to
 * the place of the column and take a fresh entry only if the column is absent; an absent entry
 * reads as 0. Single entries are not given back: entry_used falls only when the whole matrix is
 * set up again or released.
 */
#include "clump/sparse_matrix.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

static void allocate_pool(std::int32_t capacity, SPARSE_MAT& mat) {
  mat.entry_value.allocate1({capacity}, "entry_value", 0.0);
  mat.entry_next.allocate1({capacity}, "entry_next", 0);
  // Only the column array starts at 0, so that the end-of-row index has a column to read, the
  // sentinel.
  mat.entry_col.allocate({0}, {capacity}, "entry_col", 0);
  mat.entry_col(0) = sparse_sentinel_col;
}

void sparse_initialize(std::int32_t n, SPARSE_MAT& mat) {
  const std::int32_t rows = std::max(n, 0);
  allocate_pool(sparse_initial_entries, mat);
  mat.row_max.allocate1({rows}, "row_max", 0.0);
  mat.row_first.allocate1({rows}, "row_first", 0);
  mat.row_max_col.allocate1({rows}, "row_max_col", 0);
  mat.entry_used = 0;
}

void sparse_grow_rows(std::int32_t n, SPARSE_MAT& mat) {
  // Rows are never removed. New rows get row_first 0, which is an empty row, and the pool is left
  // alone because entries carry no row number.
  if (n <= mat.row_first.upper(1)) return;
  mat.row_max.reallocate({1}, {n}, 0.0);
  mat.row_first.reallocate({1}, {n}, 0);
  mat.row_max_col.reallocate({1}, {n}, 0);
}

void sparse_kill(SPARSE_MAT& mat) {
  mat.entry_value.deallocate();
  mat.row_max.deallocate();
  mat.entry_next.deallocate();
  mat.entry_col.deallocate();
  mat.row_first.deallocate();
  mat.row_max_col.deallocate();
  mat.entry_used = 0;
}

// `a` with its upper bound raised to `upper`, every element kept and the new ones 0: the pool's
// arrays are one block each, so a plain copy does what reallocate does index by index.
template <typename T>
static void grow_pool_array(FArray<T, 1>& a, std::int64_t upper, const char* name) {
  // The lower bound is kept, so the copy also carries the sentinel in slot 0 of entry_col.
  FArray<T, 1> fresh;
  fresh.allocate({a.lower(1)}, {upper}, name, T());
  std::copy(a.data(), a.data() + a.size(), fresh.data());
  a = std::move(fresh);
}

// A fresh entry holding (j, value) followed by `next`; the pool doubles when it is full.
static std::int32_t new_entry(std::int32_t j, double value, std::int32_t next, SPARSE_MAT& mat) {
  const std::int64_t capacity = mat.entry_value.upper(1);
  if (mat.entry_used == capacity) {
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max() - 1;
    if (capacity >= largest) {
      print_root("Maximum size reached " + std::to_string(capacity));
      clean_stop();
    }
    // Doubling in 64 bits cannot overflow before the cap applies: 1500000000 would become
    // 3000000000 and is cut to 2147483646, which still fits the 32-bit links.
    const std::int64_t grown = std::min(2 * capacity, largest);
    grow_pool_array(mat.entry_value, grown, "entry_value");
    grow_pool_array(mat.entry_next, grown, "entry_next");
    grow_pool_array(mat.entry_col, grown, "entry_col");
  }
  // Counting up before use makes the first entry 1 and leaves 0 free as the end mark.
  const std::int32_t e = ++mat.entry_used;
  mat.entry_value(e) = value;
  mat.entry_col(e) = j;
  mat.entry_next(e) = next;
  return e;
}

// Links a new entry after `before`, or at the head of row i when `before` is 0. The caller must
// have found the place: neither the column order nor a duplicate j is checked here.
std::int32_t insert_entry(std::int32_t i, std::int32_t before, std::int32_t j, double value,
                          SPARSE_MAT& mat) {
  const std::int32_t next = before == 0 ? mat.row_first(i) : mat.entry_next(before);
  const std::int32_t e = new_entry(j, value, next, mat);
  if (before == 0)
    mat.row_first(i) = e;
  else
    mat.entry_next(before) = e;
  return e;
}

void set_value(std::int32_t i, std::int32_t j, double value, SPARSE_MAT& mat) {
  std::int32_t first = mat.row_first(i);
  if (first == 0 || mat.entry_col(first) > j) {
    // A zero is not stored for an absent column, though it does overwrite an existing entry.
    if (value != 0.0) mat.row_first(i) = new_entry(j, value, first, mat);
    return;
  }
  if (mat.entry_col(first) == j) {
    mat.entry_value(first) = value;
    return;
  }
  // The sentinel column of entry 0 ends the walk at the end of the row.
  std::int32_t p = first;
  std::int32_t next = mat.entry_next(p);
  // In a row with columns 3 and 7, setting column 5 stops with p at 3 and next at 7, and the new
  // entry goes between them.
  while (next > 0 && mat.entry_col(next) < j) {
    p = next;
    next = mat.entry_next(p);
  }
  if (next < 0) {
    std::printf(" ooops, I should not be here!\n");
    return;
  }
  if (next > 0 && mat.entry_col(next) == j) {
    mat.entry_value(next) = value;
  } else if (value != 0.0) {
    // new_entry may replace the entry_next array, so its index is taken before the link is
    // written.
    const std::int32_t e = new_entry(j, value, next, mat);
    mat.entry_next(p) = e;
  }
}

// Raises entry (i, j) to value but never lowers it. An absent entry counts as 0, so only a
// positive value creates one; a value that is not a number fails both comparisons and changes
// nothing.
void raise_value(std::int32_t i, std::int32_t j, double value, SPARSE_MAT& mat) {
  std::int32_t before = 0, e = mat.row_first(i);
  while (e > 0 && mat.entry_col(e) < j) {
    before = e;
    e = mat.entry_next(e);
  }
  if (e > 0 && mat.entry_col(e) == j) {
    if (value > mat.entry_value(e)) mat.entry_value(e) = value;
  } else if (value > 0.0) {
    insert_entry(i, before, j, value, mat);
  }
}

double get_value(std::int32_t i, std::int32_t j, const SPARSE_MAT& mat) {
  std::int32_t e = mat.row_first(i);
  if (e == 0) return 0.0;
  while (e > 0 && mat.entry_col(e) < j) e = mat.entry_next(e);
  // The columns ascend, so the end of the row or a larger column proves that j is absent.
  if (e == 0 || (e > 0 && mat.entry_col(e) > j)) return 0.0;
  if (e > 0 && mat.entry_col(e) == j) return mat.entry_value(e);
  std::printf(" ooops, I should not be here!\n");
  return 0.0;
}

// Records the largest value of row i and the global id of its column. Later changes to the row do
// not update the result, so it must be called again after them. The strict comparison gives ties
// to the smallest column, and a row without positive values ends with 0 in both.
void get_max(std::int32_t i, SPARSE_MAT& mat) {
  mat.row_max(i) = 0.0;
  mat.row_max_col(i) = 0;
  double largest = 0.0;
  for (std::int32_t e = mat.row_first(i); e > 0; e = mat.entry_next(e)) {
    if (mat.entry_value(e) > largest) {
      largest = mat.entry_value(e);
      const std::int32_t k = mat.entry_col(e);
      // Columns are local indexes: with npeaks = 100 and a first id of 200, column 5 becomes 205,
      // while column 103 is looked up among the ghosts.
      mat.row_max_col(i) = k > npeaks ? ghost_peak_id(k) : k + first_peak_id_per_cpu(myid);
    }
  }
  if (mat.row_first(i) != 0) mat.row_max(i) = largest;
}

// Bytes of the allocated arrays, unused pool slots included: 8 for each real, 4 for each integer.
std::int64_t sparse_memory(const SPARSE_MAT& mat) {
  return mat.entry_value.size() * 8 + mat.row_max.size() * 8 +
         (mat.entry_next.size() + mat.entry_col.size() + mat.row_first.size() +
          mat.row_max_col.size()) *
             4;
}

}  // namespace orvane
