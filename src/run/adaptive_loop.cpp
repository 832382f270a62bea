#include "run/adaptive_loop.hpp"

#include <mpi.h>

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/mesh_steps.hpp"
#include "amr/refine_utils.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/init_hydro.hpp"
#include "hydro/upload_fine.hpp"
#include "lightcone/output_cone.hpp"
#include "mergertree/merger_tree.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "run/amr_step.hpp"
#include "run/init_part.hpp"
#include "run/init_refine.hpp"
#include "run/init_time.hpp"
#include "run/memory_report.hpp"
#include "run/snapshot.hpp"
#include "run/timer.hpp"
#include "run/update_time.hpp"
#include "run/userflag.hpp"
#include "sink/create_sink.hpp"
#include "starformation/sf_parameters.hpp"
#include "support/fortran_format.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {

// Cell updates of one coarse step: eight cells per base-level grid, and seven more for every
// finer grid at each of its sub-steps.
static std::int64_t points_of_step() {
  std::int64_t points = 8 * static_cast<std::int64_t>(level_stats(1, levelmin));
  std::int64_t substeps = 1;
  for (int l = levelmin + 1; l <= nlevelmax; ++l) {
    substeps *= nsubcycle(l - 1);
    points += 7 * static_cast<std::int64_t>(level_stats(1, l)) * substeps;
  }
  return points;
}

// The control output of a coarse step: its cost per cell update and the memory in use.
static void report(double step_start, double step_end, double origin) {
  static int reports = -1;
  static double cost_sum = 0.0;
  float mem = 0.0f, mem_max = 0.0f;
  getmem(mem);
  MPI_Allreduce(&mem, &mem_max, 1, MPI_FLOAT, MPI_MAX, MPI_COMM_WORLD);
  if (myid != 1) return;
  const std::int64_t points = points_of_step();
  const double cost = points > 0 ? (step_end - step_start) / static_cast<double>(points) * 1e6 * ncpu : 0.0;
  if (reports == 0) cost_sum = 0.0;
  ++reports;
  cost_sum += cost;
  const double average = cost_sum / (reports < 2 ? 1 : reports);
  std::printf(" Time elapsed since last coarse step:%s s%s mus/pt%s mus/pt (av)\n",
              fmt_f(step_end - step_start, 8, 2).c_str(), fmt_f(cost, 12, 2).c_str(),
              fmt_f(average, 12, 2).c_str());
  writemem(mem_max);
  std::printf(" Total running time: %.2f s\n", static_cast<float>(MPI_Wtime() - origin));
}

// Exchanges that bring the ghost copies of level l up to date before it is refined.
static void refresh_level(int l) {
  build_comm(l);
  make_virtual_fine_int(cpu_map, l);
  if (hydro) refresh_hydro_ghosts(l);
  if (poisson) refresh_gravity_ghosts(l, false);
}

void adaptive_loop() {
  std::fflush(stdout);
  const double origin = MPI_Wtime();
  register_flag_step(MeshStepSlot::run_criteria, userflag_fine);
  init_amr();
  init_time();
  check_cone_setup();
  if (hydro) init_hydro();
  if (poisson) init_poisson();
  if (nrestart == 0) init_refine();
  if (pic) {
    init_part();
    if (nrestart > 0 && convert_birth_times && (star || sink))
      for (std::int32_t i = 1; i <= npart; ++i) getpropertime(tp(i), tp(i));
    init_tree();
  }
  if (nrestart == 0) init_refine_2();
  // The first accretion of the run needs the gas of the zones, also without gravity (which
  // measures them in every level step).
  if (pic && sink && hydro) measure_zones_at_start();
  // A restart whose next snapshot reads the merger-tree files of its snapshot checks them now,
  // before anything of that snapshot is written.
  if (nrestart > 0 && make_mergertree && output_number >= 2) check_progenitor_files(output_number - 1);
  stop_on_incomplete_snapshot();
  if (cooling && !neq_chem && !cooling_ism) set_table(aexp);
  if (myid == 1) {
    std::printf(" Time elapsed since startup: %.6f\n", MPI_Wtime() - origin);
    std::printf(" Initial mesh structure\n");
  }
  print_level_stats();
  nstep_coarse_prev = nstep_coarse;
  print_root("Starting time integration");

  for (;;) {
    std::fflush(stdout);
    timer("coarse levels", "start");
    const double step_start = MPI_Wtime();
    if (verbose) std::printf(" Entering amr_step_coarse\n");
    epot_total = eint_total = ekin_total = 0.0;
    mass_sum = 0.0;

    if (mesh_may_change()) {
      refine_coarse();
      for (int l = 1; l <= levelmin; ++l) {
        refresh_level(l);
        if (l < levelmin) refine_fine(l);
      }
    }
    if (MC_tracer && tracer_flux.allocated()) tracer_flux.fill(0.0);
    amr_step(levelmin, 1);
    timer("coarse levels", "start");
    if (mesh_may_change()) {
      // The levels below levelmin take the state of the levels they cover.
      for (int l = levelmin - 1; l >= 1; --l) {
        if (hydro) {
          upload_fine(l);
          refresh_hydro_ghosts(l);
        }
        if (poisson) refresh_gravity_ghosts(l, false);
      }
      for (int l = levelmin - 1; l >= 1; --l) flag_fine(l, 2);
      flag_coarse();
    }
    ++nstep_coarse;
    const double step_end = MPI_Wtime();

    if (nstep_coarse % ncontrol == 0) {
      report(step_start, step_end, origin);
      if (walltime_hrs > 0.0 && step_end - origin > walltime_hrs * 3600.0 - 60.0 * minutes_dump) {
        output_request = true;
        walltime_output = true;
        print_root("Dumping snapshot before walltime runs out");
        walltime_hrs = -1.0;
      }
    }
  }
}

}  // namespace orvane
