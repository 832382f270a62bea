/*
 * Chooses one mass rule for the whole level, then goes through its grids in batches, marks the
 * cells that meet the rule, passes the marks through the level's geometric region if it has one,
 * and raises flag1 where a mark is left. It only adds flags and never clears one, so flags set
 * earlier survive. A region without a mass rule selects nothing.
 */
#include "run/userflag.hpp"

#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/flag_utils.hpp"
#include "amr/refine_region.hpp"
#include "amr/refine_utils.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

namespace {

// How the mass criterion picks cells on a level.
enum class MassRule { none, mark_is_one, every_cell, variable_cut, gas_mass };

// An m_refine of -1 or less switches the criterion off. With poisson, ivar_refine matters only
// while init_refine_phase is 1; at 0, or in any other phase, the particle mark decides.
MassRule mass_rule(int ilevel) {
  if (m_refine(ilevel) <= -1.0) return MassRule::none;
  MassRule rule = MassRule::none;
  if (poisson) {
    if (init_refine_phase == 1 && ivar_refine > 0)
      rule = MassRule::variable_cut;
    else if (init_refine_phase == 1 && ivar_refine < 0)
      rule = m_refine(ilevel) == 0.0 ? MassRule::every_cell : MassRule::none;
    else
      rule = MassRule::mark_is_one;
  } else if (hydro) {
    rule = MassRule::gas_mass;
  }
  if ((rule == MassRule::variable_cut || rule == MassRule::gas_mass) && !uold.allocated()) {
    std::printf(" Error: %s reads the fluid state: it needs hydro=.true.\n",
                rule == MassRule::variable_cut ? "the passive-variable cut (ivar_refine > 0)"
                                               : "the gas mass criterion (m_refine without poisson)");
    clean_stop();
  }
  return rule;
}

}  // namespace

void userflag_fine(int ilevel) {
  if (ilevel == nlevelmax) return;
  if (level_stats(1, ilevel) == 0) return;
  if (resolution_capped(ilevel)) return;

  const MassRule rule = mass_rule(ilevel);
  const bool region = r_refine(ilevel) > -1.0;
  const double dx_loc = std::ldexp(1.0, -ilevel) * box_scale();
  // The mass limit is divided by the cell volume once, so the loop can compare densities: with
  // m_refine = 8, mass_sph = 0.001 and dx_loc = 1/8 the threshold is 0.008 * 512 = 4.096.
  const double density_threshold = m_refine(ilevel) * mass_sph / (dx_loc * dx_loc * dx_loc);
  nflag += static_cast<std::int32_t>(sum_over_batches(
      active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
        if (rule == MassRule::none) return 0;
        int count = 0;
        FArray<double, 2>& x = batch_positions();
        BatchPositions pos;
        BatchVector<std::int32_t> mark;
        for (int ind = 1; ind <= twotondim; ++ind) {
          for (int i = 1; i <= n; ++i) {
            const std::int32_t c = cell_index(ind, ind_grid(i));
            bool m = false;
            switch (rule) {
              case MassRule::every_cell: m = true; break;
              case MassRule::mark_is_one: m = new_cpu_map(c) == 1; break;
              case MassRule::variable_cut: m = var_cut_refine < uold(c, ivar_refine) / uold(c, 1); break;
              case MassRule::gas_mass: m = uold(c, 1) >= density_threshold; break;
              case MassRule::none: break;
            }
            mark(i) = m ? 1 : 0;
          }
          // This has to come after the marks of all n cells are set and before they reach flag1,
          // since flags are not taken back here.
          if (region) {
            cell_centres(ind_grid, ind, ilevel, n, x);
            for (int k = 1; k <= 3; ++k)
              for (int i = 1; i <= n; ++i) pos(i, k) = x(i, k);
            geometry_refine(pos, mark, n, ilevel);
          }
          for (int i = 1; i <= n; ++i) {
            const std::int32_t c = cell_index(ind, ind_grid(i));
            if (mark(i) == 0) continue;
            // Only newly flagged cells are counted, so nflag does not count twice a cell that was
            // already flagged.
            if (flag1(c) == 0) ++count;
            flag1(c) = 1;
          }
        }
        return count;
      }));

}

}  // namespace orvane
