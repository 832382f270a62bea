/*
 * Stores a sparse matrix of integer links as one chained list per row. A row holds its first entry
 * and its link count, and entry_next leads from each entry to the next, with 0 at the end.
 * Allocation must come before fill_matrix, which changes a link in place or appends a new one at
 * entry_used, the next free 1-based entry.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "mergertree/merger_tree.hpp"

namespace orvane {

void allocate_prog_desc_mat(PROG_DESC_MAT& mat, std::int32_t nrows, std::int32_t capacity) {
  mat.row_first.reallocate({1}, {std::max(nrows, 0)}, 0);
  mat.row_first.fill(0);
  mat.row_count.reallocate({1}, {std::max(nrows, 0)}, 0);
  mat.row_count.fill(0);
  const std::int32_t c = std::max(capacity, 1);
  for (auto* a : {&mat.entry_value, &mat.entry_col, &mat.entry_next}) {
    a->reallocate({1}, {c}, 0);
    a->fill(0);
  }
  mat.entry_used = 1;
}

void grow_prog_desc_rows(PROG_DESC_MAT& mat, std::int32_t nrows) {
  // Rows are never cut; the existing lists rely on reallocate keeping the old values.
  if (nrows <= mat.row_count.size()) return;
  mat.row_first.reallocate({1}, {nrows}, 0);
  mat.row_count.reallocate({1}, {nrows}, 0);
}

void deallocate_prog_desc_mat(PROG_DESC_MAT& mat) {
  for (auto* a : {&mat.row_first, &mat.row_count, &mat.entry_value, &mat.entry_col, &mat.entry_next})
    a->deallocate();
  mat.entry_used = 0;
}

// The entry arrays double when full, so that any number of links fits.
void fill_matrix(PROG_DESC_MAT& mat, std::int32_t row, std::int32_t col, std::int32_t value,
                 const std::string& action) {
  const std::string act = action.substr(0, 3);
  if (act != "add" && act != "set" && act != "inv")
    throw std::logic_error("fill_matrix: unknown action '" + action + "'");
  const std::int32_t n = mat.row_count(row);
  std::int32_t e = mat.row_first(row), last = 0;
  for (std::int32_t k = 0; k < n && e > 0; ++k) {
    if (mat.entry_col(e) == col) {
      if (act == "add")
        mat.entry_value(e) += value;
      else if (act == "set")
        mat.entry_value(e) = value;
      else
        mat.entry_value(e) = -mat.entry_value(e);
      return;
    }
    last = e;
    e = mat.entry_next(e);
  }
  // Inverting a link that does not exist leaves the matrix unchanged, without creating an entry.
  if (act == "inv") return;
  const std::int32_t fresh = mat.entry_used;
  // From a capacity of 1, the second link makes fresh = 2 and the arrays grow to 16; the 17th link
  // takes them to 32.
  if (fresh > mat.entry_value.size()) {
    const std::int32_t grown = std::max<std::int32_t>(2 * mat.entry_value.size(), 16);
    for (auto* a : {&mat.entry_value, &mat.entry_col, &mat.entry_next}) a->reallocate({1}, {grown}, 0);
  }
  mat.entry_col(fresh) = col;
  mat.entry_value(fresh) = value;
  mat.entry_next(fresh) = 0;
  // After the search, last is the tail of the row, so links stay in order of insertion.
  if (n > 0)
    mat.entry_next(last) = fresh;
  else
    mat.row_first(row) = fresh;
  mat.row_count(row) = n + 1;
  mat.entry_used = fresh + 1;
}

}  // namespace orvane
