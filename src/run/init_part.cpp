/*
 * Fills the particle store and empties it again. init_part allocates the arrays, reads particles
 * from a restart file or from initial conditions in the chosen format, and then sets up sinks,
 * stellar data and tracers as the run's switches ask; deallocate_pm unhooks the particle steps and
 * frees the storage.
 */
#include "run/init_part.hpp"

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/mesh_steps.hpp"
#include "decomposition/load_balance.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/gadget_files.hpp"
#include "pm/init_part.hpp"
#include "pm/load_grafic.hpp"
#include "pm/pm_commons.hpp"
#include "sink/init_sink.hpp"
#include "starformation/stellar_table.hpp"
#include "support/clean_stop.hpp"
#include "support/text.hpp"
#include "tracer/init_tracer.hpp"
#include "tracer/tracer_parameters.hpp"
#include "tracer/tracer_utils.hpp"

namespace orvane {

void init_part() {
  if (verbose) {
    print_root("Entering init_part");
    print_root("WARNING: NEVER USE FAMILY CODES / TAGS > 127.");
    print_root("See the particle families in the README (Particles) for the codes in use.");
  }
  // An allocated xp marks the work as done, so a second call changes nothing until deallocate_pm
  // has released it.
  if (xp.allocated()) {
    if (verbose) print_root("Initial conditions already set");
    return;
  }
  if (MC_tracer) {
    initialize_skip_loc();
    register_tracer_hooks();
  }
  allocate_particle_store();
  npart = 0;
  // A restart returns before the format is looked at, so filetype has no effect on it, and
  // init_tracer is left to fresh starts.
  if (nrestart > 0) {
    read_part_file(restart_part_file());
    if (sink) init_sink();
    init_stellar();
    if (tracer && MC_tracer) read_tracer_mass();
    return;
  }
  // A run without cosmology always takes its particles from the two-galaxy files.
  const std::string filetype_loc = cosmo ? trim_right(filetype) : "ascii";
  if (!cosmo && trim_right(filetype) != "ascii")
    print_root("Warning: filetype='" + trim_right(filetype) +
               "' is not read without cosmo: the particles come from the two-galaxy files");
  if (filetype_loc == "ascii") {
    load_ascii();
  } else if (filetype_loc == "grafic") {
    load_grafic();
  } else if (filetype_loc == "gadget") {
    load_gadget();
  } else {
    std::string padded = filetype;
    padded.resize(filetype_length, ' ');
    print_root("Unsupported format file " + padded);
    clean_stop_all();
  }
  // Runs once the particles are loaded, in the same order as on a restart.
  if (sink) init_sink();
  init_stellar();
  if (tracer) init_tracer();
}

void deallocate_pm() {
  // The registrations are cleared before the arrays go, so that no mesh or balance step stays
  // hooked to freed storage.
  drop_carried_array(&grid_part_head);
  drop_carried_array(&grid_part_tail);
  drop_carried_array(&grid_part_count);
  register_new_grid_step(MeshStepSlot::particles, nullptr);
  register_killed_grid_step(MeshStepSlot::particles, nullptr);
  register_particle_balance_steps(ParticleBalanceSteps{});
  forget_tracer_hooks();
  for (FArray<double, 2>* a : {&xp, &vp}) a->deallocate();
  for (FArray<double, 1>* a : {&mp, &tp, &zp}) a->deallocate();
  for (FArray<std::int32_t, 1>* a : {&idp, &levelp, &nextp, &prevp, &partp, &move_flag, &itmpp,
                                     &particle_move_target, &grid_part_head, &grid_part_tail,
                                     &grid_part_count, &grid_pending_moves})
    a->deallocate();
  typep.deallocate();
  dumpedp.deallocate();
  deallocate_sink_arrays();
  npart = 0;
  // These counts and list ends describe arrays that no longer exist, so they return to zero with
  // them.
  free_part_head = free_part_tail = free_part_count = free_part_count_min = 0;
}

}  // namespace orvane
