/*
 * Computes the kinetic energy of each cell of a batch from the momenta in uold and the caller's
 * density.
 */
#include "hydro/energy_components.hpp"

#include "amr/amr_parameters.hpp"
#include "hydro/hydro_commons.hpp"

namespace orvane {

void cmp_energy_components(const BatchVector<std::int32_t>& ind_cell, int n,
                           const BatchVector<double>& d, BatchVector<double>& ekk,
                           BatchVector<double>& e_mag, BatchVector<double>& e_extra) {
  for (int i = 1; i <= nvector; ++i) ekk(i) = e_mag(i) = e_extra(i) = 0.0;
  for (int i = 1; i <= n; ++i) {
    const std::int32_t c = ind_cell(i);
    const double mx = uold(c, 2), my = uold(c, 3), mz = uold(c, 4);
    // Needs a nonzero d(i); momenta 3, 4, 0 with density 2 give 6.25.
    ekk(i) = 0.5 * (mx * mx + my * my + mz * mz) / d(i);
  }
}

}  // namespace orvane
