// The peak communicator and its exchanges on synthetic peak tables (one process without peaks,
// ghosts of chosen foreign ids looked up in a shuffled order, one peak held by every other
// process), each against a brute force over the tables of all processes, and several columns
// at once against each alone; the saddle maxima adding their partners as ghosts; the table-use
// report.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "common/peak_table_fixture.hpp"

using namespace orvane;

namespace {

// Peaks per process: process 2 has none.
std::vector<int> peak_counts() {
  std::vector<int> counts;
  for (int p = 1; p <= ncpu; ++p) counts.push_back(p == 2 ? 0 : 3 * p + 1);
  return counts;
}

// This process's table: ghosts of peak 1 (held by every other process) and of every foreign id
// g with (g + myid) % 3 == 0, looked up in a shuffled order.
void make_shared_table() {
  test::make_table(myid, peak_counts());
  std::vector<int> ids;
  for (int g = 1; g <= global_peak_count; ++g)
    if (g == 1 || (g + myid) % 3 == 0) ids.push_back(g);
  std::mt19937 gen(static_cast<unsigned>(17 * myid));
  std::shuffle(ids.begin(), ids.end(), gen);
  for (int g : ids) get_local_peak_id(g);
  build_peak_communicator();
}

// The global id of local index l.
int global_id(int l) { return l <= npeaks ? first_peak_id_per_cpu(myid) + l : ghost_peak_id(l); }

// Every process's (global id, value) of each ghost slot, in process then slot order.
template <typename T>
std::vector<std::pair<int, T>> all_ghosts(const FArray<T, 1>& array) {
  std::vector<int> ids;
  std::vector<T> values;
  for (int s = npeaks + 1; s < hfree; ++s) {
    ids.push_back(ghost_peak_id(s));
    values.push_back(array(s));
  }
  int n = static_cast<int>(ids.size());
  std::vector<int> counts(static_cast<std::size_t>(ncpu)), offsets(static_cast<std::size_t>(ncpu));
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < ncpu; ++p) {
    offsets[static_cast<std::size_t>(p)] = total;
    total += counts[static_cast<std::size_t>(p)];
  }
  std::vector<int> all_ids(static_cast<std::size_t>(total));
  std::vector<T> all_values(static_cast<std::size_t>(total));
  const MPI_Datatype type = sizeof(T) == 8 ? MPI_DOUBLE : MPI_INT;
  MPI_Allgatherv(ids.data(), n, MPI_INT, all_ids.data(), counts.data(), offsets.data(), MPI_INT,
                 MPI_COMM_WORLD);
  MPI_Allgatherv(values.data(), n, type, all_values.data(), counts.data(), offsets.data(), type,
                 MPI_COMM_WORLD);
  std::vector<std::pair<int, T>> all;
  for (int k = 0; k < total; ++k)
    all.emplace_back(all_ids[static_cast<std::size_t>(k)], all_values[static_cast<std::size_t>(k)]);
  return all;
}

// Own values g*10 + (g even ? -1000 : 0); ghost values depend on the holder.
template <typename T>
void fill(FArray<T, 1>& a) {
  for (int l = 1; l <= npeaks; ++l) {
    const int g = global_id(l);
    a(l) = static_cast<T>(10 * g - (g % 2 == 0 ? 1000 : 0));
  }
  for (int s = npeaks + 1; s < hfree; ++s) a(s) = static_cast<T>(7 * myid + global_id(s) % 5);
}

template <typename T, typename Exchange>
void check_virtual(FArray<T, 1>& a, const std::string& action, Exchange exchange) {
  SCOPED_TRACE(action);
  fill(a);
  const auto ghosts = all_ghosts(a);
  std::vector<T> before(static_cast<std::size_t>(hfree));
  for (int l = 1; l < hfree; ++l) before[static_cast<std::size_t>(l)] = a(l);
  exchange(a, action);
  for (int l = 1; l <= npeaks; ++l) {
    T expected = before[static_cast<std::size_t>(l)];
    for (const auto& [g, v] : ghosts)
      if (g == global_id(l)) {
        if (action == "sum") expected += v;
        if (action == "maximum") expected = std::max(expected, v);
        if (action == "min") expected = std::min(expected, v);
      }
    EXPECT_EQ(a(l), expected) << "own peak " << global_id(l);
  }
  for (int s = npeaks + 1; s < hfree; ++s) EXPECT_EQ(a(s), before[static_cast<std::size_t>(s)]);
}

TEST(PeakExchange, GhostsToOwnersAgainstBruteForce) {
  make_shared_table();
  // Peak 1 is held by every process but its owner; with 4 processes that is three holders.
  if (myid > 1) { EXPECT_LE(get_local_peak_id(1), hfree - 1); }
  for (const char* action : {"sum", "maximum", "min", "avg"}) {
    check_virtual(halo_id, action, virtual_peak_int);
    check_virtual(clump_mass, action, virtual_peak_dp);
  }
  deallocate_all();
}

template <typename T, typename Exchange>
void check_boundary(FArray<T, 1>& a, Exchange exchange) {
  fill(a);
  std::vector<T> own(static_cast<std::size_t>(npeaks) + 1);
  for (int l = 1; l <= npeaks; ++l) own[static_cast<std::size_t>(l)] = a(l);
  exchange(a);
  for (int l = 1; l <= npeaks; ++l) EXPECT_EQ(a(l), own[static_cast<std::size_t>(l)]);
  // Every ghost holds its owner's value: each process's own values gathered as ghost-like pairs.
  for (int s = npeaks + 1; s < hfree; ++s) {
    const int g = ghost_peak_id(s);
    EXPECT_EQ(a(s), static_cast<T>(10 * g - (g % 2 == 0 ? 1000 : 0))) << "ghost " << g;
  }
}

TEST(PeakExchange, OwnersToGhosts) {
  make_shared_table();
  check_boundary(merge_target, boundary_peak_int);
  check_boundary(relevance, boundary_peak_dp);
  deallocate_all();
}

// Columns exchanged together (two arrays and a table column; two integer arrays) end as each
// exchanged alone, bit for bit, for every action and for the copies to the ghosts; a build with
// no ghost added anywhere keeps the lists the exchanges pair by.
TEST(PeakExchange, ColumnsTogetherAsEachAlone) {
  make_shared_table();
  build_peak_communicator();
  FArray<double, 1> a, b, a_alone, b_alone;
  FArray<double, 2> t, t_alone;
  for (auto* x : {&a, &b, &a_alone, &b_alone}) x->allocate1({npeaks_max}, "column", 0.0);
  for (auto* x : {&t, &t_alone}) x->allocate1({npeaks_max, 2}, "table", 0.0);
  const auto set = [&] {
    fill(a);
    for (int l = 1; l < hfree; ++l) {
      b(l) = 0.1 * a(l) + 1.0 / (l + myid);
      t(l, 2) = -a(l) + 0.3 * l;
    }
    a_alone = a;
    b_alone = b;
    t_alone = t;
  };
  const auto expect_same = [&] {
    for (int l = 1; l < hfree; ++l) {
      EXPECT_EQ(a(l), a_alone(l)) << "slot " << l;
      EXPECT_EQ(b(l), b_alone(l)) << "slot " << l;
      EXPECT_EQ(t(l, 2), t_alone(l, 2)) << "slot " << l;
    }
  };
  for (const char* action : {"sum", "maximum", "min"}) {
    SCOPED_TRACE(action);
    set();
    virtual_peak_columns_dp({&a(1), &b(1), &t(1, 2)}, action);
    virtual_peak_dp(a_alone, action);
    virtual_peak_dp(b_alone, action);
    virtual_peak_column_dp(t_alone, 2, action);
    expect_same();
  }
  set();
  boundary_peak_columns_dp({&a(1), &b(1), &t(1, 2)});
  boundary_peak_dp(a_alone);
  boundary_peak_dp(b_alone);
  boundary_peak_column_dp(t_alone, 2);
  expect_same();
  fill(halo_id);
  fill(merge_target);
  FArray<std::int32_t, 1> halo_alone = halo_id, target_alone = merge_target;
  boundary_peak_columns_int({&halo_id(1), &merge_target(1)});
  boundary_peak_int(halo_alone);
  boundary_peak_int(target_alone);
  for (int l = 1; l < hfree; ++l) {
    EXPECT_EQ(halo_id(l), halo_alone(l)) << "slot " << l;
    EXPECT_EQ(merge_target(l), target_alone(l)) << "slot " << l;
  }
  deallocate_all();
}

TEST(PeakExchange, SaddleMaximaBringTheirPartners) {
  make_shared_table();
  SPARSE_MAT& mat = peak_saddle_mat;
  // Coarse values so that ties occur; partners are ids the owner may not hold yet.
  for (int l = 1; l <= npeaks; ++l) {
    mat.row_max(l) = (global_id(l) % 2) * 1.0;
    mat.row_max_col(l) = global_id(l);
  }
  for (int s = npeaks + 1; s < hfree; ++s) {
    mat.row_max(s) = (ghost_peak_id(s) / 2 + myid) % 3 * 1.0;
    // A partner the owner p does not hold: foreign to p, not 1, (g + p) % 3 != 0; the holders
    // pick different ones.
    const int p = get_local_peak_cpu(s);
    std::vector<int> absent;
    for (int g = 2; g <= global_peak_count; ++g)
      if ((g <= first_peak_id_per_cpu(p) || g > first_peak_id_per_cpu(p) + peak_count_per_cpu(p)) &&
          (g + p) % 3 != 0)
        absent.push_back(g);
    mat.row_max_col(s) = absent.empty() ? ghost_peak_id(s)
                                        : absent[static_cast<std::size_t>(myid) % absent.size()];
  }
  const auto values = all_ghosts(mat.row_max);
  const auto partners = all_ghosts(mat.row_max_col);
  const int own_max = npeaks;
  std::vector<double> expected_value(static_cast<std::size_t>(npeaks) + 1);
  std::vector<int> expected_partner(static_cast<std::size_t>(npeaks) + 1);
  for (int l = 1; l <= own_max; ++l) {
    double best = mat.row_max(l);
    int partner = mat.row_max_col(l);
    // Received in process order and, within a process, in its slot order; a tie keeps the first.
    for (std::size_t k = 0; k < values.size(); ++k)
      if (values[k].first == global_id(l) && values[k].second > best) {
        best = values[k].second;
        partner = partners[k].second;
      }
    expected_value[static_cast<std::size_t>(l)] = best;
    expected_partner[static_cast<std::size_t>(l)] = partner;
  }
  const int hfree_before = hfree;
  virtual_saddle_max();
  int added = 0;
  for (int l = 1; l <= npeaks; ++l) {
    EXPECT_EQ(mat.row_max(l), expected_value[static_cast<std::size_t>(l)]);
    const int partner = expected_partner[static_cast<std::size_t>(l)];
    EXPECT_EQ(mat.row_max_col(l), partner);
    // The partner is now in the table: own, or among the ghosts.
    bool held = partner > first_peak_id_per_cpu(myid) &&
                partner <= first_peak_id_per_cpu(myid) + npeaks;
    for (int s = npeaks + 1; s < hfree && !held; ++s) held = ghost_peak_id(s) == partner;
    EXPECT_TRUE(held) << "partner " << partner;
  }
  added = hfree - hfree_before;
  int added_anywhere = 0;
  MPI_Allreduce(&added, &added_anywhere, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  // With two processes only process 1 owns peaks, and every id is its own.
  if (ncpu > 2) { EXPECT_GT(added_anywhere, 0); }
  // After the rebuild the new ghosts take part in the exchanges.
  build_peak_communicator();
  check_boundary(relevance, boundary_peak_dp);
  check_virtual(clump_mass, "sum", virtual_peak_dp);
  deallocate_all();
}

// A full ghost part grows on one process only; the exchanges go on pairing correctly.
TEST(PeakExchange, GrownTableExchangesCorrectly) {
  test::make_table(myid, peak_counts(), {}, myid == 1 ? 0 : 1 + 3 * ncpu + 2);
  for (int g = 1; g <= global_peak_count; ++g) get_local_peak_id(g);
  build_peak_communicator();
  check_boundary(relevance, boundary_peak_dp);
  check_virtual(halo_id, "sum", virtual_peak_int);
  deallocate_all();
}

TEST(PeakExchange, ReportForTwentyThreeProcesses) {
  make_shared_table();
  set_value(1 + npeaks, 1, 2.0, peak_saddle_mat);
  const int real_ncpu = ncpu;
  const int ghosts = hfree - npeaks - 1;
  std::vector<int> all_ghosts_count(static_cast<std::size_t>(real_ncpu));
  MPI_Allgather(&ghosts, 1, MPI_INT, all_ghosts_count.data(), 1, MPI_INT, MPI_COMM_WORLD);
  ncpu = 23;
  if (myid == 1) testing::internal::CaptureStdout();
  analyze_peak_memory();
  ncpu = real_ncpu;
  if (myid != 1) {
    deallocate_all();
    return;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  auto block = [&](const char* label, const std::vector<int>& firsts) {
    std::vector<int> v(23, 0);
    std::copy(firsts.begin(), firsts.end(), v.begin());
    std::string text = std::string(" ") + label + "\n";
    for (int k = 0; k < 23; ++k) {
      char field[16];
      std::snprintf(field, sizeof field, "%8d ", v[static_cast<std::size_t>(k)]);
      text += field;
      if (k % 10 == 9 || k == 22) text += "\n";
    }
    return text;
  };
  const std::vector<int> entries(static_cast<std::size_t>(real_ncpu), 1);
  const std::string expected = block("peaks per cpu", peak_counts()) +
                               block("ghost peaks per cpu", all_ghosts_count) +
                               block("hash table collisions", {}) +
                               block("sparse matrix used", entries);
  // Collisions depend on the ids: compare the other three blocks and the shape of that one.
  const auto cut = [](const std::string& s, const char* from, const char* to) {
    return s.substr(s.find(from), s.find(to) - s.find(from));
  };
  EXPECT_EQ(cut(out, " peaks per cpu", " hash table"), cut(expected, " peaks per cpu", " hash table"));
  EXPECT_EQ(out.substr(out.find(" sparse matrix used")), expected.substr(expected.find(" sparse matrix used")));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 16);
  deallocate_all();
}

}  // namespace
