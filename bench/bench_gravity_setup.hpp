// The density both gravity benchmarks solve for: a smooth wave 1 + 0.1 sin(2 pi x) cos(4 pi y)
// in every cell of the level's own grids, with mean 1.
#pragma once

#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane {

inline void fill_wave_density(int level) {
  const Communicator& own = active(level);
  const double dx = std::ldexp(1.0, -level);
  for (std::int32_t i = 1; i <= own.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t g = own.igrid(i);
      const double x = xg(g, 1) + (((ind - 1) & 1) - 0.5) * dx;
      const double y = xg(g, 2) + ((((ind - 1) >> 1) & 1) - 0.5) * dx;
      rho(cell_index(ind, g)) = 1.0 + 0.1 * std::sin(2 * M_PI * x) * std::cos(4 * M_PI * y);
    }
}

}  // namespace orvane
