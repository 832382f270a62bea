#include "starformation/star_formation.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/particle_list.hpp"
#include "pm/pm_commons.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/star_log.hpp"
#include "support/batch_array.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/random.hpp"

namespace orvane {

namespace {

// Geometry of the level and the physical constants of one call.
struct FormationSetup {
  double dx, scale, cell_vol, skip[3];
  double n_thr, rho_thr, m_unit, rho_unit, g_fac, t_relax;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  explicit FormationSetup(int ilevel);
};

FormationSetup::FormationSetup(int ilevel) {
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  dx = std::ldexp(1.0, -ilevel);
  scale = boxlen / (coarse_imax - coarse_imin + 1);
  const double cell_dx = dx * scale;
  cell_vol = cell_dx * cell_dx * cell_dx;
  skip[0] = coarse_imin;
  skip[1] = coarse_jmin;
  skip[2] = coarse_kmin;
  t_relax = sf_trelax * 3.15576e13 / scale_t;
  n_thr = n_star;
  if (cosmo)
    n_thr = std::max(n_star, del_star * omega_b * (h0 * 0.01) * (h0 * 0.01) * 1.1321625086794106e-5 *
                                 x / (aexp * aexp * aexp));
  rho_thr = n_thr / scale_nH;
  m_unit = star_mass_unit();
  rho_unit = m_unit / cell_vol;
  g_fac = cosmo ? aexp * 0.11936620745531729 * omega_m : 1.0;
}

// `convert`(cell) for every cell of the own grids of the level.
template <typename Convert>
void for_each_own_cell(int ilevel, Convert convert) {
  const Communicator& list = active(ilevel);
  for (std::int32_t i = 1; i <= list.ngrid; ++i)
    for (int ind = 1; ind <= twotondim; ++ind) convert(cell_index(ind, list.igrid(i)));
}

// Velocities and specific internal energy in place of momenta and total energy, in every cell
// of the own grids of the level (to_conservative is the inverse).
void to_primitive(int ilevel) {
  for_each_own_cell(ilevel, [](std::int32_t c) {
    const double d = uold(c, 1);
    double v2 = 0.0;
    for (int k = 2; k <= 4; ++k) {
      uold(c, k) /= d;
      v2 += uold(c, k) * uold(c, k);
    }
    uold(c, 5) = (uold(c, 5) - 0.5 * d * v2) / d;
  });
}

void to_conservative(int ilevel) {
  for_each_own_cell(ilevel, [](std::int32_t c) {
    const double d = uold(c, 1);
    double v2 = 0.0;
    for (int k = 2; k <= 4; ++k) {
      v2 += uold(c, k) * uold(c, k);
      uold(c, k) *= d;
    }
    uold(c, 5) = d * uold(c, 5) + 0.5 * d * v2;
  });
}

// Whether the primitive gas of leaf cell c may form stars: denser than the threshold and not
// more than 2e4 K above the floor temperature (the Jeans or the polytropic floor), and above
// the cut on fluid variable ivar_refine when one is set.
bool may_form(std::int32_t c, const FormationSetup& s) {
  const double d = uold(c, 1);
  if (!(d > s.rho_thr)) return false;
  const double t2 = (gamma - 1.0) * uold(c, 5) * s.scale_T2;
  const double nh = std::max(d, smallr) * s.scale_nH;
  double floor;
  if (jeans_ncells > 0.0) {
    const double l = std::ldexp(1.0, -nlevelmax) * s.scale_l * jeans_ncells * boxlen / aexp;
    floor = l * l / gamma * 2.124425647609024e-8 / x * nh * 1.9971692809113683e-32;
  } else {
    floor = t2_star * std::pow(nh / s.n_thr, g_star - 1.0);
  }
  if (!(t2 - floor <= 2e4)) return false;
  return ivar_refine <= 0 || uold(c, ivar_refine) > var_cut_refine;
}

// The number of star units cell c forms in this step: a Poisson draw (or the truncated scaled
// mean) of the expected number, capped at 0.9 of the cell's gas; what the cap takes off counts
// as lost. In 64 bits: a huge mean must not wrap before the cap.
std::int64_t units_drawn(std::int32_t c, int ilevel, const FormationSetup& s) {
  const double d = uold(c, 1);
  const double m_cell = d * s.cell_vol;
  const double t_ff = 0.5427 * std::sqrt(1.0 / (std::max(d, smallr) * s.g_fac));
  double n_mean = level_dt(ilevel) * m_cell * (eps_star / t_ff) / s.m_unit;
  if (s.t_relax > 0.0 && !cosmo) n_mean *= std::min(1.0, t / s.t_relax);
  std::int64_t n = 0;
  if (randomize_sf) {
    poissdev(localseed, n_mean, n);
  } else {
    const double scaled = poissmeanmult * n_mean;
    n = scaled < 4.611686018427388e18 ? static_cast<std::int64_t>(scaled) : (std::int64_t{1} << 62);
  }
  if (static_cast<double>(n) * s.m_unit > 0.9 * m_cell) {
    const double most = 0.9 * m_cell / s.m_unit;
    const std::int64_t capped = most < 4.611686018427388e18 ? static_cast<std::int64_t>(most)
                                                            : (std::int64_t{1} << 62);
    mstar_lost += static_cast<double>(n - capped) * s.m_unit;
    n = capped;
  }
  if (n > std::numeric_limits<std::int32_t>::max()) {
    std::printf(" Error in star_formation: a cell of level %d forms %lld star units, more than "
                "%d; raise the unit mass (m_star or n_star)\n",
                ilevel, static_cast<long long>(n), std::numeric_limits<std::int32_t>::max());
    std::fflush(stdout);
    clean_stop();
  }
  mstar_tot += static_cast<double>(n) * s.m_unit;
  return n;
}

// The own grids of the level in batches of nvector, in the order of the active list.
template <typename Work>
void for_each_own_batch(int ilevel, Work work) {
  const Communicator& list = active(ilevel);
  BatchVector<std::int32_t> ind_grid;
  for (std::int32_t first = 1; first <= list.ngrid; first += nvector) {
    const int n = static_cast<int>(std::min<std::int32_t>(nvector, list.ngrid - first + 1));
    for (int i = 1; i <= n; ++i) ind_grid(i) = list.igrid(first + i - 1);
    work(ind_grid, n);
  }
}

// A cell that forms a star: its grid, its number of units, and the position group (batch
// and cell position) whose cells the creation takes together.
struct FormingCell {
  std::int32_t cell, grid, units, group;
};

// Selection and draw: flag2 of every cell of the own grids holds its number of units; the
// cells that form (one star each) are listed in creation order.
std::vector<FormingCell> select_and_draw(int ilevel, const FormationSetup& s) {
  std::vector<FormingCell> forming;
  std::int32_t group = 0;
  for_each_own_batch(ilevel, [&](const BatchVector<std::int32_t>& ind_grid, int n) {
    for (int ind = 1; ind <= twotondim; ++ind, ++group)
      for (int i = 1; i <= n; ++i) {
        const std::int32_t c = cell_index(ind, ind_grid(i));
        const std::int64_t units = son(c) == 0 && may_form(c, s) ? units_drawn(c, ilevel, s) : 0;
        flag2(c) = static_cast<std::int32_t>(units);
        if (units >= 1) forming.push_back({c, ind_grid(i), flag2(c), group});
      }
  });
  return forming;
}

// The sums over all processes, the log line and this process's first identity less one.
std::int32_t number_new_stars(int ilevel, std::int32_t nnew) {
  std::int32_t nnew_tot = 0;
  MPI_Allreduce(&nnew, &nnew_tot, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  double mine[2] = {mstar_tot, mstar_lost}, total[2] = {0.0, 0.0};
  MPI_Allreduce(&mine[0], &total[0], 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&mine[1], &total[1], 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  std::vector<std::int32_t> counts(ncpu, 0), running(ncpu, 0);
  counts[myid - 1] = nnew;
  MPI_Allreduce(counts.data(), running.data(), ncpu, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  for (int p = 1; p < ncpu; ++p) running[p] += running[p - 1];
  const std::int32_t nstar_before = nstar_tot;
  if (static_cast<std::int64_t>(nstar_tot) + nnew_tot > std::numeric_limits<std::int32_t>::max()) {
    print_root(" Error in star_formation: more than 2147483647 stars in the run, the range of "
               "their identities");
    clean_stop_all();
  }
  nstar_tot += nnew_tot;
  if (myid == 1 && nnew_tot > 0)
    std::printf(" Level=%s New star=%s Tot=%s Mass=%s Lost=%s%%\n", fmt_i(ilevel, 6).c_str(),
                fmt_i(nnew_tot, 6).c_str(), fmt_i(nstar_tot, 10).c_str(),
                fmt_es(total[0], 10, 3).c_str(),
                fmt_f(100.0 * total[1] / (total[1] + total[0]), 5, 1).c_str());
  return myid == 1 ? nstar_before : nstar_before + running[myid - 2];
}

// k new particles, one in the list of each grid ind_grid(1..k).
void new_particles(const BatchVector<std::int32_t>& ind_grid, int k, BatchVector<std::int32_t>& ind_part) {
  BatchVector<bool> ok;
  for (int j = 1; j <= k; ++j) ok(j) = true;
  remove_free(ind_part, k);
  add_list(ind_part, ind_grid, ok, k);
}

// One star per forming cell (and its debris particle with f_w > 0), numbered from `base` + 1
// in creation order; its mass leaves the gas.
void create_stars(int ilevel, const FormationSetup& s, const std::vector<FormingCell>& forming,
                  std::int32_t base, StarLog& log) {
  const double birth = use_proper_time ? proper_time : t;
  for (std::size_t first = 0; first < forming.size();) {
    // The cells of one position group, at most nvector.
    BatchVector<std::int32_t> ind_grid_new, ind_star, ind_debris;
    int k = 0;
    while (first + k < forming.size() && forming[first + k].group == forming[first].group) {
      ++k;
      ind_grid_new(k) = forming[first + k - 1].grid;
    }
    new_particles(ind_grid_new, k, ind_star);
    if (f_w > 0.0) new_particles(ind_grid_new, k, ind_debris);
    const int ind = (forming[first].cell - ncoarse - 1) / ngridmax + 1;
    const double offset[3] = {((ind - 1) % 2 - 0.5) * s.dx, (((ind - 1) / 2) % 2 - 0.5) * s.dx,
                              ((ind - 1) / 4 - 0.5) * s.dx};
    for (int j = 1; j <= k; ++j) {
      const FormingCell& f = forming[first + j - 1];
      const std::int32_t c = f.cell, g = f.grid, p = ind_star(j);
      const double units = f.units;
      const double d = uold(c, 1);
      for (int dim = 1; dim <= 3; ++dim) {
        xp(p, dim) = (xg(g, dim) + offset[dim - 1] - s.skip[dim - 1]) * s.scale;
        vp(p, dim) = uold(c, dim + 1);
      }
      mp(p) = s.m_unit * units;
      tp(p) = birth;
      idp(p) = base + j;
      levelp(p) = ilevel;
      typep(p) = part_t{FAM_STAR, 0};
      if (f_w > 0.0) {
        mp(p) = units * s.m_unit * (1.0 - eta_sn);
        const std::int32_t q = ind_debris(j);
        for (int dim = 1; dim <= 3; ++dim) {
          xp(q, dim) = xp(p, dim);
          vp(q, dim) = vp(p, dim);
        }
        mp(q) = units * s.m_unit * eta_sn +
                std::min(f_w * units * s.m_unit, 0.5 * (d * s.cell_vol - units * s.m_unit));
        tp(q) = birth;
        idp(q) = -f.units;
        levelp(q) = ilevel;
        typep(q) = part_t{FAM_DEBRIS, 0};
      }
      if (log.is_open()) {
        const double gas[5] = {d, uold(c, 2), uold(c, 3), uold(c, 4),
                               (gamma - 1.0) * uold(c, 5) * s.scale_T2};
        const double pos[3] = {xp(p, 1), xp(p, 2), xp(p, 3)};
        const double vel[3] = {vp(p, 1), vp(p, 2), vp(p, 3)};
        log.line(star_log_record(0, idp(p), ilevel, mp(p), pos, vel, gas, typep(p).tag));
      }
      uold(c, 1) = std::max(d - (1.0 + f_w) * units * s.rho_unit, 0.5 * (d - units * s.rho_unit));
    }
    base += k;
    first += k;
  }
}

}  // namespace

double star_mass_unit() {
  if (m_star >= 0.0) return m_star * mass_sph;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double dx_f = std::ldexp(1.0, -nlevelmax) * boxlen / (coarse_imax - coarse_imin + 1);
  return n_star / (scale_nH * aexp * aexp * aexp) * (dx_f * dx_f * dx_f);
}

void star_formation(int ilevel) {
  if (level_stats(1, ilevel) == 0 || !hydro || static_run) return;
  if (verbose) std::printf(" Entering star_formation\n");
  StarLog log;
  log.open();
  const FormationSetup s(ilevel);

  if (localseed[0] == -1) {
    std::vector<RandomState> seeds;
    rans(ncpu, iseed, seeds);
    localseed = seeds[myid - 1];
  }

  to_primitive(ilevel);
  make_virtual_fine_columns(uold, 1, 4, ilevel);
  const std::vector<FormingCell> forming = select_and_draw(ilevel, s);
  const std::int32_t nnew = static_cast<std::int32_t>(forming.size());
  const std::int32_t nparticles = f_w > 0.0 ? 2 * nnew : nnew;

  // Every process learns the smallest store; a store that cannot take this call's particles
  // stops the run before any slot is taken.
  MPI_Allreduce(&free_part_count, &free_part_count_min, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (free_part_count - nparticles < 0) {
    std::printf(" No more free memory for particles\n Increase npartmax\n");
    std::fflush(stdout);
    clean_stop();
  }
  const std::int32_t base = number_new_stars(ilevel, nnew);
  create_stars(ilevel, s, forming, base, log);
  to_conservative(ilevel);
  log.close();
}

}  // namespace orvane
