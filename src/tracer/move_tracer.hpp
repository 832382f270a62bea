// The Monte-Carlo move of the gas tracers: once per level step, after the drift of the other
// particles, every gas tracer of the level's own grids jumps to a face neighbour of its cell
// with the probability that gas left through that face during the level's fluid step
// (tracer_flux), and lands at the centre of the destination cell (same level, coarser, or one of
// the four finer cells on the shared face).
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"

namespace orvane {

// Moves every gas tracer of the own grids of `ilevel` whose move_flag is 0. One thread.
void move_tracer_fine(int ilevel);
// Moves the batch ind_part(1..np) of tracers held by the grids ind_grid(1..ng);
// ind_grid_part(j) is the position in ind_grid of the grid of tracer j.
void move_gas_tracer(const BatchVector<std::int32_t>& ind_grid,
                     const BatchVector<std::int32_t>& ind_part,
                     const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel);

}  // namespace orvane
