#include "pm/init_part.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/mesh_steps.hpp"
#include "amr/snapshot_dir.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/load_balance.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/gas_particles.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

namespace {

// The store with every array the switches call for, at the values of a free slot.
void allocate_store() {
  const std::int64_t n = npartmax;
  const TableSizedBy sized("npartmax", npartmax);
  xp.allocate1({n, 3}, "xp", 0.0);
  vp.allocate1({n, 3}, "vp", 0.0);
  mp.allocate1({n}, "mp", 0.0);
  idp.allocate1({n}, "idp", 0);
  levelp.allocate1({n}, "levelp", 0);
  typep.allocate1({n}, "typep", part_t{FAM_UNDEF, 0});
  nextp.allocate1({n}, "nextp", 0);
  prevp.allocate1({n}, "prevp", 0);
  dumpedp.allocate1({n}, "dumpedp", 0);
  if (star || sink) {
    tp.allocate1({n}, "tp", 0.0);
    if (metal) zp.allocate1({n}, "zp", 0.0);
  }
  if (MC_tracer) {
    partp.allocate1({n}, "partp", 0);
    move_flag.allocate1({n}, "move_flag", 0);
    itmpp.allocate1({n}, "itmpp", 0);
  }
  particle_move_target.allocate1({n}, "particle_move_target", 0);
}

// New grids and grids being destroyed get empty particle lists.
void empty_lists(const BatchVector<std::int32_t>& ind_grid, int nn) {
  for (int i = 1; i <= nn; ++i) {
    grid_part_head(ind_grid(i)) = 0;
    grid_part_tail(ind_grid(i)) = 0;
    grid_part_count(ind_grid(i)) = 0;
  }
}
void empty_new_lists(const BatchVector<std::int32_t>& ind_grid_son, const BatchVector<std::int32_t>&,
                     int, int nn) {
  empty_lists(ind_grid_son, nn);
}

// The tracer term of a leaf cell's load-balance cost, on the levels from
// tracer_first_balance_levelmin on.
std::int64_t tracer_cell_work(int level) {
  return tracer && level >= tracer_first_balance_levelmin ? tracer_first_balance_part_per_cell : 0;
}

// Empty particle lists for every grid slot; they follow the grid slots through a compaction
// and are emptied when a grid is made or destroyed.
void allocate_grid_lists() {
  const std::int64_t n = ngridmax;
  const TableSizedBy sized("ngridmax", ngridmax);
  grid_part_head.allocate1({n}, "grid_part_head", 0);
  grid_part_tail.allocate1({n}, "grid_part_tail", 0);
  grid_part_count.allocate1({n}, "grid_part_count", 0);
  grid_pending_moves.allocate1({n}, "grid_pending_moves", 0);
  carry_grid_array("grid_part_head", grid_part_head);
  carry_grid_array("grid_part_tail", grid_part_tail);
  carry_grid_array("grid_part_count", grid_part_count);
  register_new_grid_step(MeshStepSlot::particles, empty_new_lists);
  register_killed_grid_step(MeshStepSlot::particles, empty_lists);
  ParticleBalanceSteps steps;
  steps.gather = particles_to_base_grids;
  steps.scatter = particles_to_new_owners;
  steps.grid_load = &grid_part_count;
  steps.cell_work = tracer_cell_work;
  register_particle_balance_steps(steps);
}

// A star tracer's partp holds its star's identity on file: the slot of the star (family 2)
// with that identity replaces it, through a table by identity when the identities span little,
// else by a search over the slots.
void convert_global_index_to_local_index(std::int32_t n) {
  std::int32_t idmin = 0, idmax = -1;
  for (std::int32_t i = 1; i <= n; ++i)
    if (typep(i).family == FAM_STAR) {
      if (idmax < idmin) idmin = idmax = idp(i);
      idmin = std::min(idmin, idp(i));
      idmax = std::max(idmax, idp(i));
    }
  const bool by_table = idmax >= idmin && static_cast<std::int64_t>(idmax) - idmin <= 49999999;
  std::vector<std::int32_t> slot_of;
  if (by_table) {
    slot_of.assign(static_cast<std::size_t>(idmax - idmin) + 1, 0);
    for (std::int32_t i = 1; i <= n; ++i)
      if (typep(i).family == FAM_STAR) slot_of[idp(i) - idmin] = i;
  }
  for (std::int32_t i = 1; i <= n; ++i) {
    if (typep(i).family != FAM_TRACER_STAR) continue;
    const std::int32_t id = partp(i);
    std::int32_t s = 0;
    if (by_table) {
      if (id >= idmin && id <= idmax) s = slot_of[id - idmin];
    } else {
      for (std::int32_t j = 1; j <= n && s == 0; ++j)
        if (typep(j).family == FAM_STAR && idp(j) == id) s = j;
    }
    if (s == 0) {
      std::printf(" An error occured while loading star tracers. Aborting.\n");
      clean_stop();
    }
    partp(i) = s;
  }
}

// At a cosmological restart: the level whose cell mass matches the lightest dark-matter particle
// over all processes within 20 %; the search ends at nlevelmax, and without a match the run
// keeps the value it had, with a warning.
void find_nlevelmax_part(std::int32_t n) {
  double min_mdm_cpu = 1.0, min_mdm_all = 1.0;
  for (std::int32_t i = 1; i <= n; ++i)
    if (typep(i).family == FAM_DM && mp(i) < min_mdm_cpu) min_mdm_cpu = mp(i);
  MPI_Allreduce(&min_mdm_cpu, &min_mdm_all, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  for (int ilevel = 1; ilevel <= nlevelmax; ++ilevel) {
    const double mm1 = std::pow(0.5, 3 * ilevel) * (1.0 - omega_b / omega_m);
    if (mm1 > 0.8 * min_mdm_all && mm1 < 1.2 * min_mdm_all) {
      nlevelmax_part = ilevel;
      if (myid == 1) std::printf(" nlevelmax_part=%d\n", nlevelmax_part);
      return;
    }
  }
  if (myid == 1)
    std::printf(" Warning: no level up to nlevelmax=%d has a cell mass within 20%% of the lightest "
                "dark-matter particle (%s); nlevelmax_part stays %d\n",
                nlevelmax, fmt_es(min_mdm_all, 12, 5).c_str(), nlevelmax_part);
}

// One per-particle record into slots 1..n of a one-component field.
template <typename T, typename Store>
void read_field(RecordReader& in, std::int32_t n, Store store) {
  std::vector<T> values(static_cast<std::size_t>(n));
  in.read_array(values.data(), values.size());
  for (std::int32_t i = 1; i <= n; ++i) store(i, values[i - 1]);
}

}  // namespace

void allocate_particle_store() {
  allocate_store();
  allocate_grid_lists();
  gas_particle_flow_step = gas_particle_flow;
}

std::string restart_part_file() {
  return snapshot_dir(nrestart) + "part_" + title(nrestart) + ".out" + title(myid);
}

void read_part_file(const std::string& file) {
  constexpr int group_size = IOGROUPSIZE > 0 ? IOGROUPSIZE : 1;
  if (IOGROUPSIZE > 0 && (myid - 1) % group_size != 0) {
    std::int32_t token = 0;
    MPI_Recv(&token, 1, MPI_INT, myid - 2, 1109, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  RecordReader in(file);
  const std::int32_t ncpu2 = in.read<std::int32_t>();
  const std::int32_t ndim2 = in.read<std::int32_t>();
  const std::int32_t npart2 = in.read<std::int32_t>();
  // Record 4: this process's random state, then the tracers' with MC_tracer; its length tells
  // the switches of the writing run apart, and a mismatch stops the read.
  std::int32_t seeds[8];
  in.read_array(seeds, MC_tracer ? 8 : 4);
  for (int k = 0; k < 4; ++k) {
    localseed[k] = seeds[k];
    if (MC_tracer) tracer_seed[k] = seeds[4 + k];
  }
  nstar_tot = in.read<std::int32_t>();
  mstar_tot = in.read<double>();
  mstar_lost = in.read<double>();
  nsink = in.read<std::int32_t>();
  if (ncpu2 != ncpu || ndim2 != 3 || npart2 > npartmax || npart2 < 0) {
    std::printf(" File part.tmp not compatible\n");
    std::printf(" Found   =%s%s%s\n", fmt_i(ncpu2, 12).c_str(), fmt_i(ndim2, 12).c_str(),
                fmt_i(npart2, 12).c_str());
    std::printf(" Expected=%s%s%s\n", fmt_i(ncpu, 12).c_str(), fmt_i(3, 12).c_str(),
                fmt_i(npartmax, 12).c_str());
    std::printf(" (particle file %s)\n", file.c_str());
    std::fflush(stdout);
    clean_stop();
  }
  const std::int32_t n = npart2;
  for (int d = 1; d <= 3; ++d) read_field<double>(in, n, [d](std::int32_t i, double v) { xp(i, d) = v; });
  for (int d = 1; d <= 3; ++d) read_field<double>(in, n, [d](std::int32_t i, double v) { vp(i, d) = v; });
  read_field<double>(in, n, [](std::int32_t i, double v) { mp(i) = v; });
  read_field<std::int32_t>(in, n, [](std::int32_t i, std::int32_t v) { idp(i) = v; });
  read_field<std::int32_t>(in, n, [](std::int32_t i, std::int32_t v) { levelp(i) = v; });
  // The level indexes the per-level time steps and sink drifts: one of the mesh file's levels.
  in.check_range(levelp.data(), n, 1, nlevelmax_restart, "particle level");
  read_field<std::int8_t>(in, n, [](std::int32_t i, std::int8_t v) { typep(i).family = v; });
  read_field<std::int8_t>(in, n, [](std::int32_t i, std::int8_t v) { typep(i).tag = v; });
  if (star || sink) {
    read_field<double>(in, n, [](std::int32_t i, double v) { tp(i) = v; });
    if (metal) read_field<double>(in, n, [](std::int32_t i, double v) { zp(i) = v; });
  }
  if (MC_tracer) {
    read_field<std::int32_t>(in, n, [](std::int32_t i, std::int32_t v) { partp(i) = v; });
    convert_global_index_to_local_index(n);
  }
  // A file written under other switches may hold more records than these switches read.
  if (!in.at_end()) {
    std::printf(" Error reading file %s: records follow record %d, which this run's switches "
                "(star, sink, metal, MC_tracer) make the last\n",
                file.c_str(), in.records_read());
    std::fflush(stdout);
    clean_stop();
  }
  if (IOGROUPSIZE > 0 && myid % group_size != 0 && myid < ncpu) {
    std::int32_t token = 1;
    MPI_Send(&token, 1, MPI_INT, myid, 1109, MPI_COMM_WORLD);
  }
  if (cosmo) find_nlevelmax_part(n);
  if (debug) std::printf(" part.tmp read for processor %d\n", myid);
  npart = n;
}

}  // namespace orvane
