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

// ekk(i) = (p_x^2 + p_y^2 + p_z^2) / (2 d(i)) of the cells ind_cell(1..n) of uold, with the
// density d given by the caller (floored there); e_mag and e_extra are the energies of fields
// this build does not carry. All 32 entries of the three outputs are set (0 beyond n), so that
// a caller may subtract them from the total energy.
void cmp_energy_components(const BatchVector<std::int32_t>& ind_cell, int n,
                           const BatchVector<double>& d, BatchVector<double>& ekk,
                           BatchVector<double>& e_mag, BatchVector<double>& e_extra);

}  // namespace orvane
