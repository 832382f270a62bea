/*
 * Turns old debris particles into supernova explosions in the gas. kinetic_feedback collects the
 * particles of each process into one global list, removes them, and shares the list by sums, so
 * that every process knows every supernova. average_sn then measures the bubbles over the leaf
 * cells of all processes, and sedov_blast uses those measures to load mass, momentum and energy
 * into uold, each process on its own cells. Both must use the same radius and the same distance
 * test, or the deposited amounts would not add up to what was removed. The refined and ghost cells
 * are refreshed last.
 */
#include "starformation/kinetic_feedback.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/upload_fine.hpp"
#include "pm/particle_list.hpp"
#include "pm/pm_commons.hpp"
#include "starformation/own_leaf_cells.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/star_formation.hpp"

namespace orvane {

namespace {

constexpr double parsec = 3.0856776e18;  // cm

// The supernovae whose bubble may reach the grid centred at grid_centre (cells of size h).
void supernovae_near(const FArray<double, 2>& xsn, int n, double rmax, const double grid_centre[3],
                     double h, std::vector<int>& near) {
  // The caller reuses one list for all grids, so it is emptied first. The test here is a coarse
  // filter per grid; the exact distance is checked cell by cell later.
  near.clear();
  for (int i = 1; i <= n; ++i) {
    const double x[3] = {xsn(i, 1), xsn(i, 2), xsn(i, 3)};
    if (grid_may_reach(grid_centre, h, x, rmax)) near.push_back(i);
  }
}

// Gives each supernova that no process's leaf cell holds and whose bubble is empty (V = 0 and
// a summed host volume of 0) the own leaf cell nearest to it on one process (the lowest-numbered
// of those at the least distance), so that its mass is not lost; k becomes that cell's volume.
void adopt_orphans(const FArray<double, 2>& xsn, FArray<double, 1>& vol, FArray<double, 1>& k,
                   FArray<std::int32_t, 1>& host, int n) {
  std::vector<int> orphans;
  for (int i = 1; i <= n; ++i)
    if (vol(i) == 0.0 && k(i) == 0.0) orphans.push_back(i);
  if (orphans.empty()) return;  // the same on every process: vol and k are global sums
  const std::size_t m = orphans.size();
  // Matches the memory layout of MPI_DOUBLE_INT, a double followed by an int; the order of the
  // fields must stay.
  struct DistanceRank {
    double d;
    int rank;
  };
  // A process without leaf cells keeps the largest double as its distance, so it loses to any
  // process that found a cell.
  std::vector<DistanceRank> best(m, {std::numeric_limits<double>::max(), myid - 1});
  std::vector<std::int32_t> cell(m, -1);
  std::vector<double> volume(m, 0.0);
  for_own_leaf_cells([](const double*, double) { return true; },
                     [&](std::int32_t c, const double* centre, double h, int) {
                       for (std::size_t j = 0; j < m; ++j) {
                         double d2 = 0.0;
                         for (int d = 0; d < 3; ++d) {
                           const double e = centre[d] - xsn(orphans[j], d + 1);
                           d2 += e * e;
                         }
                         if (d2 < best[j].d) {
                           best[j].d = d2;
                           cell[j] = c;
                           volume[j] = h * h * h;
                         }
                       }
                     });
  // MPI_MINLOC returns the least distance with its rank, and the lower rank on a tie, so all
  // processes agree on one winner.
  std::vector<DistanceRank> chosen(m);
  MPI_Allreduce(best.data(), chosen.data(), static_cast<int>(m), MPI_DOUBLE_INT, MPI_MINLOC,
                MPI_COMM_WORLD);
  // Only the winner fills in its volume and the rest add zero, so the sum hands that volume to
  // every process.
  std::vector<double> mine(m, 0.0), sum(m, 0.0);
  for (std::size_t j = 0; j < m; ++j)
    if (chosen[j].rank == myid - 1 && cell[j] > 0) {
      host(orphans[j]) = cell[j];
      mine[j] = volume[j];
    }
  MPI_Allreduce(mine.data(), sum.data(), static_cast<int>(m), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (std::size_t j = 0; j < m; ++j) k(orphans[j]) = sum[j];
}

// Adds mass density rho moving with velocity u to cell c of uold, with the heat e_th.
void deposit(std::int32_t c, double rho, const double u[3], double e_th) {
  uold(c, 1) += rho;
  for (int d = 0; d < 3; ++d) uold(c, d + 2) += rho * u[d];
  // The total energy takes the heat plus the kinetic energy of the added gas: rho = 2, u = (3, 0,
  // 0) and e_th = 1 add 1 + 0.5 * 2 * 9 = 10.
  uold(c, 5) += e_th + 0.5 * rho * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
}

}  // namespace

double bubble_radius() {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double scale = boxlen / (coarse_imax - coarse_imin + 1);
  // Cell size of the finest allowed level, whether or not grids exist there: boxlen = 1, one
  // coarse cell and nlevelmax = 10 give 1/1024.
  const double dx_min = std::ldexp(1.0, -nlevelmax) * scale;
  return std::max(2.0 * dx_min * scale_l / aexp, rbubble * parsec) / scale_l;
}

void average_sn(const FArray<double, 2>& xsn, FArray<double, 1>& vol, FArray<double, 2>& q,
                FArray<double, 1>& k, FArray<std::int32_t, 1>& host, int n) {
  if (verbose) std::printf(" Entering average_SN\n");
  const double rmax = bubble_radius();
  const double rmax2 = rmax * rmax;
  // Sums in one block, in the order of the exchange: volumes, offsets, squared offsets, host
  // volumes.
  std::vector<double> sums(8 * static_cast<std::size_t>(n), 0.0);
  // The four views index one flat array. For n = 2 the volumes take entries 0 to 1, the offsets 2
  // to 7, the squares 8 to 13 and the host volumes 14 to 15.
  auto volume_sum = [&](int i) -> double& { return sums[i - 1]; };
  auto offset_sum = [&](int i, int d) -> double& { return sums[n + 3 * (i - 1) + d]; };
  auto square_sum = [&](int i, int d) -> double& { return sums[4 * n + 3 * (i - 1) + d]; };
  auto host_volume = [&](int i) -> double& { return sums[7 * n + i - 1]; };
  for (int i = 1; i <= n; ++i) host(i) = -1;

  std::vector<int> near;
  for_own_leaf_cells(
      [&](const double* grid_centre, double h) {
        supernovae_near(xsn, n, rmax, grid_centre, h, near);
        return !near.empty();
      },
      [&](std::int32_t c, const double* centre, double h, int) {
        const double v = h * h * h;
        for (int i : near) {
          double d[3], d2 = 0.0;
          for (int a = 0; a < 3; ++a) {
            d[a] = centre[a] - xsn(i, a + 1);
            d2 += d[a] * d[a];
          }
          if (d2 < rmax2) {
            volume_sum(i) += v;
            for (int a = 0; a < 3; ++a) {
              offset_sum(i, a) += v * d[a] / rmax;
              square_sum(i, a) += v * (d[a] / rmax) * (d[a] / rmax);
            }
          }
          // This test stands apart from the distance test, since a coarse host cell can have its
          // centre outside the bubble: with h = 8, a radius of 2 and an offset of 3 along one
          // axis, the cell holds the supernova but adds nothing to its volume.
          if (std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])}) <= 0.5 * h) {
            host(i) = c;
            host_volume(i) = v;
          }
        }
      });
  // Volumes, offsets, squares and host volumes as four sums, in that order.
  std::vector<double> total(sums.size(), 0.0);
  // Start and length of each part, in units of n.
  const std::size_t parts[4][2] = {{0, 1}, {1, 3}, {4, 3}, {7, 1}};
  for (const auto& p : parts)
    MPI_Allreduce(sums.data() + p[0] * n, total.data() + p[0] * n, static_cast<int>(p[1] * n),
                  MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  // The views refer to sums by reference, so after the swap they read the global totals.
  sums.swap(total);
  for (int i = 1; i <= n; ++i) {
    vol(i) = volume_sum(i);
    // k has two meanings: the host cell's volume while vol is 0, and the shape factor below once
    // the bubble holds a centre. sedov_blast tells them apart by vol.
    k(i) = host_volume(i);
    for (int a = 0; a < 3; ++a) q(i, a + 1) = 0.0;
    if (vol(i) > 0.0) {
      double spread = 0.0;
      for (int a = 0; a < 3; ++a) {
        q(i, a + 1) = offset_sum(i, a) / vol(i);
        spread += square_sum(i, a) / vol(i) - q(i, a + 1) * q(i, a + 1);
      }
      // Half the variance of the scaled offsets, summed over the axes. Two equal cells at +0.5 and
      // -0.5 on one axis give a mean of 0, a spread of 0.25 and k = 0.125; a single cell gives 0.
      // The lower bound removes negative rounding residue.
      k(i) = std::max(0.0, 0.5 * spread);
    }
  }
  // Must follow the global sums, because a supernova without a cell on this process may have one
  // on another.
  adopt_orphans(xsn, vol, k, host, n);
  if (verbose) std::printf(" Exiting average_SN\n");
}

void sedov_blast(const FArray<double, 2>& xsn, const FArray<double, 2>& vsn,
                 const FArray<double, 1>& mdebris, const FArray<double, 1>& mstar,
                 const FArray<std::int32_t, 1>& host, const FArray<double, 1>& vol,
                 const FArray<double, 2>& q, const FArray<double, 1>& k, int n) {
  if (verbose) std::printf(" Entering Sedov_blast\n");
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double msun = 1.9891e33 / (scale_l * scale_l * scale_l * scale_d);
  // Energy per unit of stellar mass, brought to code units by the square of the velocity unit.
  const double e_sn = 5.02739932632849e16 / (scale_v * scale_v);
  const double rmax = bubble_radius();
  const double rmax2 = rmax * rmax;

  // Loads of each supernova: mass density, heat density and velocity amplitude.
  std::vector<double> rho(n + 1), e_th(n + 1), amp(n + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    // With sf_imf, debris up to mass_star_max solar masses uses eta_ssn, or no energy at all below
    // mass_sne_min; its mass and momentum are deposited all the same.
    double eta = eta_sn;
    if (sf_imf && mdebris(i) <= mass_star_max * msun)
      eta = mdebris(i) < mass_sne_min * msun ? 0.0 : eta_ssn;
    const double energy = eta * e_sn * mstar(i);
    if (vol(i) > 0.0) {
      rho[i] = mdebris(i) / vol(i);
      if (k(i) != 0.0) {
        e_th[i] = (1.0 - f_ek) * energy / vol(i);
        // Chosen so that the radial field holds f_ek * energy over the whole bubble: its kinetic
        // energy is mdebris * amp^2 * k. With f_ek * energy = 4, mdebris = 2 and k = 0.125, amp is
        // 4.
        amp[i] = std::sqrt(f_ek * energy / mdebris(i) / k(i));
      } else {
        // With no spread of offsets there is no radial field to carry energy, so the f_ek share
        // becomes heat too and amp stays 0.
        e_th[i] = energy / vol(i);
      }
    } else {
      // No cell centre in the bubble: k is the volume of the host or adopted cell, and the whole
      // load goes there.
      rho[i] = mdebris(i) / k(i);
      e_th[i] = energy / k(i);
    }
  }

  std::vector<int> near;
  for_own_leaf_cells(
      [&](const double* grid_centre, double h) {
        supernovae_near(xsn, n, rmax, grid_centre, h, near);
        return !near.empty();
      },
      [&](std::int32_t c, const double* centre, double, int) {
        for (int i : near) {
          double d[3], d2 = 0.0;
          for (int a = 0; a < 3; ++a) {
            d[a] = centre[a] - xsn(i, a + 1);
            d2 += d[a] * d[a];
          }
          // The same strict test as in average_sn, so the cells loaded are those whose volumes
          // make up vol.
          if (!(d2 < rmax2)) continue;
          double u[3];
          // Taking off the mean offset q makes the radial part sum to zero momentum over the
          // bubble, so the gas gains just the debris momentum, even where the cells lie unevenly
          // around the supernova.
          for (int a = 0; a < 3; ++a) u[a] = vsn(i, a + 1) + amp[i] * (d[a] / rmax - q(i, a + 1));
          deposit(c, rho[i], u, e_th[i]);
        }
      });
  // Supernovae whose bubble holds no cell centre go whole into their host cell.
  for (int i = 1; i <= n; ++i)
    if (vol(i) == 0.0 && host(i) > 0) {
      // host is positive only on a process that holds the cell; the others skip the supernova.
      const double u[3] = {vsn(i, 1), vsn(i, 2), vsn(i, 3)};
      deposit(host(i), rho[i], u, e_th[i]);
    }
  if (verbose) std::printf(" Exiting Sedov_blast\n");
}

void kinetic_feedback() {
  if (!hydro) return;
  if (verbose) std::printf(" Entering make_sn\n");
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double now = use_proper_time ? proper_time : t;
  // t_sne counts millions of years, here turned into seconds and then into code time; the proper
  // clock has a time unit smaller by aexp squared.
  const double delay = use_proper_time ? t_sne * 3.15576e13 / (scale_t / (aexp * aexp))
                                       : t_sne * 3.15576e13 / scale_t;
  const double t0 = now - delay;

  // The exploding debris particles of this process and their grids, in walk order: process
  // lists 1..ncpu, levelmin grids in list order, particles in grid-list order.
  std::vector<std::int32_t> parts, grids;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    std::int32_t igrid = level_head(icpu, levelmin);
    for (std::int32_t j = 1; j <= level_count(icpu, levelmin); ++j) {
      std::int32_t ipart = grid_part_head(igrid);
      for (std::int32_t m = 1; m <= grid_part_count(igrid); ++m) {
        // Particles are only noted here and removed after the walk, since unlinking one now would
        // disturb the chain that nextp follows.
        if (is_debris(typep(ipart)) && tp(ipart) < t0) {
          parts.push_back(ipart);
          grids.push_back(igrid);
        }
        ipart = nextp(ipart);
      }
      igrid = grid_next(igrid);
    }
  }

  std::vector<std::int32_t> counts(ncpu, 0), all(ncpu, 0);
  counts[myid - 1] = static_cast<std::int32_t>(parts.size());
  MPI_Allreduce(counts.data(), all.data(), ncpu, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  // Each process gets a run of slots after those of lower ranks: counts of 2, 0 and 3 give n = 5,
  // and the third process has first = 2 and fills slots 3 to 5.
  int n = 0, first = 0;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    if (icpu < myid) first += all[icpu - 1];
    n += all[icpu - 1];
  }
  // n is the same everywhere, so all processes leave together and none waits in a later collective
  // call.
  if (n == 0) return;
  if (myid == 1) {
    std::printf(" -----------------------------------------------\n");
    std::printf(" Number of GMC to explode=%12d\n", n);
    std::printf(" -----------------------------------------------\n");
  }

  // This process's slice of the list; zeros elsewhere.
  FArray<double, 2> xsn, vsn;
  FArray<double, 1> mdebris, mstar;
  xsn.allocate1({n, 3}, "xsn");
  vsn.allocate1({n, 3}, "vsn");
  mdebris.allocate1({n}, "mdebris");
  mstar.allocate1({n}, "mstar");
  const double m_unit = star_mass_unit();
  for (std::size_t j = 0; j < parts.size(); ++j) {
    const int i = first + static_cast<int>(j) + 1;
    const std::int32_t p = parts[j];
    for (int d = 1; d <= 3; ++d) {
      xsn(i, d) = xp(p, d);
      vsn(i, d) = vp(p, d);
    }
    mdebris(i) = mp(p);
    // The debris id holds the stellar mass as a negative count of star mass units: an id of -3
    // means three units.
    mstar(i) = -static_cast<double>(idp(p)) * m_unit;
  }

  // The debris particles leave the store.
  for (std::size_t done = 0; done < parts.size();) {
    // Removal works in batches of at most nvector. The particle data were copied above, before the
    // slots are given up, and each batch leaves its grid lists before it is freed.
    BatchVector<std::int32_t> ind_part, ind_grid;
    BatchVector<bool> ok;
    int np = 0;
    while (done < parts.size() && np < nvector) {
      ++np;
      ind_part(np) = parts[done];
      ind_grid(np) = grids[done];
      ok(np) = true;
      ++done;
    }
    remove_list(ind_part, ind_grid, ok, np);
    add_free_cond(ind_part, ok, np);
  }

  // Each slot is filled by one process and zero on the others, so a plain sum gathers the full
  // list everywhere.
  auto sum_all = [](double* a, int count) {
    MPI_Allreduce(MPI_IN_PLACE, a, count, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  };
  sum_all(xsn.data(), 3 * n);
  sum_all(vsn.data(), 3 * n);
  sum_all(mdebris.data(), n);
  sum_all(mstar.data(), n);

  FArray<double, 1> vol, k;
  FArray<double, 2> q;
  FArray<std::int32_t, 1> host;
  vol.allocate1({n}, "vol_sn");
  k.allocate1({n}, "ekblast");
  q.allocate1({n, 3}, "avg_sn");
  host.allocate1({n}, "ind_blast");
  average_sn(xsn, vol, q, k, host, n);
  sedov_blast(xsn, vsn, mdebris, mstar, host, vol, q, k, n);

  // The blast changed own leaf cells only. Going from fine to coarse lets each level take
  // refined-cell values from a finer level that is already up to date, before its ghosts are
  // refreshed.
  for (int ilevel = nlevelmax; ilevel >= levelmin; --ilevel) {
    upload_fine(ilevel);
    make_virtual_fine_columns(uold, 1, nvar, ilevel);
  }
}

}  // namespace orvane
