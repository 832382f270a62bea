/*
 * Finds which particles on this process are tracers of the progenitors read from the previous
 * snapshot, and which process holds each progenitor's galaxy particle. The sorted particle and
 * tracer ids are walked together, and the galaxy ids of current and past-merged progenitors follow
 * with their own cursors. Matches go to match_part and match_prog, and a final reduction shares
 * the owners. The tracer and progenitor tables must be filled beforehand; the tracer lists are
 * freed here.
 */
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "decomposition/quick_sort.hpp"
#include "mergertree/merger_tree.hpp"
#include "pm/pm_commons.hpp"

namespace orvane {

namespace {

// The first position of an ascending list (0-based) that holds a positive value.
std::size_t first_positive(const std::int32_t* list, std::size_t n) {
  std::size_t k = 0;
  while (k < n && list[k] <= 0) ++k;
  return k;
}

// Order holds 1-based old positions: with order {3, 1, 2} entry 1 receives old entry 3. The copy
// is needed because the column is overwritten in place; entries past order.size() stay as they
// are.
template <typename T>
void reorder(FArray<T, 1>& column, const std::vector<std::int32_t>& order) {
  std::vector<T> old(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) old[k] = column(std::int32_t(k + 1));
  for (std::size_t k = 0; k < order.size(); ++k) column(std::int32_t(k + 1)) = old[std::size_t(order[k] - 1)];
}

}  // namespace

// One sort of each list and a single simultaneous walk through them, instead of a search of
// every tracer id among the particles.
void process_progenitor_data() {
  if (verbose) std::printf(" processing progenitor data.\n");
  const std::int32_t np = npartmax, nt = read_tracer_count, ng = prog_count, nq = past_prog_count;
  std::vector<std::int32_t> part_id(static_cast<std::size_t>(np)), part_slot(static_cast<std::size_t>(np));
  for (std::int32_t k = 1; k <= np; ++k) {
    part_id[std::size_t(k - 1)] = idp(k);
    part_slot[std::size_t(k - 1)] = k;
  }
  std::vector<std::int32_t> galaxy(static_cast<std::size_t>(ng)), galaxy_order(static_cast<std::size_t>(ng));
  for (std::int32_t k = 1; k <= ng; ++k) galaxy[std::size_t(k - 1)] = prog_galaxy_pid(k);
  std::vector<std::int32_t> past_order(static_cast<std::size_t>(nq));
  std::iota(past_order.begin(), past_order.end(), 1);
  if (make_mock_galaxies) {
    prog_galaxy_slot.allocate1({ng}, "prog_galaxy_slot", 0);
    past_prog_galaxy_slot.allocate1({past_prog_capacity}, "past_prog_galaxy_slot", 0);
  }
  std::vector<std::int32_t> found_part, found_prog;
  found_part.reserve(std::size_t(nt));
  found_prog.reserve(std::size_t(nt));

  quick_sort_int_int(part_id.data(), part_slot.data(), np);
  quick_sort_int_int(read_tracer_id.data(), read_tracer_prog.data(), nt);
  quick_sort_int_int(galaxy.data(), galaxy_order.data(), ng);
  // Each filled column must follow the sort of the galaxy ids, or the rows would mix entries. The
  // owners need no reordering, being still 0 throughout.
  if (nq > 0) {
    quick_sort_int_int(past_prog_galaxy_pid.data(), past_order.data(), nq);
    reorder(past_prog_clump_id, past_order);
    reorder(past_prog_outputnr, past_order);
    reorder(past_prog_mass, past_order);
    if (make_mock_galaxies) reorder(past_prog_galaxy_halo_mass, past_order);
  }

  const std::int32_t* s = part_id.data();
  const std::int32_t* r = read_tracer_id.data();
  std::size_t u = first_positive(s, std::size_t(np)), v = first_positive(r, std::size_t(nt)), g = 0;
  std::int32_t q = 1;
  // Every past-merged entry whose galaxy particle is p, at particle slot `slot`, is held here.
  auto past_test = [&](std::int32_t p, std::int32_t slot) {
    // The cursor q only moves forward, so the calls must come with ascending p. Several entries
    // sharing one galaxy particle are claimed in the same call.
    while (q <= nq && past_prog_galaxy_pid(q) <= p) {
      if (past_prog_galaxy_pid(q) == p) {
        past_prog_owner(q) = myid;
        if (make_mock_galaxies) past_prog_galaxy_slot(q) = slot;
      }
      ++q;
    }
  };
  // With particles 3, 5, 9 and tracers 5, 7: 3 is offered to past_test, 5 matches, 7 is skipped,
  // and 9 is left to the loop below.
  while (u < std::size_t(np) && v < std::size_t(nt)) {
    if (r[v] < s[u]) {
      ++v;
    } else if (s[u] < r[v]) {
      past_test(s[u], part_slot[u]);
      ++u;
    } else {
      const std::int32_t prog = read_tracer_prog(std::int32_t(v + 1));
      found_part.push_back(part_slot[u]);
      found_prog.push_back(prog);
      while (g < std::size_t(ng) && galaxy[g] < r[v]) ++g;
      if (g < std::size_t(ng) && galaxy[g] == r[v]) {
        prog_owner(prog) = myid;
        if (make_mock_galaxies) prog_galaxy_slot(prog) = part_slot[u];
        ++g;
      }
      past_test(s[u], part_slot[u]);
      ++u;
      ++v;
    }
  }
  // Particles with ids beyond the last tracer can still be galaxy particles of past-merged
  // entries.
  for (; u < std::size_t(np) && q <= nq; ++u) past_test(s[u], part_slot[u]);

  match_count = std::int32_t(found_part.size());
  match_part.allocate1({match_count}, "match_part", 0);
  match_prog.allocate1({match_count}, "match_prog", 0);
  for (std::int32_t k = 1; k <= match_count; ++k) {
    match_part(k) = found_part[std::size_t(k - 1)];
    match_prog(k) = found_prog[std::size_t(k - 1)];
  }
  read_tracer_id.deallocate();
  read_tracer_prog.deallocate();
  read_tracer_count = 0;

  // Process numbers start at 1, so the maximum picks the finder over the initial -1, or 0 in the
  // past-merged table.
  if (ng > 0)
    MPI_Allreduce(MPI_IN_PLACE, prog_owner.data(), ng, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (nq > 0)
    MPI_Allreduce(MPI_IN_PLACE, past_prog_owner.data(), nq, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
}

}  // namespace orvane
