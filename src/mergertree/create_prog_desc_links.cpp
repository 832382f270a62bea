#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Records (slot, n, n pairs of column and value) are sent per destination; the counts go by an
// all-to-all and the records by an all-to-all-v. Returns the received buffer and the receive
// displacements (ncpu + 1 values, the last one the total).
std::vector<std::int32_t> exchange_records(const std::vector<std::vector<std::int32_t>>& out,
                                           std::vector<int>& rdispl) {
  const int n = ncpu;
  std::vector<int> scount(static_cast<std::size_t>(n)), rcount(static_cast<std::size_t>(n)),
      sdispl(static_cast<std::size_t>(n) + 1, 0);
  rdispl.assign(std::size_t(n) + 1, 0);
  for (int d = 0; d < n; ++d) {
    scount[std::size_t(d)] = int(out[std::size_t(d)].size());
    sdispl[std::size_t(d) + 1] = sdispl[std::size_t(d)] + scount[std::size_t(d)];
  }
  MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int d = 0; d < n; ++d) rdispl[std::size_t(d) + 1] = rdispl[std::size_t(d)] + rcount[std::size_t(d)];
  std::vector<std::int32_t> send(std::size_t(sdispl[std::size_t(n)]) + 1), recv(std::size_t(rdispl[std::size_t(n)]) + 1);
  for (int d = 0; d < n; ++d)
    std::copy(out[std::size_t(d)].begin(), out[std::size_t(d)].end(), send.begin() + sdispl[std::size_t(d)]);
  MPI_Alltoallv(send.data(), scount.data(), sdispl.data(), MPI_INT, recv.data(), rcount.data(),
                rdispl.data(), MPI_INT, MPI_COMM_WORLD);
  recv.resize(std::size_t(rdispl[std::size_t(n)]));
  return recv;
}

void append_row(std::vector<std::int32_t>& buffer, std::int32_t i) {
  const PROG_DESC_MAT& b = prog_desc_links_b;
  buffer.push_back(i);
  buffer.push_back(b.row_count(i));
  for (std::int32_t e = b.row_first(i), k = 0; k < b.row_count(i); ++k, e = b.entry_next(e)) {
    buffer.push_back(b.entry_col(e));
    buffer.push_back(b.entry_value(e));
  }
}

// Walks the records of buf[begin, end), calling f(slot, column, value) for every pair and
// g(slot) once per record. A record that runs past its end or names no progenitor slot is a
// broken exchange, which stops the run.
template <typename F, typename G>
void walk_records(const std::vector<std::int32_t>& buf, std::size_t begin, std::size_t end, F f, G g) {
  std::size_t k = begin;
  while (k < end) {
    const std::int32_t i = buf[k], n = k + 1 < end ? buf[k + 1] : -1;
    if (i < 1 || i > prog_count || n < 0 || k + 2 + 2 * std::size_t(n) > end) {
      std::printf(" create_prog_desc_links: broken link record from another process\n");
      clean_stop();
    }
    for (std::int32_t p = 0; p < n; ++p) f(i, buf[k + 2 + 2 * std::size_t(p)], buf[k + 3 + 2 * std::size_t(p)]);
    g(i);
    k += 2 + 2 * std::size_t(n);
  }
}

// A progenitor whose galaxy particle no process holds is given the lowest process that holds
// some of its tracers, so that its links are gathered and it takes part in the tree.
void own_orphan_progenitors() {
  std::vector<std::int32_t> lowest(static_cast<std::size_t>(prog_count));
  for (std::int32_t i = 1; i <= prog_count; ++i)
    lowest[std::size_t(i - 1)] = prog_desc_links_b.row_count(i) > 0 ? myid : ncpu + 1;
  MPI_Allreduce(MPI_IN_PLACE, lowest.data(), prog_count, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  prog_galaxy_lost.allocate1({prog_count}, "prog_galaxy_lost", 0);
  for (std::int32_t i = 1; i <= prog_count; ++i)
    if (prog_owner(i) < 1 && lowest[std::size_t(i - 1)] <= ncpu) {
      prog_owner(i) = lowest[std::size_t(i - 1)];
      prog_galaxy_lost(i) = 1;
    }
}

}  // namespace

void create_prog_desc_links() {
  if (verbose) std::printf(" linking progenitors and descendants.\n");
  allocate_prog_desc_mat(prog_desc_links_b, prog_count, 10 * npeaks_max);

  std::int32_t lost = 0;
  for (std::int32_t m = 1; m <= match_count; ++m) {
    const std::int32_t c = part_clump_id(match_part(m));
    if (c == 0)
      ++lost;
    else
      fill_matrix(prog_desc_links_b, match_prog(m), c, 1, "add");
  }
  MPI_Allreduce(MPI_IN_PLACE, &lost, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (myid == 1) {
    std::printf("%s %s %s\n", right_align(" Found", 6).c_str(), fmt_i(lost, 9).c_str(),
                std::string("progenitor tracer particles that are not in clumps anymore.").substr(0, 58).c_str());
    std::fflush(stdout);
  }
  match_part.deallocate();
  match_prog.deallocate();
  match_count = 0;
  own_orphan_progenitors();

  // Every contributor's counts to the owner, which sums them.
  std::vector<std::vector<std::int32_t>> out(static_cast<std::size_t>(ncpu));
  for (std::int32_t i = 1; i <= prog_count; ++i)
    if (prog_owner(i) != myid && prog_owner(i) >= 1 && prog_owner(i) <= ncpu &&
        prog_desc_links_b.row_count(i) > 0)
      append_row(out[std::size_t(prog_owner(i) - 1)], i);
  std::vector<int> rdispl;
  const std::vector<std::int32_t> in = exchange_records(out, rdispl);
  walk_records(in, 0, in.size(),
               [](std::int32_t i, std::int32_t col, std::int32_t v) { fill_matrix(prog_desc_links_b, i, col, v, "add"); },
               [](std::int32_t) {});

  // The full rows back to every contributor, in the order their records came.
  for (auto& o : out) o.clear();
  for (int q = 0; q < ncpu; ++q)
    walk_records(in, std::size_t(rdispl[std::size_t(q)]), std::size_t(rdispl[std::size_t(q) + 1]),
                 [](std::int32_t, std::int32_t, std::int32_t) {},
                 [&](std::int32_t i) { append_row(out[std::size_t(q)], i); });
  std::vector<int> back_displ;
  const std::vector<std::int32_t> back = exchange_records(out, back_displ);
  walk_records(back, 0, back.size(),
               [](std::int32_t i, std::int32_t col, std::int32_t v) { fill_matrix(prog_desc_links_b, i, col, v, "set"); },
               [](std::int32_t) {});

  allocate_prog_desc_mat(prog_desc_links_a, npeaks_max, 10 * npeaks_max);
  const PROG_DESC_MAT& b = prog_desc_links_b;
  for (std::int32_t i = 1; i <= prog_count; ++i)
    for (std::int32_t e = b.row_first(i), k = 0; k < b.row_count(i); ++k, e = b.entry_next(e)) {
      const std::int32_t s = tree_slot(b.entry_col(e));
      fill_matrix(prog_desc_links_a, s, i, b.entry_value(e), "add");
    }
}

}  // namespace orvane
