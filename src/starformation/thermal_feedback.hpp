// Thermal supernova feedback: a star particle whose age has reached t_sne returns the fraction
// eta_sn of its mass to the gas of the cell that holds it, with the momentum that mass carries
// and 10^51 erg per 10 solar masses of ejecta (raised in dense gas by the infrared boost),
// optionally lumped into rarer, larger events; each star explodes once and is then tagged 1.
#pragma once

#include <cstdint>

#include "starformation/star_log.hpp"
#include "support/batch_array.hpp"

namespace orvane {

// The supernovae of the star particles in every grid of level `ilevel` held by this process,
// its own grids and its ghost grids; deposits go into unew (the accumulating exchange of the
// level step brings those of ghost cells to their owners). Makes no collective call.
void thermal_feedback(int ilevel);

// One batch: particles ind_part(1..np) of the grids ind_grid(1..ng), particle j in grid
// ind_grid(ind_grid_part(j)); supernova records go to `log` when it is open.
void feedbk(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
            const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel, StarLog& log);

}  // namespace orvane
