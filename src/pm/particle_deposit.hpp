// Deposits of a batch of particles of level `ilevel` into the Poisson source rho, the inherited
// dark-matter density coarse_rho (cic_levelmax scheme) and the refinement count held in phi.
// The batch: grids ind_grid(1..ng), particles ind_part(1..np), ind_grid_part(j) the position in
// ind_grid of particle j's grid. At levelmin the particles' mass and mass moments are added to
// the calling thread's `sums`. A particle outside the father block of its grid stops the run
// before anything is deposited. Many threads may run them at once: they add by compare-and-swap
// whenever several threads run, or, given `shared`, when the caller says that another thread
// may add to the batch's target cells.
//
// Tracers weigh nothing and count nothing. Dark matter reaches rho directly up to cic_levelmax
// and through coarse_rho below it, and counts in phi only above cic_levelmax; with static
// massless particles and with mass_cut_refine > 0 dark matter that heavy do not count; with
// star the other families count in units of mass_sph.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"
#include "support/farray.hpp"

namespace orvane {

// Cloud-in-cell over 8 cells; block coordinates 0.5..5.5 pass. With sink_refine, up to
// nlevelmax_sink every cloud particle raises the count of each existing target to m_refine.
void cic_amr(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
             const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
             FixedArray<double, 4>& sums, bool shared);
void cic_amr(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
             const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
             FixedArray<double, 4>& sums);

// Triangular-shaped cloud over 27 cells; block coordinates 1..5 pass. The sums receive the
// deposited mass (nothing for tracers).
void tsc_amr(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
             const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
             FixedArray<double, 4>& sums);

}  // namespace orvane
