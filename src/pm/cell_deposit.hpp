// Deposits of cell multipoles into the Poisson source: each own cell at position ind of the
// grids(1..ngrid) of level `ilevel` is a pseudo-particle of mass unew(cell, 1) at its centre of
// mass unew(cell, 2..4)/unew(cell, 1) (user units), spread over the cells of the same level.
// At levelmin the cells' moments unew(cell, 1..4) are added to the calling thread's `sums`.
// A pseudo-particle outside the father block of its grid stops the run. Many threads may run
// them at once: every addition to rho is a compare-and-swap.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"
#include "support/farray.hpp"

namespace orvane {

// Cloud-in-cell: a cubic cloud one cell wide over 8 cells; block coordinates 0.5..5.5 pass.
void cic_cell(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel, FixedArray<double, 4>& sums);
// Triangular-shaped cloud over 27 cells; block coordinates 1..5 pass.
void tsc_cell(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel, FixedArray<double, 4>& sums);

}  // namespace orvane
