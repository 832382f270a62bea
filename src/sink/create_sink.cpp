#include "sink/create_sink.hpp"

#include <mpi.h>

#include <cstdio>
#include <string>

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
#include "pm/sf_parameters.hpp"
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

}  // namespace

void create_sink() {
  if (verbose) print_root("Entering create_sink");
  for (int l = levelmin - 1; l >= 1; --l) merge_tree_fine(l);
  kill_entire_cloud(1);
  synchronize_sink_info();
  if (create_sinks) form_sinks_from_clumps();
  clean_merged_sinks();
  create_cloud_from_sink();
  sort_clouds_and_measure_zones(1);
  if (hydro)
    for (int l = nlevelmax; l >= levelmin; --l) set_unew_sink(l);
  for (int l = nlevelmax; l >= levelmin; --l) {
    if (hydro) grow_sink(l, true);
    merge_tree_fine(l);
  }
  if (hydro) {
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

void synchronize_sink_info() {
  const int n = nsinkmax;
  MPI_Bcast(msink.data(), n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(mbh.data(), n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(dmfsink.data(), n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(sink_pos.data(), 3 * n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(vsink.data(), 3 * n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(sink_lmom.data(), 3 * n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(del_mass.data(), n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(sink_id.data(), n, MPI_INT32_T, 0, MPI_COMM_WORLD);
  MPI_Bcast(sink_tform.data(), n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(sink_newborn.data(), n, MPI_INT8_T, 0, MPI_COMM_WORLD);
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
