// The energies of a batch of cells that the total energy of uold holds besides the internal
// energy: read by the cooling step and by the refinement criteria.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// ekk(i) = (p_x^2 + p_y^2 + p_z^2) / (2 d(i)) of the cells ind_cell(1..n) of uold, with the
// density d given by the caller (floored there); e_mag and e_extra are the energies of fields
// this build does not carry. All 32 entries of the three outputs are set (0 beyond n), so that
// a caller may subtract them from the total energy.
void cmp_energy_components(const BatchVector<std::int32_t>& ind_cell, int n,
                           const BatchVector<double>& d, BatchVector<double>& ekk,
                           BatchVector<double>& e_mag, BatchVector<double>& e_extra);

}  // namespace orvane
