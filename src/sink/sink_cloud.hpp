// Cloud particles: a sink on the mesh. Each sink is a ball of particles of family cloud on a
// lattice of half the finest sink cell, radius ir_cloud finest cells; they carry the sink's mass
// to the gravity solver, feel the mesh gravity for it and mark its accretion zone. They are
// thrown away and made anew from the sink table at start-up and once per coarse step.
#pragma once

#include <cstdint>

#include "pm/pm_commons.hpp"

namespace orvane {

// Makes the clouds of every sink: each lattice point exists once, on the process that owns the
// cell holding it, linked to one level-1 grid (the particle tree sends it down). Also clears the
// per-level drift of the sinks and sets the direct-force flags. Collective; different sink
// counts on different processes stop the run ("Sink number mismatch!").
void create_cloud_from_sink();

// The level-1 grid the new clouds hang on: the first of the last process list that has one
// (0 without any); the tree sort moves them down into the grids that hold them.
std::int32_t cloud_attachment_grid();

// Removes every cloud particle from the lists of the level's grids, own, ghost and boundary,
// and returns the slots to the free list. Local.
void kill_entire_cloud(int ilevel);

// Stops the run on cloud particle `ipart` whose sink number `s` lies outside 1..nsink, naming
// `routine`.
[[noreturn]] void stop_on_cloud_sink(std::int32_t ipart, std::int32_t s, const char* routine);

// The sink of cloud particle `ipart` (minus its identity); a number outside 1..nsink stops the
// run, naming the particle and `routine`. Inline: the cloud walks ask it for every particle.
inline int cloud_sink(std::int32_t ipart, const char* routine) {
  const std::int32_t s = -idp(ipart);
  if (s < 1 || s > nsink) stop_on_cloud_sink(ipart, s, routine);
  return s;
}

}  // namespace orvane
