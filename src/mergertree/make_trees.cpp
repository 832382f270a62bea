#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"

namespace orvane {

namespace {

// Encodes "merged into c" as merge_code_offset + c during the maximum over processes, which
// would lose a negative value against the zeros of the processes that do not own the
// progenitor. Every global clump id is at most global_peak_count.
std::int32_t merge_code_offset = 0;

// The best link of a row by merit; the first of equal merits wins and merit 0 is never chosen.
// Returns the column (0 when the row has no live link) and its merit.
template <typename MassOf>
std::int32_t best_link(const PROG_DESC_MAT& mat, std::int32_t row, MassOf masses, double& merit) {
  std::int32_t best_col = 0;
  double best = 0.0;
  for (std::int32_t e = mat.row_first(row), k = 0; k < mat.row_count(row); ++k, e = mat.entry_next(e)) {
    if (mat.entry_value(e) <= 0) continue;
    double mp = 0.0, md = 0.0;
    masses(mat.entry_col(e), mp, md);
    const double m = link_merit(mat.entry_value(e), mp, md);
    if (m > best) {
      best = m;
      best_col = mat.entry_col(e);
    }
  }
  merit = best;
  return best_col;
}

// The main descendant of progenitor i among its live links, 0 when none is left.
bool find_main_desc(std::int32_t i) {
  double merit = 0.0;
  main_desc(i) = best_link(prog_desc_links_b, i,
                           [i](std::int32_t col, double& mp, double& md) {
                             mp = prog_mass(i);
                             md = tree_clump_mass(tree_slot(col));
                           },
                           merit);
  return main_desc(i) != 0;
}

// The main progenitor of slot s among its live links, with its merit in merits(s).
bool find_main_prog(std::int32_t s, FArray<double, 1>& merits) {
  double merit = 0.0;
  main_prog(s) = s <= prog_desc_links_a.row_count.size()
                     ? best_link(prog_desc_links_a, s,
                                 [s](std::int32_t col, double& mp, double& md) {
                                   mp = prog_mass(col);
                                   md = tree_clump_mass(s);
                                 },
                                 merit)
                     : 0;
  if (main_prog(s) != 0) merits(s) = merit;
  return main_prog(s) != 0;
}

// The local slot of the clump that progenitor p's main descendant code names, 0 for none.
std::int32_t desc_slot(std::int32_t p) {
  return main_desc(p) == 0 ? 0 : tree_slot(std::abs(main_desc(p)));
}

// Every copy of a clump keeps its candidate only when no other copy found a better one; then the
// winner (the larger progenitor slot among equal merits) goes to every copy.
void reconcile_main_prog() {
  main_prog_merit_own = main_prog_merit;
  build_peak_communicator();
  virtual_peak_dp(main_prog_merit, "max");
  boundary_peak_dp(main_prog_merit);
  for (std::int32_t s = 1; s < hfree; ++s)
    if (main_prog_merit_own(s) < main_prog_merit(s) && main_prog(s) != 0) {
      fill_matrix(prog_desc_links_a, s, main_prog(s), 0, "inv");
      main_prog(s) = 0;
    }
  virtual_peak_int(main_prog, "max");
  boundary_peak_int(main_prog);
}

void search_main_prog_loop(bool& changed) {
  main_prog_merit.fill(0.0);
  const std::int32_t n = hfree - 1;
  for (std::int32_t s = 1; s <= n; ++s) {
    if (!clump_to_iterate(s)) continue;
    const std::int32_t p = main_prog(s);
    const std::int32_t d = p >= 1 ? desc_slot(p) : 0;
    if (d != s && find_main_prog(s, main_prog_merit))
      fill_matrix(prog_desc_links_a, s, main_prog(s), 0, "inv");
  }
  reconcile_main_prog();
  const std::int32_t m = hfree - 1;
  for (std::int32_t s = 1; s <= m; ++s) {
    if (!clump_to_iterate(s)) continue;
    if (main_prog(s) < 1 || desc_slot(main_prog(s)) == s)
      clump_to_iterate(s) = 0;
    else
      changed = true;
  }
  for (std::int32_t s = m + 1; s < hfree; ++s) clump_to_iterate(s) = 1;
}

}  // namespace

double tree_clump_mass(std::int32_t s) { return use_exclusive_mass ? clump_mass_exclusive(s) : clump_mass_pb(s); }

double link_merit(std::int32_t n, double mp, double md) {
  const double q = md <= mp ? mp / md : md / mp;
  const double den = std::max(1e-100, std::abs(1.0 - q));
  return double(float(n)) / (den * den);
}

void search_main_desc_loop() {
  PROG_DESC_MAT& b = prog_desc_links_b;
  for (std::int32_t i = 1; i <= prog_count; ++i)
    if (prog_unfinished(i) && main_desc(i) >= 1 && main_prog(tree_slot(main_desc(i))) == i)
      prog_unfinished(i) = 0;
  for (std::int32_t i = 1; i <= prog_count; ++i) {
    if (!prog_unfinished(i)) continue;
    const std::int32_t c = std::abs(main_desc(i));
    for (std::int32_t e = b.row_first(i), k = 0; k < b.row_count(i); ++k, e = b.entry_next(e))
      b.entry_value(e) = std::abs(b.entry_value(e));
    for (;;) {
      prog_unfinished(i) = 0;
      if (!find_main_desc(i)) {
        main_desc(i) = c + merge_code_offset;
        prog_unfinished(i) = 1;
        break;
      }
      if (main_prog(tree_slot(main_desc(i))) == i) break;
      prog_unfinished(i) = 1;
      fill_matrix(b, i, main_desc(i), 0, "inv");
    }
  }
  for (std::int32_t i = 1; i <= prog_count; ++i)
    if (prog_owner(i) != myid) main_desc(i) = 0;
  MPI_Allreduce(MPI_IN_PLACE, main_desc.data(), prog_count, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  for (std::int32_t i = 1; i <= prog_count; ++i)
    if (main_desc(i) > merge_code_offset) main_desc(i) = merge_code_offset - main_desc(i);
}

void make_trees() {
  if (verbose) std::printf(" making trees.\n");
  main_desc.allocate1({prog_count}, "main_desc", 0);
  main_prog_merit.allocate1({npeaks_max}, "main_prog_merit", 0.0);
  main_prog_merit_own.allocate1({npeaks_max}, "main_prog_merit_own", 0.0);
  prog_unfinished.allocate1({prog_count}, "prog_unfinished", 0);

  build_peak_communicator();
  boundary_peak_dp(clump_mass_exclusive);
  if (!use_exclusive_mass) boundary_peak_dp(clump_mass_pb);

  for (std::int32_t i = 1; i <= prog_count; ++i)
    if (prog_owner(i) == myid && prog_desc_links_b.row_count(i) >= 1) find_main_desc(i);
  for (std::int32_t i = 1; i <= prog_count; ++i)
    prog_unfinished(i) = main_desc(i) >= 1 && prog_owner(i) == myid;
  MPI_Allreduce(MPI_IN_PLACE, main_desc.data(), prog_count, MPI_INT, MPI_MAX, MPI_COMM_WORLD);

  for (std::int32_t s = 1; s < hfree; ++s)
    if (prog_desc_links_a.row_count(s) >= 1 && find_main_prog(s, main_prog_merit))
      fill_matrix(prog_desc_links_a, s, main_prog(s), 0, "inv");
  reconcile_main_prog();
  for (std::int32_t s = 1; s <= clump_to_iterate.size(); ++s) clump_to_iterate(s) = main_prog(s) >= 1;
  merge_code_offset = global_peak_count;

  int passes = 0;
  bool changed = false;
  do {
    changed = false;
    search_main_desc_loop();
    search_main_prog_loop(changed);
    MPI_Allreduce(MPI_IN_PLACE, &changed, 1, MPI_C_BOOL, MPI_LOR, MPI_COMM_WORLD);
    if (++passes == mergertree_pass_limit) {
      changed = false;
      if (myid == 1) {
        std::printf(" Mergertree loop reached %d iterations. Dumping debug data and proceeding.\n", passes);
        std::fflush(stdout);
      }
      dump_mergertree_debug();
    }
  } while (changed);
  mergertree_passes = passes;
  search_main_desc_loop();

  match_past_merged_progenitors(merge_code_offset);

  main_prog_merit.deallocate();
  main_prog_merit_own.deallocate();
  prog_unfinished.deallocate();
}

}  // namespace orvane
