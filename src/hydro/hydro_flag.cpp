// Fluid refinement criteria: relative jumps of density, pressure and velocity between a cell and
// its face neighbours, the Jeans length measured in cells (with an optional density-dependent
// temperature floor), confined to the level's geometric refinement region.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/flag_utils.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/refine_region.hpp"
#include "amr/refine_utils.hpp"
#include "amr/units.hpp"
#include "hydro/energy_components.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace orvane {

namespace {

// Cut to eight decimals: more digits would shift lambda_j slightly and could change which
// borderline cells are flagged.
constexpr double pi_jeans = 3.14159265;

// Turns conservative states into primitive ones (density floored, velocities, pressure).
void to_primitive(BatchStates& s, int nn) {
  for (int i = 1; i <= nn; ++i) {
    // The floored density is stored back as well, so later divisions by s(i, 1) use the same value
    // as the velocities.
    const double d = std::max(s(i, 1), smallr);
    const double u = s(i, 2) / d, v = s(i, 3) / d, w = s(i, 4) / d;
    const double e_kin = 0.5 * d * (u * u + v * v + w * w);
    s(i, 1) = d;
    s(i, 2) = u;
    s(i, 3) = v;
    s(i, 4) = w;
    // The pressure is not floored: it turns negative where the kinetic energy exceeds the total
    // energy.
    s(i, 5) = (gamma - 1.0) * (s(i, 5) - e_kin);
  }
}

// Twice the larger of the two relative jumps of a quantity from m to c and from c to p.
double relative_jump(double m, double c, double p, double floor) {
  // With m = 1, c = 1, p = 3 and floor 0 the jumps are 0 and 2/4, so the result is 1.
  return 2.0 * std::max(std::fabs((c - m) / (m + c + floor)), std::fabs((p - c) / (c + p + floor)));
}

// The gravitational constant of the Jeans length in code units.
double g_eff() { return cosmo ? aexp * omega_m * 0.11936620745531729 : 1.0; }

// Cell size of `ilevel` in user length units.
double cell_size(int ilevel) {
  // With boxlen 1 and a single coarse cell along x, level 3 gives 0.125.
  return std::ldexp(1.0, -ilevel) * (boxlen / static_cast<double>(coarse_imax - coarse_imin + 1));
}

// Density (floored) and internal energy per volume of the cells ind_cell(1..nn).
void density_and_eint(const BatchVector<std::int32_t>& ind_cell, int nn, BatchVector<double>& d,
                      BatchVector<double>& e) {
  for (int i = 1; i <= nn; ++i) d(i) = std::max(uold(ind_cell(i), 1), smallr);
  BatchVector<double> ekk, e_mag, e_extra;
  cmp_energy_components(ind_cell, nn, d, ekk, e_mag, e_extra);
  for (int i = 1; i <= nn; ++i) e(i) = uold(ind_cell(i), 5) - ekk(i) - e_mag(i) - e_extra(i);
}

}  // namespace

// Converts its three state batches to primitive form in place, so the caller must reload them
// before another call. An entry of ok that is already nonzero stays flagged; the criteria can only
// add to it.
void hydro_refine(BatchStates& uum, BatchStates& uu, BatchStates& uup, BatchVector<std::int32_t>& ok,
                  int nn) {
  to_primitive(uum, nn);
  to_primitive(uu, nn);
  to_primitive(uup, nn);
  for (int i = 1; i <= nn; ++i) {
    bool flag = ok(i) != 0;
    // A negative threshold switches its criterion off, while zero stays active and flags any
    // positive jump.
    if (err_grad_d >= 0.0)
      flag = flag || relative_jump(uum(i, 1), uu(i, 1), uup(i, 1), floor_d) > err_grad_d;
    if (err_grad_p >= 0.0)
      flag = flag || relative_jump(uum(i, 5), uu(i, 5), uup(i, 5), floor_p) > err_grad_p;
    if (err_grad_u >= 0.0) {
      const double fu2 = floor_u * floor_u;
      // The lower bound fu2 also keeps the square root real where the pressure is negative.
      const double cm = std::sqrt(std::max(gamma * uum(i, 5) / uum(i, 1), fu2));
      const double cc = std::sqrt(std::max(gamma * uu(i, 5) / uu(i, 1), fu2));
      const double cp = std::sqrt(std::max(gamma * uup(i, 5) / uup(i, 1), fu2));
      for (int k = 2; k <= 4; ++k) {
        const double wm = uum(i, k), wc = uu(i, k), wp = uup(i, k);
        // Velocities can have opposite signs, so their magnitudes are summed to keep the
        // denominator from cancelling. The sound speeds in it make jumps in slow flow count
        // little: wm = -1, wc = 1 with both sound speeds 1 and floor_u 0 give 2 * 2/4 = 1 for the
        // lower side.
        const double e = 2.0 * std::max(std::fabs((wc - wm) / (std::fabs(wm) + std::fabs(wc) + floor_u + cc + cm)),
                                        std::fabs((wp - wc) / (std::fabs(wc) + std::fabs(wp) + floor_u + cc + cp)));
        flag = flag || e > err_grad_u;
      }
    }
    ok(i) = flag ? 1 : 0;
  }
}

void jeans_length_refine(const BatchVector<std::int32_t>& ind_cell, BatchVector<std::int32_t>& ok,
                         int nn, int ilevel) {
  // The shortest Jeans length left unrefined must exceed this: a jeans_refine of 4 with cells of
  // 0.25 gives 1, so a cell is flagged once its Jeans length is 1 or less.
  const double length = jeans_refine(ilevel) * cell_size(ilevel);
  const double g = g_eff();
  BatchVector<double> dens, eint;
  density_and_eint(ind_cell, nn, dens, eint);
  for (int i = 1; i <= nn; ++i) {
    const double d = dens(i), e = eint(i);
    // Pressure over density, without the factor gamma that collapse_jeans_length_refine includes;
    // smallc bounds it from below.
    const double c2 = std::max((gamma - 1.0) * e / d, smallc * smallc);
    const double lambda_j = std::sqrt(pi_jeans * c2 / (g * d));
    if (length >= lambda_j) ok(i) = 1;
  }
}

void collapse_jeans_length_refine(const BatchVector<std::int32_t>& ind_cell,
                                  BatchVector<std::int32_t>& ok, int nn, int ilevel) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  // The two density limits are divided by scale_d because they are compared with densities in code
  // units.
  const double rho_low = collapse_jeans_rho_low / scale_d;
  const double rho_high = collapse_jeans_rho_high / scale_d;
  const double c2_floor = collapse_jeans_tfloor * gamma / mu_gas * 83144629.5449851 / (scale_v * scale_v);
  const double length = jeans_refine(ilevel) * cell_size(ilevel);
  const double g = g_eff();
  BatchVector<double> dens, eint;
  density_and_eint(ind_cell, nn, dens, eint);
  for (int i = 1; i <= nn; ++i) {
    const double d = dens(i), e = eint(i);
    double c2 = std::max(gamma * (gamma - 1.0) * e / d, smallc * smallc);
    if (d <= rho_low) {
      c2 = std::min(c2, c2_floor);
    } else if (d < rho_high) {
      // The weight runs from 0 at rho_low to 1 at rho_high, linearly in log density, so c2 has no
      // step at either limit. With limits 1 and 100, d = 10 gives w = 0.5, the geometric mean of
      // the two values of c2. Equal limits never reach this division, as no density lies strictly
      // between them.
      const double w = (std::log10(d) - std::log10(rho_low)) / (std::log10(rho_high) - std::log10(rho_low));
      c2 = std::pow(10.0, (1.0 - w) * std::log10(std::min(c2, c2_floor)) + w * std::log10(c2));
    }
    const double lambda_j = std::sqrt(pi_jeans * c2 / (g * d));
    if (length >= lambda_j) ok(i) = 1;
  }
}

void hydro_flag(int ilevel) {
  // Cells of the finest level cannot be refined further.
  if (ilevel == nlevelmax) return;
  if (level_stats(1, ilevel) == 0) return;
  // The value -1 marks a criterion as unset; with all four unset no cell could be flagged by the
  // fluid, so the neighbour search is skipped.
  if (err_grad_d == -1.0 && err_grad_p == -1.0 && err_grad_u == -1.0 && jeans_refine(ilevel) == -1.0)
    return;
  const bool jeans = poisson && jeans_refine(ilevel) > 0.0;
  const bool region = r_refine(ilevel) > -1.0;

  // Each batch returns its number of newly flagged cells, and nflag is raised once by their sum
  // instead of inside the batches.
  nflag += static_cast<std::int32_t>(sum_over_batches(
      active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
        GridNbors igridn;
        getnborgrids(ind_grid, igridn, n);
        CellNbors ind_nbor;
        BatchVector<std::int32_t> ind_cell, ok;
        BatchStates uum, uu, uup;
        BatchPositions pos;
        int count = 0;
        for (int ind = 1; ind <= twotondim; ++ind) {
          for (int i = 1; i <= n; ++i) {
            ind_cell(i) = cell_index(ind, ind_grid(i));
            // ok starts at zero for each child position and then collects the results of all
            // directions and of the Jeans test.
            ok(i) = 0;
          }
          getnborcells(igridn, ind, ind_nbor, n);
          // A missing neighbour grid: compare with the coarser cell on that side.
          for (int f = 1; f <= twondim; ++f)
            for (int i = 1; i <= n; ++i)
              if (ind_nbor(i, f) == 0) ind_nbor(i, f) = nbor(ind_grid(i), f);
          for (int idim = 1; idim <= ndim; ++idim) {
            for (int v = 1; v <= nvar; ++v)
              for (int i = 1; i <= n; ++i) {
                // Faces 2 * idim - 1 and 2 * idim are the low and high sides, 3 and 4 for idim =
                // 2. The centre state is reloaded for each direction too, because hydro_refine has
                // overwritten it with primitive values.
                uum(i, v) = uold(ind_nbor(i, 2 * idim - 1), v);
                uu(i, v) = uold(ind_cell(i), v);
                uup(i, v) = uold(ind_nbor(i, 2 * idim), v);
              }
            hydro_refine(uum, uu, uup, ok, n);
          }
          // Needed once per cell position, not per direction, since the Jeans length depends on
          // the cell's own state alone.
          if (jeans) {
            if (collapse_jeans_refine)
              collapse_jeans_length_refine(ind_cell, ok, n, ilevel);
            else
              jeans_length_refine(ind_cell, ok, n, ilevel);
          }
          // Comes after the fluid criteria because it confines what they have put into ok; moved
          // earlier, it would miss their flags.
          if (region) {
            FArray<double, 2>& x = batch_positions();
            cell_centres(ind_grid, ind, ilevel, n, x);
            for (int k = 1; k <= 3; ++k)
              for (int i = 1; i <= n; ++i) pos(i, k) = x(i, k);
            geometry_refine(pos, ok, n, ilevel);
          }
          for (int i = 1; i <= n; ++i) {
            if (ok(i) != 1) continue;
            // Counts a cell only if flag1 was still 0, so one flagged before this call does not
            // enter nflag again. Flags are only set here, never cleared.
            if (flag1(ind_cell(i)) == 0) ++count;
            flag1(ind_cell(i)) = 1;
          }
        }
        return count;
      }));
}

}  // namespace orvane
