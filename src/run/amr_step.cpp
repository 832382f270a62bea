#include "run/amr_step.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/flag_utils.hpp"
#include "amr/refine_utils.hpp"
#include "clump/clump_finder.hpp"
#include "cooling/cooling_fine.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/load_balance.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/synchro_hydro_fine.hpp"
#include "hydro/upload_fine.hpp"
#include "lightcone/output_cone.hpp"
#include "pm/move_fine.hpp"
#include "pm/newdt_fine.hpp"
#include "pm/particle_store_order.hpp"
#include "pm/particle_tree.hpp"
#include "pm/rho_fine.hpp"
#include "pm/synchro_fine.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/phi_fine_cg.hpp"
#include "poisson/phi_guess.hpp"
#include "poisson/poisson_parameters.hpp"
#include "run/non_finite_stop.hpp"
#include "run/output_frame.hpp"
#include "run/snapshot.hpp"
#include "run/timer.hpp"
#include "run/update_time.hpp"
#include "sink/accretion_zone.hpp"
#include "sink/create_sink.hpp"
#include "sink/grow_sink.hpp"
#include "sink/update_cloud.hpp"
#include "sink/update_sink.hpp"
#include "starformation/kinetic_feedback.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "starformation/sn_stellar.hpp"
#include "starformation/star_formation.hpp"
#include "starformation/stellar_objects.hpp"
#include "starformation/thermal_feedback.hpp"
#include "support/fortran_format.hpp"
#include "tracer/tracer_parameters.hpp"
#include "tracer/tracer_utils.hpp"

namespace orvane {

bool flagging_allowed() {
  return !static_run || (nstep_coarse == nstep_coarse_prev && restart_remap);
}

bool mesh_may_change() { return levelmin < nlevelmax && flagging_allowed(); }

// At levelmin: a snapshot when the schedule, the step count or a request of any process asks
// for one. A request of the wall-clock budget then makes the current epoch the end of the
// schedule, so that the run ends in this coarse step, also when foutput <= 0 writes no snapshot
// (a run without snapshots must stop in time too).
static void snapshot_test(bool balanced) {
  MPI_Barrier(MPI_COMM_WORLD);
  int mine = output_request ? 1 : 0, requested = 0;
  MPI_Allreduce(&mine, &requested, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
  if (foutput > 0) {
    const double e = exact_output_time ? -1e-10 : 0.0;
    const bool due = requested || t >= tout_next || aexp >= aout_next ||
                     nstep_coarse % foutput == 0 || aexp >= aout(output_index) + e ||
                     t >= tout(output_index) + e;
    if (due) {
      timer("io", "start");
      stop_if_gas_not_finite();
      if (!balanced) defrag();
      if (clumpfind) clump_finder(true, false);
      dump_all();
    }
  }
  if (requested) {
    output_request = false;
    walltime_output = true;
    tout(noutput) = t;
    aout(noutput) = aexp;
  }
}

// The fluid update of the level after its finer levels: fluxes, the increments of ghost cells
// brought to their owners, the pressure-work source, the copy back and the restriction into
// the coarser level.
static void hydro_update(int ilevel, double dt_step) {
  timer("hydro - godunov", "start");
  godunov_fine(ilevel);
  timer("hydro - rev ghostzones", "start");
  make_virtual_reverse_columns(unew, 1, nvar, ilevel);
  if (MC_tracer) {
    // The fluid step wrote the tracer fluxes of the level's own cells: its ghost cells take
    // their owners' values, read by the tracer moves of the coarser level beside them.
    timer("tracer", "start");
    for (int face = 1; face <= twondim; ++face) make_virtual_fine_column(tracer_flux, face, ilevel);
  }
  if (momentum_feedback > 0) make_virtual_reverse_dp(fb_momentum_new, ilevel);
  if (pressure_fix) {
    make_virtual_reverse_dp(eint_adv, ilevel);
    make_virtual_reverse_dp(div_vel, ilevel);
  }
  if (poisson) {
    timer("poisson - hydro", "start");
    add_gravity_source_terms(ilevel);
  }
  if (pressure_fix) add_pdv_source_terms(ilevel);
  timer("hydro - set uold", "start");
  set_uold(ilevel);
  if (poisson) {
    timer("poisson - hydro", "start");
    synchro_hydro_fine(ilevel, 0.5 * dt_step);
  }
  timer("hydro upload fine", "start");
  upload_fine(ilevel);
}

// The gravity of the level: half a kick of the gas taken back with the old acceleration, the
// solve (multigrid, or conjugate gradient on the finer levels from cg_levelmin), the new
// acceleration, the closing half kick of the particles and the half kick of the gas with it,
// the gas ghosts brought up to date.
static void gravity_step(int ilevel, int icount) {
  const double dt = level_dt(ilevel);
  if (hydro) {
    timer("poisson - hydro", "start");
    synchro_hydro_fine(ilevel, -0.5 * dt);
  }
  if (ilevel > levelmin && ilevel >= cg_levelmin) {
    timer("poisson - phi cg", "start");
    phi_fine_cg(ilevel, icount);
  } else {
    timer("poisson - phi multigrid", "start");
    multigrid_fine(std::max(ilevel, levelmin), icount);
  }
  if (nstep_fine == 0) {
    timer("poisson - save phi", "start");
    save_phi_old(ilevel);
  }
  timer("poisson - force", "start");
  force_fine(ilevel, icount);
  if (pic) {
    timer("particles - synchro", "start");
    if (static_dm || static_stars) {
      synchro_fine_static(ilevel);
    } else {
      synchro_fine(ilevel);
    }
  }
  if (hydro) {
    timer("poisson - hydro", "start");
    synchro_hydro_fine(ilevel, 0.5 * dt);
    timer("poisson - boundaries", "start");
    make_virtual_fine_columns(uold, 1, nvar, ilevel);
    if (has_boundaries) make_boundary_hydro(ilevel);
    if (sink) {
      timer("sinks", "start");
      collect_acczone_avg(ilevel);
    }
  }
}

void amr_step(int ilevel, int icount) {
  static bool first_call = true;
  if (level_stats(1, ilevel) == 0) return;
  if (verbose)
    std::printf(" Entering amr_step(%s) for level%s\n", fmt_i(icount, 1).c_str(),
                fmt_i(ilevel, 2).c_str());

  // Refinement of this level and every finer one.
  timer("refine", "start");
  if (mesh_may_change() && (ilevel == levelmin || icount == 2))
    for (int l = ilevel; l <= nlevelmax; ++l) {
      if (l > levelmin) {
        build_comm(l);
        make_virtual_fine_int(cpu_map, l);
        if (hydro) refresh_hydro_ghosts(l);
        if (poisson) refresh_gravity_ghosts(l, true);
      }
      refine_fine(l);
    }

  // Load balance every nremap coarse steps (in the first step of a restart only on request).
  timer("load balance", "start");
  bool balanced = false;
  if (levelmin < nlevelmax && ilevel == levelmin && nremap > 0) {
    if (nrestart > 0 && first_call) {
      if (nrestart == nrestart_quad) restart_remap = true;
      if (restart_remap) {
        load_balance();
        defrag();
        balanced = true;
      }
      first_call = false;
    } else if (nstep_coarse % nremap == 0) {
      load_balance();
      defrag();
      balanced = true;
    }
  }

  timer("sinks", "start");
  if (sink) update_cloud(ilevel);
  timer("particles - make tree", "start");
  if (pic) make_tree_fine(ilevel);
  // Once per coarse step, while every particle sits in a levelmin list: the store in list order,
  // so that the particle kernels of all levels read it as a stream.
  if (pic && ilevel == levelmin) sort_particle_store(levelmin);
  if (ilevel == levelmin) {
    snapshot_test(balanced);
    // The shell of the light cone crossed since the previous coarse step.
    if (lightcone) output_cone();
  }

  // A movie frame on every level and sub-step at which one is due.
  if (movie_frame_due()) {
    timer("movie", "start");
    output_frame();
  }

  // Supernovae of debris particles, once per coarse step; stellar objects from the sinks and
  // their supernovae on every level step; tracers act on the level here with their subsystem,
  // whose switches are refused at start-up until it is built.
  timer("feedback", "start");
  if (ilevel == levelmin && hydro && star && eta_sn > 0.0 && f_w > 0.0) kinetic_feedback();
  if (stellar) make_stellar_from_sinks();
  if (sn_feedback_sink) make_sn_stellar(ilevel);

  // The source of the level's gravity, the potential before it as the older time level of the
  // interpolation into finer levels.
  if (poisson) {
    timer("poisson - save phi", "start");
    save_phi_old(ilevel);
    timer("poisson - rho", "start");
    rho_fine(ilevel, icount);
  }
  // The particles of the level's refined cells go down to the finer grids, and those that sit in
  // ghost grids to their owners.
  if (pic) {
    timer("particles - kill tree", "start");
    kill_tree_fine(ilevel);
    virtual_tree_fine(ilevel);
  }

  if (poisson) gravity_step(ilevel, icount);

  timer("courant", "start");
  newdt_fine(ilevel);
  if (ilevel > levelmin)
    level_dt(ilevel) = std::min(level_dt(ilevel), level_dt(ilevel - 1) / nsubcycle(ilevel - 1));
  // The last half kick of the gas takes this step, whatever the finer levels make of it.
  const double dt_step = level_dt(ilevel);
  timer("hydro - set unew", "start");
  if (hydro) set_unew(ilevel);

  if (ilevel < nlevelmax && level_stats(1, ilevel + 1) > 0) {
    amr_step(ilevel + 1, 1);
    if (nsubcycle(ilevel) == 2) amr_step(ilevel + 1, 2);
  } else {
    if (ilevel < nlevelmax)
      level_dt_prev(ilevel + 1) = level_dt(ilevel + 1) = level_dt(ilevel) / nsubcycle(ilevel);
    update_time(ilevel);
    // The sinks move where the time advances: on the finest level that holds grids.
    if (sink) update_sink(ilevel);
  }

  timer("feedback", "start");
  if (hydro && star && eta_sn > 0.0) thermal_feedback(ilevel);
  if (sink && hydro) {
    timer("sinks", "start");
    grow_sink(ilevel, false);
  }
  if (hydro && !static_gas) hydro_update(ilevel, dt_step);
  timer("cooling", "start");
  if (hydro && (neq_chem || cooling || t2_star > 0.0 || barotropic_eos)) cooling_fine(ilevel);
  if (pic) {
    timer("particles - move", "start");
    if (static_dm || static_stars) {
      move_fine_static(ilevel);
    } else {
      move_fine(ilevel);
    }
  }
  timer("feedback", "start");
  if (hydro && star && !static_gas) star_formation(ilevel);
  if (hydro && !static_gas) {
    timer("hydro - ghostzones", "start");
    refresh_hydro_ghosts(ilevel);
  }
  timer("flag", "start");
  if (flagging_allowed()) flag_fine(ilevel, icount);
  timer("particles - merge tree", "start");
  if (pic) merge_tree_fine(ilevel);
  if (sink) {
    timer("sinks", "start");
    carry_sink_velocities(ilevel, icount);
    if (ilevel == levelmin) create_sink();
  }

  // The coarser level continues with the time its sub-steps covered.
  if (ilevel > levelmin) {
    if (nsubcycle(ilevel - 1) == 1) level_dt(ilevel - 1) = level_dt(ilevel);
    if (icount == 2) level_dt(ilevel - 1) = level_dt_prev(ilevel) + level_dt(ilevel);
  }
  if (MC_tracer) {
    timer("tracer", "start");
    reset_tracer_move_flag(ilevel);
  }
}

}  // namespace orvane
