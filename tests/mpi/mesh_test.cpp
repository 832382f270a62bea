// The oct-tree mesh on several processes: refinement and de-refinement from geometric flags,
// the communication lists and the forward and reverse ghost exchanges, for 1 and 4 threads.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <map>

#include "amr/amr_commons.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"

namespace orvane::test {
namespace {

// Holds the statistics that the mesh keeps for each level against two sources: the grid count
// worked out from the rule, and minimum, maximum and sum reduced here from each process's own
// count. The reductions are collective, so every process must call this and run through all
// levels; a fatal assertion inside the loop could leave the other processes waiting.
void expect_level_counts(const RefineRule& rule) {
  const auto expected = expected_grids(rule);
  for (int l = 1; l <= nlevelmax; ++l) {
    EXPECT_EQ(level_stats(1, l), expected[l]) << "level " << l;
    std::int32_t mine = level_count(myid, l), lo, hi, sum;
    MPI_Allreduce(&mine, &lo, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(&mine, &hi, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(&mine, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    // The per-process figures are compared only on levels that have grids; nothing is required of
    // them on an empty level.
    if (level_stats(1, l) > 0) {
      EXPECT_EQ(level_stats(2, l), lo);
      EXPECT_EQ(level_stats(3, l), hi);
      // The mean is an integer division that rounds down: 10 grids on 4 processes give 2.
      EXPECT_EQ(level_stats(4, l), sum / ncpu);
    }
  }
}

// Emission lists of q on p and reception lists of p on q name the same grids (same centres).
void expect_aligned_lists() {
  for (int l = 1; l <= nlevelmax; ++l) {
    std::vector<MPI_Request> requests;
    // The buffers must outlive the non-blocking calls. Map nodes stay in place when further
    // processes are added, so the addresses handed to MPI hold until the wait below.
    std::map<int, std::vector<double>> sent, received;
    for (int q = 1; q <= ncpu; ++q) {
      const Communicator& e = emission(q, l);
      if (e.ngrid > 0) {
        auto& buf = sent[q];
        for (std::int32_t i = 1; i <= e.ngrid; ++i)
          for (int k = 1; k <= 3; ++k) buf.push_back(xg(e.igrid(i), k));
        // Growing this vector may move earlier requests, which does no harm: they are plain
        // handles, and MPI needs their address only during the call.
        requests.emplace_back();
        MPI_Isend(buf.data(), static_cast<int>(buf.size()), MPI_DOUBLE, q - 1, 7, MPI_COMM_WORLD, &requests.back());
      }
      const Communicator& r = reception(q, l);
      if (r.ngrid > 0) {
        auto& buf = received[q];
        // The length comes from this process's own reception list, so the two sides must agree on
        // which pairs are non-empty, or the wait would not end.
        buf.resize(3 * r.ngrid);
        requests.emplace_back();
        MPI_Irecv(buf.data(), static_cast<int>(buf.size()), MPI_DOUBLE, q - 1, 7, MPI_COMM_WORLD, &requests.back());
      }
    }
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
    for (auto& [q, buf] : received) {
      const Communicator& r = reception(q, l);
      // Compares entry by entry, so the order of the lists counts as well as their content:
      // coordinate 3 of grid 2 is at buf[5]. Equality is exact because the centres travel as
      // unchanged doubles.
      for (std::int32_t i = 1; i <= r.ngrid; ++i)
        for (int k = 1; k <= 3; ++k) ASSERT_EQ(buf[3 * (i - 1) + k - 1], xg(r.igrid(i), k));
    }
    EXPECT_EQ(active(l).ngrid, level_count(myid, l));
    EXPECT_EQ(reception(myid, l).ngrid, 0);
  }
}

// Depends on position and level alone, so the holder of a ghost cell can work out the owner's
// value without asking for it, down to the last bit.
double value_at(const double x[3], int level) { return std::sin(10 * x[0]) + 3 * x[1] * x[2] + level; }

// After the forward exchange every ghost cell holds its owner's value, own cells are unchanged.
void expect_forward_exchange() {
  // The start value -1 marks cells the exchange did not reach. In the unit box value_at cannot
  // return it, since the level is at least 1 and the sine at least -1.
  FArray<double, 1> u;
  u.allocate1({son.size()}, "u", -1.0);
  FArray<std::int32_t, 1> f;
  f.allocate1({son.size()}, "f", -1);
  for (int l = 1; l <= nlevelmax; ++l)
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, active(l).igrid(i));
        int level;
        double x[3];
        cell_geometry(c, level, x);
        u(c) = value_at(x, level);
        // Packs x and y into one integer in steps of 1/4096; the factor 8192 keeps the x part, at
        // most 4096, clear of the y part. For x = 0.25 and y = 0.5 this is 1024 + 8192 * 2048 =
        // 16778240.
        f(c) = static_cast<std::int32_t>(std::lround(x[0] * 4096) + 8192 * std::lround(x[1] * 4096));
      }
  for (int l = 1; l <= nlevelmax; ++l) {
    make_virtual_fine_dp(u, l);
    make_virtual_fine_int(f, l);
  }
  int checked = 0;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int q = 1; q <= ncpu; ++q)
      for (std::int32_t i = 1; i <= reception(q, l).ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, reception(q, l).igrid(i));
          int level;
          double x[3];
          cell_geometry(c, level, x);
          ASSERT_EQ(u(c), value_at(x, level));
          ASSERT_EQ(f(c), static_cast<std::int32_t>(std::lround(x[0] * 4096) + 8192 * std::lround(x[1] * 4096)));
          ++checked;
        }
  // Guards against loops that pass because they had nothing to compare. A single process has no
  // ghosts, so the guard applies only from two processes on.
  if (ncpu > 1) {
    int total = 0;
    MPI_Allreduce(&checked, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(total, 0) << "no ghost cells to check";
  }
}

// The reverse exchange adds every holder's ghost value to its owner's cell exactly once, in
// increasing order of the holders. Each holder's contribution is a distinct power of two in the
// integer exchange; the real exchange must give the same bits for every thread count.
std::vector<double> reverse_exchange_result() {
  FArray<double, 1> u;
  u.allocate1({son.size()}, "u", 0.0);
  FArray<std::int32_t, 1> f;
  f.allocate1({son.size()}, "f", 0);
  for (int l = 1; l <= nlevelmax; ++l) {
    // Neither 1/3 nor the ghost values below are exact in binary, so the rounding of the sum can
    // reveal a changed order of additions.
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) u(cell_index(ind, active(l).igrid(i))) = 1.0 / 3.0;
    for (int q = 1; q <= ncpu; ++q)
      for (std::int32_t i = 1; i <= reception(q, l).ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, reception(q, l).igrid(i));
          u(c) = 0.1 * myid + 1e-7 * ind;
          // One bit per holder: a cell held by processes 1 and 3 must end at 1 + 4 = 5, while
          // adding process 1 twice would give 6.
          f(c) = 1 << (myid - 1);
        }
    make_virtual_reverse_dp(u, l);
    make_virtual_reverse_int(f, l);
  }
  // Independent holder sets: every process tells the owners which of their grids it holds.
  std::vector<double> mine;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int q = 1; q <= ncpu; ++q)
      for (std::int32_t i = 1; i <= reception(q, l).ngrid; ++i) {
        const std::int32_t g = reception(q, l).igrid(i);
        // A record is six doubles: level, the three centre coordinates, the owner q and the holder
        // myid. The loop over the gathered data steps and indexes by this layout.
        mine.insert(mine.end(), {double(l), xg(g, 1), xg(g, 2), xg(g, 3), double(q), double(myid)});
      }
  int n = static_cast<int>(mine.size());
  std::vector<int> counts(ncpu), displs(ncpu, 0);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  // Running sums of the lengths: counts 12, 0, 6 give offsets 0, 12, 12 and a total of 18.
  for (int p = 1; p < ncpu; ++p) displs[p] = displs[p - 1] + counts[p - 1];
  std::vector<double> all(displs[ncpu - 1] + counts[ncpu - 1]);
  MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  // Keyed by exact coordinates, which works only because owner and holder store bitwise equal
  // centres, as expect_aligned_lists checks.
  std::map<std::tuple<int, double, double, double>, int> holders;
  for (std::size_t k = 0; k < all.size(); k += 6)
    if (int(all[k + 4]) == myid) holders[{int(all[k]), all[k + 1], all[k + 2], all[k + 3]}] |= 1 << (int(all[k + 5]) - 1);

  std::vector<double> result;
  for (int l = 1; l <= nlevelmax; ++l)
    for (std::int32_t i = 1; i <= active(l).ngrid; ++i) {
      const std::int32_t g = active(l).igrid(i);
      const auto it = holders.find({l, xg(g, 1), xg(g, 2), xg(g, 3)});
      // A grid without an entry has no holders, so its cells must keep 0 and 1/3.
      const int set = it == holders.end() ? 0 : it->second;
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        EXPECT_EQ(f(c), set);
        double expected = 1.0 / 3.0;
        // Repeats the additions in increasing q with the same expression that filled the ghosts,
        // so the comparison can be exact. For set = 5 it adds the term of process 1, then that of
        // process 3.
        for (int q = 1; q <= ncpu; ++q)
          if (set & (1 << (q - 1))) expected += 0.1 * q + 1e-7 * ind;
        EXPECT_EQ(u(c), expected);
        result.push_back(u(c));
      }
    }
  return result;
}

struct MeshCase {
  const char* name;
  RefineRule rule;
  RefineRule coarser;  // a smaller region at the top level, for the partial de-refinement
};

class Mesh : public testing::TestWithParam<int> {};

TEST_P(Mesh, RefineDerefineAndExchange) {
  set_threads(GetParam());
  const MeshCase cases[] = {
      {"sphere", sphere_rule(0.5, 0.5, 0.5, 0.1), sphere_rule(0.5, 0.5, 0.5, 0.05)},
      {"slab across a process boundary", slab_rule(0.5, 0.03), slab_rule(0.5, 0.01)},
      {"corner cell with periodic wrap", corner_rule(), corner_rule()},
  };
  // The corner case has the same rule twice, so its second refinement must leave the level counts
  // as they were.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_mesh_params(2, 6, 20000);
    build_mesh(c.rule);
    ASSERT_TRUE(all_ok(mesh_faults()));
    expect_level_counts(c.rule);
    expect_aligned_lists();
    expect_forward_exchange();
    const auto sums = reverse_exchange_result();

    // Partial de-refinement: the finest region shrinks.
    flag_from_rule([&](int level, double x, double y, double z) {
      // Flags on level nlevelmax - 1 decide which grids exist on nlevelmax, so swapping the rule
      // there shrinks the finest level alone. The expected counts below must use the same
      // condition.
      return level == nlevelmax - 1 ? c.coarser(level, x, y, z) : c.rule(level, x, y, z);
    });
    refine();
    ASSERT_TRUE(all_ok(mesh_faults()));
    expect_level_counts([&](int level, double x, double y, double z) {
      return level == nlevelmax - 1 ? c.coarser(level, x, y, z) : c.rule(level, x, y, z);
    });
    expect_aligned_lists();
    expect_forward_exchange();
    reverse_exchange_result();
  }
}

// The same mesh and sums, bit for bit, whatever the thread count.
TEST(MeshThreads, ReverseSumsDoNotDependOnThreads) {
  std::vector<double> reference;
  for (int threads : {1, 4}) {
    set_threads(threads);
    set_mesh_params(2, 5, 20000);
    build_mesh(sphere_rule(0.3, 0.6, 0.5, 0.1));
    const auto sums = reverse_exchange_result();
    // The pass with one thread sets the reference and the pass with four is compared with it. The
    // values follow the order of the active lists, so a different grid order would fail too.
    if (reference.empty())
      reference = sums;
    else
      EXPECT_EQ(sums, reference);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, Mesh, testing::Values(1, 4));

}  // namespace
}  // namespace orvane::test
