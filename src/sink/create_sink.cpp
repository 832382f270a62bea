#include "sink/create_sink.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clump_finder.hpp"
#include "clump/clump_properties.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/upload_fine.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "sink/accretion_rate.hpp"
#include "sink/accretion_zone.hpp"
#include "sink/compute_clump_properties_round2.hpp"
#include "sink/compute_rho_star.hpp"
#include "sink/flag_formation_sites.hpp"
#include "sink/grow_sink.hpp"
#include "sink/init_sink.hpp"
#include "sink/make_sink_from_clump.hpp"
#include "sink/sink_cloud.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"
#include "sink/trim_clumps.hpp"
#include "sink/update_cloud.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

namespace {

// The clumps of the gas density, optionally cut to their cores, measured twice; the chosen
// ones become sinks level by level, and the clump finder's tables are freed.
void form_sinks_from_clumps() {
  clump_finder(false, true);
  if (clump_core) trim_clumps();
  compute_clump_properties(CellDensity{uold.data()});
  if (star && mass_star_agn > 0.0) compute_rho_star();
  compute_clump_properties_round2();
  flag_formation_sites();
  for (int l = levelmin; l <= nlevelmax; ++l) make_sink_from_clump(l);
  free_clump_tables();
}

// Whether adding the ghosts' zero increments onto a cell would change it: +0.0 turns a -0.0
// into +0.0 (a NaN is counted too, since the addition may hand back another one).
bool changed_by_zero_sum(double u) { return (u == 0.0 && std::signbit(u)) || std::isnan(u); }

// Whether some own cell of a level held elsewhere as a ghost would change in that addition.
bool ghost_held_cell_changes(int ilevel) {
  if (level_stats(1, ilevel) == 0) return false;
  for (int q = 1; q <= ncpu; ++q) {
    const Communicator& held = emission(q, ilevel);
    for (std::int32_t k = 1; k <= held.ngrid; ++k)
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int v = 1; v <= nvar; ++v)
          if (changed_by_zero_sum(uold(cell_index(ind, held.igrid(k)), v))) return true;
  }
  return false;
}

// Whether the creation pass has to rewrite the gas. Without a seed to take it would copy uold
// into unew, add the ghosts' zero increments onto their owners, copy back, and upload and
// refresh every level, which the level steps have just done with this same gas (not so for
// static gas, which only this pass uploads and refreshes). What it could still change is a
// -0.0 in a cell held elsewhere as a ghost: one such cell on any process makes every process
// take the pass. unew is next read after set_unew, so it need not hold uold in between.
// Collective.
bool creation_rewrites_gas() {
  if (static_gas || creation_takes_gas()) return true;
  int changes = 0;
  for (int l = levelmin; l <= nlevelmax && changes == 0; ++l) changes = ghost_held_cell_changes(l) ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &changes, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return changes != 0;
}

}  // namespace

void create_sink() {
  if (verbose) print_root("Entering create_sink");
  for (int l = levelmin - 1; l >= 1; --l) merge_tree_fine(l);
  kill_entire_cloud(1);
  synchronize_sink_info();
  if (create_sinks) form_sinks_from_clumps();
  clean_merged_sinks();
  create_cloud_from_sink();
  // With only the new clouds in the tree they mostly go straight into their grids.
  if (!sort_down_in_one_pass(cloud_attachment_grid())) {
    sort_clouds_and_measure_zones(1);
  } else if (hydro) {
    for (int l = levelmin; l <= nlevelmax; ++l) collect_acczone_avg(l);
  }
  const bool rewrite_gas = hydro && creation_rewrites_gas();
  if (rewrite_gas)
    for (int l = nlevelmax; l >= levelmin; --l) set_unew_sink(l);
  for (int l = nlevelmax; l >= levelmin; --l) {
    if (hydro) grow_sink(l, true);
    merge_tree_fine(l);
  }
  if (rewrite_gas) {
    for (int l = nlevelmax; l >= levelmin; --l) set_uold_sink(l);
    for (int l = nlevelmax; l >= levelmin; --l) {
      upload_fine(l);
      make_virtual_fine_columns(uold, 1, nvar, l);
      if (has_boundaries) make_boundary_hydro(l);
    }
  }
  update_cloud(levelmin);
  if (hydro) compute_accretion_rate(true);
}

void sort_clouds_and_measure_zones(int from_level) {
  for (int l = from_level; l <= nlevelmax; ++l) {
    make_tree_fine(l);
    kill_tree_fine(l);
    virtual_tree_fine(l);
    if (hydro) collect_acczone_avg(l);
  }
}

void measure_zones_at_start() {
  sort_clouds_and_measure_zones(levelmin);
  for (int l = nlevelmax; l >= levelmin; --l) merge_tree_fine(l);
}

namespace {

// The sink count of every process, checked in one reduction (the largest count and the largest
// negated one): the table that process 1 sends has as many live slots as each receiver holds.
void require_same_sink_count() {
  int counts[2] = {nsink, -nsink}, extremes[2] = {0, 0};
  MPI_Allreduce(counts, extremes, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (extremes[0] == -extremes[1]) return;
  print_root("Sink number mismatch! " + std::to_string(-extremes[1]) + " " + std::to_string(extremes[0]));
  clean_stop_all();
}

// Every broadcast column of the table, slots 1..nsink, in one fixed order: visit(value) for each
// entry, so that packing and unpacking walk the same entries.
template <typename Visit>
void for_each_synchronized_entry(Visit visit) {
  for (auto* a : {&msink, &mbh, &dmfsink, &del_mass, &sink_tform})
    for (int s = 1; s <= nsink; ++s) visit((*a)(s));
  for (auto* a : {&sink_pos, &vsink, &sink_lmom})
    for (int d = 1; d <= 3; ++d)
      for (int s = 1; s <= nsink; ++s) visit((*a)(s, d));
  for (int s = 1; s <= nsink; ++s) visit(sink_id(s));
  for (int s = 1; s <= nsink; ++s) visit(sink_newborn(s));
}

}  // namespace

// The table of process 1 on every process, its live slots in one message: identities and
// switches travel as doubles, which hold them exactly.
void synchronize_sink_info() {
  require_same_sink_count();
  if (nsink <= 0) return;
  std::vector<double> table;
  table.reserve(16 * static_cast<std::size_t>(nsink));
  for_each_synchronized_entry([&table](auto& value) { table.push_back(static_cast<double>(value)); });
  MPI_Bcast(table.data(), static_cast<int>(table.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  std::size_t at = 0;
  for_each_synchronized_entry([&table, &at](auto& value) {
    value = static_cast<std::remove_reference_t<decltype(value)>>(table[at++]);
  });
}

void clean_merged_sinks() {
  if (nsink == 0) return;
  constexpr double merged_mark = -10.0;
  int merged = 0;
  for (int s = 1; s <= nsink; ++s)
    if (!(msink(s) > 0.0)) {
      msink(s) = merged_mark;
      ++merged;
    }
  if (merged > 0) print_root("Clean " + std::to_string(merged) + " merged sinks");
  // Every per-sink array moves with its sink: the switches, previous accelerations, overlap
  // masses and per-level velocities of a slot are read before the next step rewrites them.
  for (int s = 1; merged > 0 && s <= nsink;) {
    if (msink(s) != merged_mark) {
      ++s;
      continue;
    }
    print_root("Cleaning " + std::to_string(sink_id(s)));
    --merged;
    for (int k = s + 1; k <= nsink; ++k) move_sink_slot(k, k - 1);
    clear_sink_slot(nsink);
    --nsink;
  }
}

}  // namespace orvane
