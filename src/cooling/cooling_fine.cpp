#include "cooling/cooling_fine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/thread_blocks.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_ism.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "cooling/eos.hpp"
#include "hydro/energy_components.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/fortran_format.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

bool legacy_form() { return trim_right(barotropic_eos_form) == "legacy"; }

}  // namespace

void coolfine1(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  // Floor density of cosmological runs (del_star times the mean baryon density) and the
  // density of the polytropic floor.
  const double n_com =
      cosmo ? del_star * omega_b * 1.1321625086794106e-05 * (h0 * 0.01) * (h0 * 0.01) /
                  (aexp * aexp * aexp) * x
            : 0.0;
  const double n_ism = std::max(n_star, n_com);
  // The Jeans floor: the temperature at which the Jeans length is jeans_ncells finest cells.
  double k_jeans = 1.0;
  if (jeans_ncells > 0.0) {
    const double l = jeans_ncells * boxlen * std::ldexp(1.0, -nlevelmax) * scale_l / aexp;
    k_jeans = l * l / gamma * 2.124425647609024e-08;
  }
  const bool eos_form = barotropic_eos && !legacy_form();
  const double gm1 = gamma - 1.0;
  const double dtcool = level_dt(ilevel) * scale_t;

  BatchVector<std::int32_t> ind_leaf;
  BatchVector<double> rho, ekk, e_mag, e_extra, t2, nh, zsolar, boost, t2min, delta_t2;
  for (int ind = 1; ind <= twotondim; ++ind) {
    int nleaf = 0;
    for (int i = 1; i <= ngrid; ++i) {
      const std::int32_t c = cell_index(ind, ind_grid(i));
      if (son(c) == 0) ind_leaf(++nleaf) = c;
    }
    if (nleaf == 0) continue;

    for (int i = 1; i <= nleaf; ++i) rho(i) = std::max(smallr, uold(ind_leaf(i), 1));
    cmp_energy_components(ind_leaf, nleaf, rho, ekk, e_mag, e_extra);
    for (int i = 1; i <= nleaf; ++i) {
      const std::int32_t c = ind_leaf(i);
      zsolar(i) = z_ave;
      // No floor here: kinetic energy above the total gives a negative T2.
      t2(i) = gm1 * (uold(c, 5) - ekk(i)) / rho(i) * scale_T2;
      nh(i) = rho(i) * scale_nH;
      boost(i) = self_shielding ? std::max(std::exp(-100.0 * nh(i)), 1e-20) : 1.0;
    }
    // The floor temperature, or the temperature of the equation of state.
    if (eos_form) {
      for (int i = 1; i <= nleaf; ++i) t2min(i) = barotropic_eos_temperature(nh(i));
    } else if (jeans_ncells > 0.0) {
      for (int i = 1; i <= nleaf; ++i) t2min(i) = k_jeans * nh(i) / x * 1.9971692809113683e-32;
    } else {
      // Without a floor temperature every power gives 0: it is not computed.
      for (int i = 1; i <= nleaf; ++i)
        t2min(i) = t2_star == 0.0 ? 0.0 : t2_star * std::pow(nh(i) / n_ism, g_star - 1.0);
    }

    if (cooling) {
      // The solver works on the temperature above the floor.
      for (int i = 1; i <= nleaf; ++i) t2(i) = std::min(t2max, std::max(0.01, t2(i) - t2min(i)));
      if (cooling_ism)
        solve_cooling_ism(nh.v, t2.v, dtcool, delta_t2.v, nleaf);
      else
        solve_cooling(nh.v, t2.v, zsolar.v, boost.v, dtcool, delta_t2.v, nleaf);
    }
    for (int i = 1; i <= nleaf; ++i) {
      rho(i) = nh(i) / scale_nH;
      if (cooling) {
        delta_t2(i) = rho(i) * delta_t2(i) / scale_T2 / gm1;
        t2(i) = rho(i) * t2(i) / scale_T2 / gm1;
      }
      t2min(i) = rho(i) * t2min(i) / scale_T2 / gm1;
      if (cooling) t2(i) = t2(i) + delta_t2(i);
    }
    // Back into the total energy: exactly on the equation of state, or the cooled thermal
    // energy above the floor; a floor alone changes nothing.
    if (barotropic_eos) {
      for (int i = 1; i <= nleaf; ++i) uold(ind_leaf(i), 5) = ekk(i) + t2min(i);
    } else if (cooling) {
      for (int i = 1; i <= nleaf; ++i) uold(ind_leaf(i), 5) = (t2(i) + t2min(i)) + ekk(i);
    }
  }
}

void cooling_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering cooling_fine for level%s\n", fmt_i(ilevel, 2).c_str());
  if (barotropic_eos && !legacy_form()) set_polytrope_nh();

  const Communicator& list = active(ilevel);
#pragma omp parallel if (threads_pay(list))
  for_thread_batches(list, [ilevel](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
    coolfine1(ind_grid, ngrid, ilevel);
  });

  // Cosmological runs: the table of the new expansion factor for the levels cooled next.
  if (cooling && !neq_chem && !cooling_ism && ilevel == levelmin && cosmo) {
    print_root("Computing new cooling table");
    set_table(aexp);
  }
}

}  // namespace orvane
