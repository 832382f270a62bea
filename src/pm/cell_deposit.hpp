// Deposits of cell multipoles into the Poisson source: each own cell at position ind of the
// grids(1..ngrid) of level `ilevel` is a pseudo-particle of mass unew(cell, 1) at its centre of
// mass unew(cell, 2..4)/unew(cell, 1) (user units), spread over the cells of the same level.
// At levelmin the cells' moments unew(cell, 1..4) are added to the calling thread's `sums`.
// A pseudo-particle outside the father block of its grid stops the run. Many threads may run
// them at once: the additions to rho are compare-and-swaps whenever several threads run, or,
// given a DepositSharing by grid, go into the thread's own sums of the grids its block table
// names as shared (as the particle deposit's do).
#pragma once

#include <cstdint>

#include "pm/particle_deposit.hpp"
#include "support/batch_array.hpp"
#include "support/farray.hpp"

namespace orvane {

// Cloud-in-cell: a cubic cloud one cell wide over 8 cells; block coordinates 0.5..5.5 pass.
void cic_cell(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel, FixedArray<double, 4>& sums,
              const DepositSharing& sharing);
// Triangular-shaped cloud over 27 cells; block coordinates 1..5 pass.
void tsc_cell(const BatchVector<std::int32_t>& grids, int ngrid, int ilevel, FixedArray<double, 4>& sums);

}  // namespace orvane
