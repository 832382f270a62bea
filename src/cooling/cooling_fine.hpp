// The cooling step of a level: radiative cooling and heating of the leaf cells over the
// level's time step, the temperature floors and the barotropic equation of state; in
// cosmological runs also the rebuild of the cooling table once per coarse step.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// Collective: every process calls it for the same level. Changes the total energy of the leaf
// cells of the level in uold.
void cooling_fine(int ilevel);

// The leaf cells of the grids ind_grid(1..ngrid) of level ilevel.
void coolfine1(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel);

}  // namespace orvane
