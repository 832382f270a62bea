// The link matrix of the merger trees: fill_matrix with "add", "set" and "inv" on present and
// absent entries, row order by first insertion, a fresh matrix starting at entry 1 again, growth
// past the first capacity; and the merit of a link.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mergertree/merger_tree.hpp"

namespace orvane {
namespace {

using Row = std::vector<std::pair<std::int32_t, std::int32_t>>;  // (column, value) in row order

Row row_of(const PROG_DESC_MAT& m, std::int32_t r) {
  Row out;
  for (std::int32_t e = m.row_first(r), k = 0; k < m.row_count(r); ++k, e = m.entry_next(e))
    out.emplace_back(m.entry_col(e), m.entry_value(e));
  return out;
}

struct Op {
  std::int32_t row, col, value;
  const char* action;
};

struct Case {
  const char* name;
  std::vector<Op> ops;
  Row row1, row2;
  std::int32_t used;  // entries made
};

TEST(ProgDescMatrix, FillMatrixCases) {
  const std::vector<Case> cases = {
      {"add creates then sums", {{1, 7, 1, "add"}, {1, 7, 1, "add"}}, {{7, 2}}, {}, 1},
      {"set creates then replaces", {{1, 7, 3, "set"}, {1, 7, 5, "set"}}, {{7, 5}}, {}, 1},
      {"inv flips a present entry", {{1, 7, 3, "add"}, {1, 7, 0, "inv"}}, {{7, -3}}, {}, 1},
      {"inv of an absent entry adds nothing", {{1, 7, 3, "add"}, {1, 8, 0, "inv"}, {2, 7, 0, "inv"}},
       {{7, 3}}, {}, 1},
      {"new columns go last, in insertion order",
       {{1, 9, 1, "add"}, {2, 4, 2, "add"}, {1, 3, 1, "add"}, {1, 9, 1, "add"}, {1, 5, 4, "set"}},
       {{9, 2}, {3, 1}, {5, 4}}, {{4, 2}}, 4},
      {"the action is read from its first three letters", {{1, 2, 6, "addition"}, {1, 2, 0, "invert"}},
       {{2, -6}}, {}, 1},
  };
  for (const Case& c : cases) {
    PROG_DESC_MAT m;
    allocate_prog_desc_mat(m, 3, 2);  // a small capacity: the cases also grow the entries
    for (const Op& op : c.ops) fill_matrix(m, op.row, op.col, op.value, op.action);
    EXPECT_EQ(row_of(m, 1), c.row1) << c.name;
    EXPECT_EQ(row_of(m, 2), c.row2) << c.name;
    EXPECT_EQ(m.row_count(3), 0) << c.name;
    EXPECT_EQ(m.entry_used, c.used + 1) << c.name;
  }
}

TEST(ProgDescMatrix, FreshMatrixStartsAtEntryOneAndGrows) {
  PROG_DESC_MAT m;
  allocate_prog_desc_mat(m, 4, 10);
  for (std::int32_t k = 1; k <= 50; ++k) fill_matrix(m, 1 + k % 4, k, k, "add");
  EXPECT_EQ(m.entry_used, 51);
  Row expect;
  for (std::int32_t k = 3; k <= 50; k += 4) expect.emplace_back(k, k);
  EXPECT_EQ(row_of(m, 4), expect);
  allocate_prog_desc_mat(m, 2, 10);  // the next snapshot
  EXPECT_EQ(m.entry_used, 1);
  EXPECT_EQ(m.row_count(1), 0);
  fill_matrix(m, 2, 5, 1, "add");
  EXPECT_EQ(m.row_first(2), 1);
  EXPECT_EQ(row_of(m, 2), (Row{{5, 1}}));
  grow_prog_desc_rows(m, 6);
  EXPECT_EQ(row_of(m, 2), (Row{{5, 1}}));
  fill_matrix(m, 6, 1, 2, "add");
  EXPECT_EQ(row_of(m, 6), (Row{{1, 2}}));
  EXPECT_THROW(fill_matrix(m, 1, 1, 1, "put"), std::logic_error);
}

TEST(ProgDescMatrix, Merit) {
  // The larger mass over the smaller, the count as a single-precision number.
  EXPECT_DOUBLE_EQ(link_merit(3, 2.0, 4.0), 3.0);
  EXPECT_DOUBLE_EQ(link_merit(3, 4.0, 2.0), 3.0);
  EXPECT_DOUBLE_EQ(link_merit(2, 1.0, 4.0), 2.0 / 9.0);
  EXPECT_DOUBLE_EQ(link_merit(2, 5.0, 5.0), 2.0 / 1e-200);  // equal masses
  EXPECT_DOUBLE_EQ(link_merit(16777217, 5.0, 5.0), 16777216.0 / 1e-200);
  EXPECT_EQ(link_merit(4, 3.0, 0.0), 0.0);  // a massless descendant is never chosen
  EXPECT_EQ(link_merit(4, 0.0, 3.0), 0.0);
}

}  // namespace
}  // namespace orvane
