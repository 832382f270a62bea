#include "sink/compute_rho_star.hpp"

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_density.hpp"
#include "pm/particle_families.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

bool star_particle(std::int32_t p) { return is_star(typep(p)); }

}  // namespace

void rho_star_only_level(int ilevel) { cic_only_level(ilevel, star_particle); }

void rho_star_only(int ilevel) {
  if (!poisson || !star || level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering rho_only for level %s\n", fmt_i(ilevel, 2).c_str());
  // No gas enters: the own cells start from zero on every level.
  clear_rho(active(ilevel));
  rho_level_deposit(ilevel, star_particle);
}

void compute_rho_star() {
  if (verbose) std::printf(" Entering compute rho_star\n");
  // cic_only gives the stars their mass and every other particle none.
  const std::int32_t saved = ivar_clump;
  ivar_clump = -1;
  // The particles start in the level-1 grids, so each level's grids hold all the stars inside
  // them when it is deposited.
  for (int l = 1; l <= nlevelmax; ++l) {
    if (pic) make_tree_fine(l);
    if (poisson) rho_star_only(l);
    if (pic) {
      kill_tree_fine(l);
      virtual_tree_fine(l);
    }
  }
  if (pic)
    for (int l = nlevelmax; l >= 1; --l) merge_tree_fine(l);
  ivar_clump = saved;
}

}  // namespace orvane
