#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// The new time step of a level: the smallest of its limits, then, at levelmin with
// exact_output_time, cut or stretched to land on the next snapshot time. Collective.
// With pic it also adds the kinetic energy of the level's particles to ekin_total.
void newdt_fine(int ilevel);

// With sinks: the density of the densest direct-force sink seen from a level (the free-fall
// floor), and the sinks' speed limit lowering dt; registered by the sinks with their table.
inline double (*sink_density_step)(int ilevel) = nullptr;
inline void (*sink_speed_step)(int ilevel, double& dt) = nullptr;

// The particle limit for the np particles ind_part(j): dt lowered to courant_factor times the
// cell width over the largest velocity component of each, ekin raised by its m v^2 / 2.
void newdt2(const BatchVector<std::int32_t>& ind_part, double& dt, double& ekin, int np, int ilevel);

}  // namespace orvane
