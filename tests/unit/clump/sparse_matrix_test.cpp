// The saddle matrix: the row lists after sequences of stores, against a map model on many
// random stores with zeros among them, the row maximum and its ties, and the pool that grows.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/sparse_matrix.hpp"

namespace orvane {
namespace {

// The (column, value) pairs of row i in list order.
std::vector<std::pair<int, double>> row_of(int i, const SPARSE_MAT& mat) {
  std::vector<std::pair<int, double>> row;
  // Entry index 0 ends the list and also marks a row with no entries, so an empty row yields an
  // empty vector. Stored zeros show up here, whereas get_value returns 0.0 for them and for absent
  // entries alike.
  for (int e = mat.row_first(i); e != 0; e = mat.entry_next(e))
    row.emplace_back(mat.entry_col(e), mat.entry_value(e));
  return row;
}

TEST(SparseMatrix, StoresOfOneRow) {
  using Row = std::vector<std::pair<int, double>>;
  struct Case {
    const char* what;
    std::vector<std::tuple<int, int, double>> stores;  // row 2 of a 4-row matrix unless given
    Row row;
    // Expected pool count for the whole matrix, not just row 2: the last case stores into three
    // rows, so it is 3 although row 2 holds one pair.
    int entries;
  };
  const Case cases[] = {
      {"zero on an absent entry", {{2, 5, 0.0}}, {}, 0},
      {"zero in front and behind", {{2, 5, 1.0}, {2, 3, 0.0}, {2, 8, 0.0}}, {{5, 1.0}}, 1},
      {"zero between", {{2, 3, 1.0}, {2, 8, 2.0}, {2, 5, 0.0}}, {{3, 1.0}, {8, 2.0}}, 2},
      {"zero on an existing entry keeps it", {{2, 5, 1.5}, {2, 5, 0.0}}, {{5, 0.0}}, 1},
      {"columns in increasing order", {{2, 5, 1.0}, {2, 2, 2.0}, {2, 9, 3.0}},
       {{2, 2.0}, {5, 1.0}, {9, 3.0}}, 3},
      {"a second store replaces", {{2, 5, 1.0}, {2, 2, 2.0}, {2, 9, 3.0}, {2, 5, 4.0}},
       {{2, 2.0}, {5, 4.0}, {9, 3.0}}, 3},
      {"replacing the first and the last", {{2, 2, 1.0}, {2, 9, 3.0}, {2, 2, 5.0}, {2, 9, -1.0}},
       {{2, 5.0}, {9, -1.0}}, 2},
      {"other rows stay apart", {{1, 4, 1.0}, {2, 4, 2.0}, {3, 4, 3.0}}, {{4, 2.0}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SPARSE_MAT mat;
    sparse_initialize(4, mat);
    for (const auto& [i, j, v] : c.stores) set_value(i, j, v, mat);
    EXPECT_EQ(row_of(2, mat), c.row);
    // A zero on an absent entry takes no slot and a replacement reuses its own: storing columns 5,
    // 2, 9, 5 leaves 3 entries.
    EXPECT_EQ(mat.entry_used, c.entries);
    for (const auto& [col, value] : c.row) EXPECT_EQ(get_value(2, col, mat), value);
    // Columns 1 and 100 lie before and after every column the cases store in row 2, so the lookup
    // misses at both ends of the list.
    EXPECT_EQ(get_value(2, 1, mat), 0.0);
    EXPECT_EQ(get_value(2, 100, mat), 0.0);
    EXPECT_EQ(get_value(4, 4, mat), 0.0);  // an empty row
    sparse_kill(mat);
  }
}

TEST(SparseMatrix, RandomStoresAgainstAMap) {
  const int rows = 300, cols = 40;
  SPARSE_MAT mat;
  sparse_initialize(rows, mat);
  std::map<std::pair<int, int>, double> model;  // every entry made, zeros included
  std::mt19937 gen(12345);
  // A kind of 0 makes about one store in four a zero. With 300 x 40 = 12000 pairs and 100000
  // stores, a pair is hit about eight times on average, so replacements are frequent.
  std::uniform_int_distribution<int> row(1, rows), col(1, cols), kind(0, 3);
  std::uniform_real_distribution<double> value(-1.0, 2.0);
  for (int n = 0; n < 100000; ++n) {
    const int i = row(gen), j = col(gen);
    const double v = kind(gen) == 0 ? 0.0 : value(gen);
    set_value(i, j, v, mat);
    // An existing entry takes any value, zero included, but only a nonzero value creates one.
    // Inserting zeros here would push the model's size above entry_used.
    auto at = model.find({i, j});
    if (at != model.end())
      at->second = v;
    else if (v != 0.0)
      model[{i, j}] = v;
  }
  EXPECT_EQ(mat.entry_used, static_cast<int>(model.size()));
  // Without this check the test could pass with the growth path never run.
  EXPECT_GT(mat.entry_used, sparse_initial_entries);  // the pool has grown
  for (int i = 1; i <= rows; ++i) {
    std::vector<std::pair<int, double>> expected;
    // The map sorts by row, then column, so this walk gives row i in increasing column order, as
    // the list must be. Columns start at 1, so {i, 0} sorts before all of them.
    for (auto at = model.lower_bound({i, 0}); at != model.end() && at->first.first == i; ++at)
      expected.emplace_back(at->first.second, at->second);
    ASSERT_EQ(row_of(i, mat), expected) << "row " << i;
    for (int j = 1; j <= cols; ++j) {
      auto at = model.find({i, j});
      ASSERT_EQ(get_value(i, j, mat), at == model.end() ? 0.0 : at->second);
    }
  }
  sparse_kill(mat);
}

// Columns up to npeaks are own peaks (global id = column + first id of this process), the
// others ghosts with the ids of the ghost table.
TEST(SparseMatrix, RowMaximumAndItsPartner) {
  // With myid 2 the first id is 100, so own column 3 becomes 103. Column 12 exceeds npeaks = 8 and
  // takes its id, 517, from the ghost table.
  myid = 2;
  ncpu = 3;
  npeaks = 8;
  first_peak_id_per_cpu.allocate1({3}, "first_peak_id_per_cpu", 0);
  first_peak_id_per_cpu(2) = 100;
  ghost_peak_id.allocate({9}, {20}, "ghost_peak_id", 0);
  ghost_peak_id(12) = 517;
  struct Case {
    const char* what;
    std::vector<std::pair<int, double>> row;
    double row_max;
    int partner;
  };
  const Case cases[] = {
      {"empty row", {}, 0.0, 0},
      {"only zeros", {{3, 2.0}, {3, 0.0}, {5, 0.0}}, 0.0, 0},
      {"only negative values", {{3, -2.0}}, 0.0, 0},
      {"tie: the smaller column", {{7, 4.0}, {3, 4.0}, {5, 1.0}}, 4.0, 103},
      {"a ghost column", {{7, 4.0}, {12, 4.5}}, 4.5, 517},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SPARSE_MAT mat;
    sparse_initialize(20, mat);
    // Stale values, so that the cases expecting 0 pass only if get_max resets both fields.
    mat.row_max(1) = 9.0;
    mat.row_max_col(1) = 9;
    for (const auto& [j, v] : c.row) set_value(1, j, v, mat);
    get_max(1, mat);
    EXPECT_EQ(mat.row_max(1), c.row_max);
    EXPECT_EQ(mat.row_max_col(1), c.partner);
    sparse_kill(mat);
  }
  // These tables are globals and would otherwise outlive the test.
  first_peak_id_per_cpu.deallocate();
  ghost_peak_id.deallocate();
}

TEST(SparseMatrix, GrownRowsStartEmptyAndKeepTheOthers) {
  SPARSE_MAT mat;
  sparse_initialize(0, mat);
  sparse_grow_rows(3, mat);
  set_value(3, 2, 1.0, mat);
  // This growth happens with an entry already stored, so row 3 must keep its list head while rows
  // 4 to 10 start at 0.
  sparse_grow_rows(10, mat);
  EXPECT_EQ(get_value(3, 2, mat), 1.0);
  EXPECT_EQ(mat.row_first(10), 0);
  set_value(10, 1, 2.0, mat);
  EXPECT_EQ(row_of(10, mat), (std::vector<std::pair<int, double>>{{1, 2.0}}));
  sparse_kill(mat);
}

}  // namespace
}  // namespace orvane
