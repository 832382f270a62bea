// The saddle matrix of the clump finder: a sparse matrix of real values whose rows and columns
// are local peak indexes, one singly linked list of entries per row in increasing column order.
// Entries are taken from a pool that doubles when it is full; an entry, once made, stays in its
// row (setting it to 0 keeps it), and a zero never makes a new entry.
#pragma once

#include <cstdint>

#include "support/farray.hpp"

namespace orvane {

struct SPARSE_MAT {
  FArray<double, 1> entry_value;     // 1..capacity: value of each entry
  FArray<double, 1> row_max;         // 1..n: largest entry of each row as last found by get_max
  FArray<std::int32_t, 1> entry_next;   // 1..capacity: next entry of the row, 0 at its end
  FArray<std::int32_t, 1> entry_col;    // 0..capacity: column; entry 0 is the end-of-row sentinel
  FArray<std::int32_t, 1> row_first;    // 1..n: first entry of each row, 0 for an empty row
  FArray<std::int32_t, 1> row_max_col;  // 1..n: global peak id of the column of row_max
  std::int32_t entry_used = 0;          // entries 1..entry_used are in use
};

// Entries of the pool of a new matrix; the pool doubles from here as entries are made.
constexpr std::int32_t sparse_initial_entries = 1024;
// Column of the sentinel entry 0, larger than every real column.
constexpr std::int32_t sparse_sentinel_col = 2147483647;

// An empty matrix of n rows.
void sparse_initialize(std::int32_t n, SPARSE_MAT& mat);
// Adds empty rows up to n (rows are never removed); the entries keep their values.
void sparse_grow_rows(std::int32_t n, SPARSE_MAT& mat);
void sparse_kill(SPARSE_MAT& mat);

// Stores value at (i, j): replaces an existing entry (also by 0), makes a new one for a non-zero
// value.
void set_value(std::int32_t i, std::int32_t j, double value, SPARSE_MAT& mat);
// A new entry (j, value) in row i right after entry `before` (0: at the head of the row), for a
// caller walking the row that knows j belongs there and is absent; returns the entry. The same
// entry as set_value(i, j, value) would make, without its walk from the head.
std::int32_t insert_entry(std::int32_t i, std::int32_t before, std::int32_t j, double value,
                          SPARSE_MAT& mat);
// Raises (i, j) to value where value is above it (an absent entry counts as 0): what
// set_value after a get_value comparison does, in one walk along the row.
void raise_value(std::int32_t i, std::int32_t j, double value, SPARSE_MAT& mat);
// The value at (i, j), 0 when there is no entry.
double get_value(std::int32_t i, std::int32_t j, const SPARSE_MAT& mat);
// Recomputes row_max(i) and row_max_col(i): the first strictly largest positive entry of row i
// and the global peak id of its column (0 and 0 when the row has none).
void get_max(std::int32_t i, SPARSE_MAT& mat);

// Bytes held by the matrix's arrays.
std::int64_t sparse_memory(const SPARSE_MAT& mat);

}  // namespace orvane
