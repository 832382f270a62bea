#include "clump/merge_clumps.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "clump/sparse_matrix.hpp"
#include "decomposition/quick_sort.hpp"

namespace orvane {

namespace {

// Fresh row maxima of every local row, the ghost rows' maxima combined at their owners, and the
// owners' values of the merge state copied to every ghost (the partners that the owners met
// become ghosts on the way).
void refresh_row_maxima() {
  for (std::int32_t i = 1; i < hfree; ++i) get_max(i, peak_saddle_mat);
  virtual_saddle_max();
  boundary_merge_state();
}

// Whether own peak i merges across its highest saddle in this pass.
bool merges(std::int32_t i, bool relevance_pass) {
  const double s = peak_saddle_mat.row_max(i);
  if (relevance_pass) return peak_density(i) / (s > 0.0 ? s : density_threshold) < relevance_threshold;
  return s > saddle_threshold;
}

// Sweeps over the own alive peaks, densest first, until no process changes a merge target: a
// merging peak takes the target of the denser peak across its highest saddle (the smaller
// target between equal densities).
void sweep_targets(const std::vector<std::int32_t>& density_order, bool relevance_pass) {
  std::int32_t niter = 0, nmove = 0;
  do {
    std::int32_t changes = 0;
    for (auto it = density_order.rbegin(); it != density_order.rend(); ++it) {
      const std::int32_t i = *it;
      if (peak_alive(i) <= 0 || !merges(i, relevance_pass)) continue;
      const std::int32_t partner = peak_saddle_mat.row_max_col(i);
      if (partner <= 0) continue;
      const std::int32_t j = get_local_peak_id(partner);
      std::int32_t target = merge_target(i);
      if (peak_density(j) > peak_density(i))
        target = merge_target(j);
      else if (peak_density(j) == peak_density(i))
        target = std::min(merge_target(j), merge_target(i));
      if (target != merge_target(i)) {
        merge_target(i) = target;
        ++changes;
      }
    }
    // The change counts travel with the new targets.
    nmove = boundary_peak_int_with_sum(merge_target, {changes})[0];
    ++niter;
    if (verbose) std::printf(" niter= %d nmove= %d\n", niter, nmove);
  } while (nmove > 0);
}

// Every alive row whose peak moves hands its saddles to its target, keeping the higher value
// towards each neighbour; a self-saddle of the target is cleared.
void merge_saddle_rows() {
  SPARSE_MAT& m = peak_saddle_mat;
  // Ghosts registered on the way have empty rows and are not alive.
  const std::int32_t rows = hfree;
  for (std::int32_t i = 1; i < rows; ++i) {
    if (peak_alive(i) <= 0 || merge_target(i) == global_peak_id(i)) continue;
    const std::int32_t q = get_local_peak_id(merge_target(i));
    // Both rows are sorted by column, so one walk along the target's row q, kept level with the
    // columns of row i, finds each entry (q, k): at_q is the first entry of row q whose column is
    // not below k (0: the row's end), before_q the entry ahead of it (0: at_q heads the row). Row
    // q changes only at column k (a new entry there, which becomes before_q, or the mirror entry
    // (k, q) when k = q), so both stay valid for the next, larger column.
    std::int32_t at_q = m.row_first(q), before_q = 0;
    for (std::int32_t e = m.row_first(i); e > 0; e = m.entry_next(e)) {
      const std::int32_t k = m.entry_col(e);
      const double v = m.entry_value(e);
      while (at_q > 0 && m.entry_col(at_q) < k) {
        before_q = at_q;
        at_q = m.entry_next(at_q);
      }
      const bool held = at_q > 0 && m.entry_col(at_q) == k;
      if (!(v > (held ? m.entry_value(at_q) : 0.0))) continue;
      if (held)
        m.entry_value(at_q) = v;
      else
        before_q = insert_entry(q, before_q, k, v, m);
      set_value(k, q, v, m);
    }
    set_value(q, q, 0.0, m);
  }
}

// Entries of dead rows and towards dead columns hold 0 from now on.
void clear_dead_saddles() {
  SPARSE_MAT& m = peak_saddle_mat;
  for (std::int32_t i = 1; i < hfree; ++i)
    for (std::int32_t e = m.row_first(i); e > 0; e = m.entry_next(e))
      if (peak_alive(i) == 0 || peak_alive(m.entry_col(e)) == 0) m.entry_value(e) = 0.0;
}

// `target` of every own peak that died at a level below `levels` becomes the target's own
// value, highest level first, so that chains end at the peak that outlived them. The lookups may
// register ghosts: the exchange builds as it needs.
void resolve_chains(FArray<std::int32_t, 1>& target, std::int32_t levels) {
  for (std::int32_t m = 0; m < levels; ++m) {
    for (std::int32_t i = 1; i <= npeaks; ++i)
      if (clump_level(i) == levels - 1 - m) target(i) = target(get_local_peak_id(target(i)));
    boundary_peak_int_with_sum(target, {});
  }
}

}  // namespace

void merge_clumps(const std::string& action) {
  const bool relevance_pass = action == "relevance";
  if (verbose)
    std::printf(relevance_pass ? " Now merging irrelevant clumps\n" : " Now merging clumps into halos\n");

  peak_alive.fill(0);
  for (std::int32_t i = 1; i <= npeaks; ++i) {
    merge_target(i) = global_peak_id(i);
    peak_alive(i) = relevance_pass || relevance(i) > relevance_threshold ? 1 : 0;
  }
  std::vector<double> keys(peak_density.data(), peak_density.data() + npeaks);
  std::vector<std::int32_t> density_order(static_cast<std::size_t>(npeaks));
  for (std::int32_t i = 1; i <= npeaks; ++i) density_order[static_cast<std::size_t>(i - 1)] = i;
  quick_sort_dp(keys.data(), density_order.data(), npeaks);

  // Level by level, until no peak on any process stops being alive.
  std::int32_t level = 0, moves = 0, survivors = 0;
  do {
    refresh_row_maxima();
    sweep_targets(density_order, relevance_pass);
    merge_saddle_rows();
    survivors = 0;
    moves = 0;
    for (std::int32_t i = 1; i <= npeaks; ++i) {
      if (peak_alive(i) <= 0) continue;
      if (merge_target(i) == global_peak_id(i)) {
        ++survivors;
      } else {
        peak_alive(i) = 0;
        clump_level(i) = level;
        ++moves;
      }
    }
    // The targets met in merge_saddle_rows may be new ghosts: the exchange builds as it needs.
    const std::vector<std::int32_t> totals = boundary_peak_int_with_sum(peak_alive, {moves, survivors});
    moves = totals[0];
    survivors = totals[1];
    clear_dead_saddles();
    if (verbose) std::printf(" level= %d nmove= %d survived= %d\n", level, moves, survivors);
    ++level;
  } while (moves > 0);

  // Every process left the loop at the same level, after a level in which no peak anywhere
  // stopped being alive: the level and the survivors of that level, both already known on every
  // process, are the merge depth and the alive peaks.
  merge_levels = level - 2;
  // A last level after the first changed nothing: no peak died, no row moved and no saddle was
  // cleared (those of peaks dead before were cleared at their level), so the row maxima of its
  // refresh stand. The first level's clearing may zero the saddles of peaks not alive from the
  // start: when the loop ends there, the maxima are found again.
  if (level == 1) refresh_row_maxima();
  if (myid == 1) {
    std::printf(" Found %d%s\n", survivors, relevance_pass ? " relevant peaks" : " halos");
    std::fflush(stdout);
  }

  // The levels at which peaks died: 0 .. level-2.
  const std::int32_t levels = level - 1;
  if (relevance_pass) {
    for (std::int32_t i = 1; i <= npeaks; ++i) {
      const double s = peak_saddle_mat.row_max(i);
      relevance(i) = peak_alive(i) <= 0 ? 0.0 : peak_density(i) / (s > 0.0 ? s : density_threshold);
    }
    resolve_chains(merge_target, levels);
    for (std::int32_t t = 1; t <= test_cell_count; ++t) {
      std::int32_t& label = flag2(test_cell_index(t));
      if (label <= 0) continue;
      label = merge_target(get_local_peak_id(label));
      get_local_peak_id(label);
    }
    return;
  }

  // The haloes: the root of each peak's merge hierarchy, its mass and cell count.
  for (std::int32_t i = 1; i <= npeaks; ++i) halo_id(i) = merge_target(i);
  boundary_peak_int(halo_id);
  resolve_chains(halo_id, levels);
  halo_mass.fill(0.0);
  halo_ncell.fill(0);
  for (std::int32_t i = 1; i <= npeaks; ++i) {
    const std::int32_t h = get_local_peak_id(halo_id(i));
    halo_mass(h) += clump_mass(i);
    halo_ncell(h) += clump_ncell(i);
  }
  build_peak_communicator();
  virtual_peak_dp(halo_mass, "sum");
  boundary_peak_dp(halo_mass);
  virtual_peak_int(halo_ncell, "sum");
  boundary_peak_int(halo_ncell);
  for (std::int32_t i = 1; i <= npeaks; ++i) halo_mass(i) = halo_mass(get_local_peak_id(halo_id(i)));
}

}  // namespace orvane
