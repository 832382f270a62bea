// The per-cell fluid arrays of the run and their restart: on a restart the conservative state of
// every grid this process holds is read back from its fluid file, hydro_NNNNN.outCCCCC of the
// restart snapshot, in the layout backup_hydro writes.
#include "hydro/init_hydro.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/mesh_steps.hpp"
#include "amr/snapshot_dir.hpp"
#include "amr/snapshot_lists.hpp"
#include "decomposition/load_balance.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_grid_steps.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

namespace {

// The fluid file of this process in snapshot `nrestart`.
std::string restart_file_name() {
  return snapshot_dir(nrestart) + "hydro_" + title(nrestart) + ".out" + title(myid);
}

void restart_hydro() {
  const std::string file = restart_file_name();
  io_group_wait(1108);

  RecordReader in(file);
  const std::int32_t ncpu_file = in.read<std::int32_t>();
  std::int32_t nvar_file = in.read<std::int32_t>();
  const std::int32_t ndim_file = in.read<std::int32_t>();
  const std::int32_t nlevel_file = in.read<std::int32_t>();
  const std::int32_t nboundary_file = in.read<std::int32_t>();
  in.read_finite();         // gamma of the writing run: the run's own gamma converts
  if (strict_equilibrium > 0) nvar_file -= 2;

  if (myid == 1) {
    const std::string rule(50, '_');
    std::printf(" Restart - Non-thermal pressure / Passive scalar mapping\n");
    std::printf(" %s\n", rule.c_str());
    // This build keeps no passive variable, so a file variable past the fifth has nowhere to go.
    for (int ivar = nvar + 1; ivar <= nvar_file; ++ivar)
      std::printf(" Restart var %d not read\n", ivar);
    std::printf(" %s\n", rule.c_str());
  }
  if (nvar_file != nvar)
    file_not_compatible("hydro.tmp", " " + std::to_string(nvar_file), " " + std::to_string(nvar),
                        "fluid file " + file);
  if (nlevel_file < 0 || nlevel_file > nlevelmax) {
    std::printf(" Error: fluid file %s holds %d levels, more than the %d levels of this run\n",
                file.c_str(), nlevel_file, nlevelmax);
    std::fflush(stdout);
    clean_stop();
  }
  // Another count would put the lists of the file into the wrong grids, or leave levels unread.
  check_header_counts(in, {{1, "process count", ncpu_file, ncpu},
                           {3, "dimensions", ndim_file, ndim},
                           {4, "levels", nlevel_file, nlevelmax_restart},
                           {5, "boundary regions", nboundary_file, nboundary}});

  read_grid_lists(in, nlevel_file, "hydro.tmp", "fluid file " + file,
                  [&](const std::vector<std::int32_t>& cells) {
    read_column(in, cells, [](std::int32_t c, double v) { uold(c, 1) = v; });
    for (int d = 1; d <= 3; ++d)
      read_column(in, cells, [d](std::int32_t c, double v) {
        uold(c, 1 + d) = read_conservative ? v : std::max(uold(c, 1), smallr) * v;
      });
    read_column(in, cells, [](std::int32_t c, double v) {
      if (read_conservative) {
        uold(c, 5) = v;
      } else if (uold(c, 1) > 0.0) {
        const double d = std::max(uold(c, 1), smallr);
        const double mx = uold(c, 2), my = uold(c, 3), mz = uold(c, 4);
        uold(c, 5) = 0.5 * (mx * mx + my * my + mz * mz) / d + v / (gamma - 1.0);
      } else {
        uold(c, 5) = 0.0;
      }
    });
    if (strict_equilibrium > 0) {
      read_column(in, cells, [](std::int32_t c, double v) { equilibrium_density(c) = v; });
      read_column(in, cells, [](std::int32_t c, double v) { equilibrium_pressure(c) = v; });
    }
  });

  io_group_pass(1108);
  if (debug) std::printf(" hydro.tmp read for processor %d\n", myid);
  MPI_Barrier(MPI_COMM_WORLD);
  if (verbose) std::printf(" HYDRO backup files read completed\n");
}

// Releases the fluid arrays of an earlier set-up of this process and forgets their registration.
void release_fluid_arrays() {
  for (FArray<double, 2>* a : {&uold, &unew, &tracer_flux}) {
    drop_carried_array(a);
    a->deallocate();
  }
  for (FArray<double, 1>* a : {&fb_momentum_old, &fb_momentum_new, &div_vel, &eint_adv,
                               &equilibrium_density, &equilibrium_pressure}) {
    drop_carried_array(a);
    a->deallocate();
  }
}

}  // namespace

void init_hydro() {
  if (verbose) std::printf(" Entering init_hydro\n");
  release_fluid_arrays();
  const std::int32_t ncell = ncoarse + twotondim * ngridmax;
  const TableSizedBy sized("ngridmax", ngridmax);
  uold.allocate1({ncell, nvar}, "uold");
  unew.allocate1({ncell, nvar}, "unew");
  carry_cell_array("uold", uold);
  register_new_grid_step(MeshStepSlot::hydro, hydro_new_grids);
  register_killed_grid_step(MeshStepSlot::hydro, hydro_killed_grids);
  register_flag_step(MeshStepSlot::hydro, hydro_flag);
  if (MC_tracer) tracer_flux.allocate1({ncell, twondim}, "tracer_flux");
  if (momentum_feedback > 0) {
    fb_momentum_old.allocate1({ncell}, "fb_momentum_old");
    fb_momentum_new.allocate1({ncell}, "fb_momentum_new");
    carry_cell_array("fb_momentum_old", fb_momentum_old);
  }
  if (pressure_fix) {
    div_vel.allocate1({ncell}, "div_vel");
    eint_adv.allocate1({ncell}, "eint_adv");
  }
  if (strict_equilibrium > 0) {
    equilibrium_density.allocate1({ncell}, "equilibrium_density");
    equilibrium_pressure.allocate1({ncell}, "equilibrium_pressure");
    carry_cell_array("equilibrium_pressure", equilibrium_pressure);
    carry_cell_array("equilibrium_density", equilibrium_density);
  }
  // The boundary cells of the grids a load balance builds take their state from the box once the
  // box cells hold theirs.
  if (has_boundaries) add_fill_step("make_boundary_hydro", make_boundary_hydro);
  if (nrestart > 0) restart_hydro();
}

}  // namespace orvane
