/*
 * Lets star particles of a level explode once they are old enough, and gives their ejected mass,
 * momentum and energy to the gas. thermal_feedback walks the particle lists of the level's grids
 * and gathers stars into batches of at most nvector. For each batch feedbk finds the receiving
 * cells, then works out the ejecta and updates the particles, and last adds the deposits to unew.
 * The particle's tag carries the state between calls: once it is nonzero the star is passed over.
 * One log stays open for the whole walk.
 */
#include "starformation/thermal_feedback.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/star_formation.hpp"
#include "support/fortran_format.hpp"
#include "support/random.hpp"

namespace orvane {

namespace {

// The cell that receives the deposit of each particle of the batch and its volume: the
// particle's cell on the level, or the coarser cell that holds it where the level has no grid
// there (eight times the volume).
void deposit_cells(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                   const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
                   BatchVector<std::int32_t>& cell, BatchVector<double>& volume) {
  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = boxlen / (coarse_imax - coarse_imin + 1);
  const double skip[3] = {static_cast<double>(coarse_imin), static_cast<double>(coarse_jmin),
                          static_cast<double>(coarse_kmin)};
  // Cell volume in the units of boxlen: dx is a fraction of one coarse cell, for example 0.125 at
  // level 3, and scale is that cell's length.
  const double vol_loc = (dx * scale) * (dx * scale) * (dx * scale);
  BatchVector<std::int32_t> ind_cell_father;
  for (int i = 1; i <= ng; ++i) ind_cell_father(i) = father(ind_grid(i));
  Cube27 block;
  get3cubefather(ind_cell_father, block, ng, ilevel);
  for (int j = 1; j <= np; ++j) {
    const std::int32_t p = ind_part(j), g = ind_grid(ind_grid_part(j));
    int id[3], igd[3];
    for (int d = 0; d < 3; ++d) {
      // Lower corner of the 3x3x3 block of father cells around the grid. Each is 2 dx wide, so the
      // corner lies 3 dx below the grid centre.
      const double x0 = xg(g, d + 1) - 3.0 * dx;
      // A particle 0.5 dx above the centre is 3.5 dx from the corner, giving id 3 and father index
      // 1, the middle one. Truncation acts as rounding down only because particles lie inside the
      // block, where id runs from 0 to 5.
      id[d] = static_cast<int>((xp(p, d + 1) / scale + skip[d] - x0) / dx);
      igd[d] = id[d] / 2;
    }
    const std::int32_t coarse = block(ind_grid_part(j), 1 + igd[0] + 3 * igd[1] + 9 * igd[2]);
    const std::int32_t child = son(coarse);
    volume(j) = vol_loc;
    if (child > 0) {
      // Position of the cell within its grid, 0 to 7, with x varying fastest; id 3 under father
      // index 1 contributes 1.
      const int icd = (id[0] - 2 * igd[0]) + 2 * (id[1] - 2 * igd[1]) + 4 * (id[2] - 2 * igd[2]);
      cell(j) = ncoarse + icd * ngridmax + child;
    } else {
      cell(j) = coarse;
      volume(j) *= 8.0;
    }
  }
}

}  // namespace

void feedbk(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
            const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel, StarLog& log) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double msun = 1.9891e33 / (scale_d * scale_l * scale_l * scale_l);
  // Number of star mass units that one lumped explosion stands for, never below 1.
  const double lumping = std::max(1.0, mass_gmc * msun / star_mass_unit());
  // The birth times in tp must be on the same clock as now, so the delay is converted to proper
  // time or to t to match.
  const double now = use_proper_time ? proper_time : t;
  const double delay = use_proper_time ? t_sne * 3.15576e13 / (scale_t / (aexp * aexp))
                                       : t_sne * 3.15576e13 / scale_t;
  const double t0 = now - delay;
  // Energies per unit of ejected mass; dividing by the squared velocity unit brings them to code
  // units.
  const double e_sn = 5.02739932632849e16 / (scale_v * scale_v);
  const double e_ir = 5.02739932632849e18 / (scale_v * scale_v);

  BatchVector<std::int32_t> cell;
  BatchVector<double> volume, mass_density, energy_density;
  deposit_cells(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, cell, volume);

  for (int j = 1; j <= np; ++j) {
    // Zeroed for every particle, since the deposit loop below also runs over those skipped here.
    mass_density(j) = energy_density(j) = 0.0;
    const std::int32_t p = ind_part(j);
    // A star explodes once, at the first call at which its age has passed the delay, whichever
    // level's walk meets it first.
    if (f_w != 0.0 || typep(p).tag != 0 || !(tp(p) < t0)) continue;
    double fraction = eta_sn;
    // With sf_imf, a star up to mass_star_max uses eta_ssn, or ejects nothing below mass_sne_min.
    // Even then it is tagged, so it is not considered again.
    if (sf_imf && mp(p) <= mass_star_max * msun)
      fraction = mp(p) < mass_sne_min * msun ? 0.0 : eta_ssn;
    const double m_ej = fraction * mp(p);
    mass_density(j) = m_ej / volume(j);
    energy_density(j) = m_ej * e_sn / volume(j);
    mp(p) -= m_ej;
    typep(p).tag = 1;
    if (lumping > 1.0) {
      double u;
      ranf(localseed, u);
      // With lumping = 10 a star deposits tenfold with probability 0.1 and otherwise nothing, so
      // the mean deposit is unchanged. The particle has already lost its plain m_ej in either
      // case.
      const double factor = u >= 1.0 / lumping ? 0.0 : lumping;
      mass_density(j) *= factor;
      energy_density(j) *= factor;
    }
    // The record holds the star after its mass loss and the gas before this batch's deposits.
    if (log.is_open()) {
      const std::int32_t c = cell(j);
      const double d = unew(c, 1);
      const double m2 = unew(c, 2) * unew(c, 2) + unew(c, 3) * unew(c, 3) + unew(c, 4) * unew(c, 4);
      // The fifth value subtracts the kinetic part from the total energy and scales the remaining
      // energy per mass by scale_T2.
      const double gas[5] = {d, unew(c, 2) / d, unew(c, 3) / d, unew(c, 4) / d,
                             (gamma - 1.0) * scale_T2 * (unew(c, 5) - 0.5 * m2 / std::max(d, smallr)) / d};
      const double pos[3] = {xp(p, 1), xp(p, 2), xp(p, 3)};
      const double vel[3] = {vp(p, 1), vp(p, 2), vp(p, 3)};
      log.line(star_log_record(1, idp(p), ilevel, mp(p), pos, vel, gas, typep(p).tag));
    }
  }

  for (int j = 1; j <= np; ++j) {
    const std::int32_t p = ind_part(j), c = cell(j);
    double boost = 0.0;
    // Only gas above 10 in scale_nH units gets the boost, which grows with optical depth from 0
    // towards e_ir / e_sn = 100; tau = ln 2 gives 50. The density comes from uold, so deposits
    // made in unew during this walk do not alter it.
    if (scale_nH * uold(c, 1) > 10.0) {
      const double tau = z_ave * 6.1713552e20 * scale_d * kappa_ir * std::max(smallr, uold(c, 1));
      boost = (1.0 - std::exp(-tau)) * e_ir / e_sn;
    }
    const double ekin = 0.5 * (vp(p, 1) * vp(p, 1) + vp(p, 2) * vp(p, 2) + vp(p, 3) * vp(p, 3));
    // Ejecta arrive with the star's velocity, so their momentum and kinetic energy go in alongside
    // the explosion energy. Several stars may share a cell, and their contributions add up.
    unew(c, 1) += mass_density(j);
    for (int d = 1; d <= 3; ++d) unew(c, d + 1) += mass_density(j) * vp(p, d);
    unew(c, 5) += mass_density(j) * ekin + energy_density(j) * (1.0 + boost);
  }
}

void thermal_feedback(int ilevel) {
  StarLog log;
  if (level_stats(1, ilevel) > 0) log.open();
  // Returning here is harmless to the I/O turn because the log was not opened; past this point the
  // walk must reach log.close.
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering thermal_feedback for level %s\n", fmt_i(ilevel, 2).c_str());

  BatchVector<std::int32_t> ind_grid, ind_part, ind_grid_part;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    int ng = 0, np = 0;
    std::int32_t igrid = level_head(icpu, ilevel);
    for (std::int32_t jgrid = 1; jgrid <= level_count(icpu, ilevel); ++jgrid) {
      std::int32_t nstars = 0;
      std::int32_t ipart = grid_part_head(igrid);
      for (std::int32_t k = 1; k <= grid_part_count(igrid); ++k) {
        if (is_star(typep(ipart))) ++nstars;
        ipart = nextp(ipart);
      }
      // Only grids with stars enter the batch, so ng never exceeds np and both stay within
      // nvector.
      if (nstars > 0) ind_grid(++ng) = igrid;
      ipart = grid_part_head(igrid);
      for (std::int32_t k = 1; k <= grid_part_count(igrid); ++k) {
        const std::int32_t next = nextp(ipart);
        if (is_star(typep(ipart))) {
          if (ng == 0) ind_grid(++ng) = igrid;  // the grid's stars go on in a new batch
          ind_part(++np) = ipart;
          ind_grid_part(np) = ng;
          // A full batch may end in the middle of a grid: with 2 places left and 5 stars, the
          // other 3 start the next batch, where the grid is entered again as number 1.
          if (np == nvector) {
            feedbk(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, log);
            ng = np = 0;
          }
        }
        ipart = next;
      }
      igrid = grid_next(igrid);
    }
    // Deposits what is left before the next process's grid list starts with empty counters.
    if (np > 0) feedbk(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, log);
  }
  log.close();
}

}  // namespace orvane
