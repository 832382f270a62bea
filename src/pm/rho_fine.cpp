#include "pm/rho_fine.hpp"

#include <mpi.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_batches.hpp"
#include "amr/thread_blocks.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/quist_parameters.hpp"
#include "pm/cell_deposit.hpp"
#include "pm/cloud_geometry.hpp"
#include "pm/gas_particles.hpp"
#include "pm/lone_depositors.hpp"
#include "pm/particle_batches.hpp"
#include "pm/particle_deposit.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/gravity_fields.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// 1 on a level whose rho holds exactly the gas deposit of the last multipole pass: a call at
// sub-step 1 above levelmin builds on it instead of making a pass of its own.
FixedArray<std::int8_t, MAXLEVEL> gas_deposit_fresh(0);

// Which grids of the particle and gas cell deposits several threads reach, and the threads' sums
// of them. Kept between calls, so that its per-grid marks are not allocated again at every level
// step.
LoneDepositors lone;

// visit(cell) for the 8 cells of every grid of a list, in a parallel loop over its batches.
template <typename Visit>
void for_list_cells(const Communicator& list, Visit visit) {
  for_each_batch(list, [&](const BatchVector<std::int32_t>& ind_grid, int n) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= n; ++i) visit(cell_index(ind, ind_grid(i)));
  });
}

// The chosen fields of the ghost grids of the level set to zero.
void clear_ghosts(int ilevel, bool clear_rho, bool clear_phi, bool clear_coarse) {
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    for_list_cells(reception(icpu, ilevel), [&](std::int32_t c) {
      if (clear_rho) rho(c) = 0.0;
      if (clear_phi) phi(c) = 0.0;
      if (clear_coarse) coarse_rho(c) = 0.0;
    });
}

// body(sums) on every thread of one parallel region, each thread with moment sums of its own
// that start from 0 and sit alone on their cache line (threads adding to neighbouring sums
// would fight over the line); at levelmin they are added to multipole in thread order, so that
// a given thread count gives the same multipole in every run.
template <typename Body>
void with_thread_sums(int ilevel, Body body) {
  struct alignas(64) Sums {
    FixedArray<double, 4> s = FixedArray<double, 4>(0.0);
  };
  std::vector<Sums> partial(static_cast<std::size_t>(threads_available()));
#pragma omp parallel
  body(partial[static_cast<std::size_t>(thread_number())].s);
  if (ilevel == levelmin)
    for (const Sums& p : partial)
      for (int k = 1; k <= 4; ++k) multipole(k) += p.s(k);
}

// body(sums, sharing) on every thread of one parallel region (with_thread_sums) for a deposit
// from the thread's grids `from`: sharing(ind_grid, n) tells where a batch of them may meet
// other threads' deposits, and after every thread's deposit the threads' sums of the grids
// several threads reach are added into the fields in thread order.
template <typename Body>
void with_deposit_sharing(int ilevel, DepositGrids from, Body body) {
  if (threads_available() > 1) lone.start_call(from);
  with_thread_sums(ilevel, [&](FixedArray<double, 4>& sums) {
    const bool threads = thread_count() > 1;
    if (threads) lone.mark(ilevel);
    auto sharing = [threads](const BatchVector<std::int32_t>& ind_grid, int n) {
      return threads ? lone.sharing(ind_grid, n) : DepositSharing::none();
    };
    body(sums, sharing);
    if (threads) lone.merge(ilevel);
  });
}

}  // namespace

void multipole_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering multipole_fine for level%s\n", fmt_i(ilevel, 2).c_str());
  const LevelGeometry geo(ilevel);
  const double dx_loc = geo.dx * geo.scale;
  for_list_cells(active(ilevel), [](std::int32_t c) {
    for (int k = 1; k <= 4; ++k) unew(c, k) = 0.0;
  });
  for_each_batch(active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
    BatchPositions xx;
    BatchVector<std::int32_t> leaf;
    BatchVector<double> dens;
    for (int ind = 1; ind <= twotondim; ++ind) {
      const double offset[3] = {(((ind - 1) & 1) - 0.5) * geo.dx, ((((ind - 1) >> 1) & 1) - 0.5) * geo.dx,
                                (((ind - 1) >> 2) - 0.5) * geo.dx};
      int nleaf = 0;
      for (int i = 1; i <= n; ++i) {
        const std::int32_t cell = cell_index(ind, ind_grid(i));
        const std::int32_t child = son(cell);
        if (child > 0) {
          // A split cell holds what its child grid holds, computed before (finest level first).
          for (int c = 1; c <= twotondim; ++c)
            for (int k = 1; k <= 4; ++k) unew(cell, k) += unew(cell_index(c, child), k);
          continue;
        }
        leaf(++nleaf) = cell;
        for (int d = 1; d <= 3; ++d)
          xx(nleaf, d) = (xg(ind_grid(i), d) + offset[d - 1] - geo.skip[d - 1]) * geo.scale;
      }
      auto add_mass = [&](int j, double m) {
        unew(leaf(j), 1) += m;
        for (int d = 1; d <= 3; ++d) unew(leaf(j), 1 + d) += m * xx(j, d);
      };
      if (hydro)
        for (int j = 1; j <= nleaf; ++j) add_mass(j, std::max(uold(leaf(j), 1), smallr) * geo.vol_loc);
      if (gravity_rho_ana_type > 0 && nleaf > 0) {
        rho_ana(xx, dens, dx_loc, nleaf);
        for (int j = 1; j <= nleaf; ++j) add_mass(j, dens(j) * geo.vol_loc);
      }
    }
  });
  for (int k = 1; k <= 4; ++k) make_virtual_fine_column(unew, k, ilevel);
}

void cic_from_multipole(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering cic_from_multipole for level%s\n", fmt_i(ilevel, 2).c_str());
  clear_ghosts(ilevel, true, false, false);
  for_list_cells(active(ilevel), [](std::int32_t c) { rho(c) = 0.0; });
  for (int ib = 1; ib <= nboundary; ++ib)
    for_list_cells(bnd_grids(ib, ilevel), [](std::int32_t c) { rho(c) = 0.0; });
  if (!hydro) return;
  // Each thread takes its own block of batches; deposits into grids that no other thread's cells
  // can reach add into rho directly, the others into the thread's own sums, added into rho in
  // thread order after every thread's deposit.
  with_deposit_sharing(ilevel, DepositGrids::cell_batches, [&](FixedArray<double, 4>& sums, auto sharing) {
    for_thread_batches(active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
      cic_cell(ind_grid, n, ilevel, sums, sharing(ind_grid, n));
    });
  });
}

void multipole_pass(int ilevel) {
  if (ilevel == levelmin) multipole.fill(0.0);
  for (int lev = nlevelmax; lev >= ilevel; --lev) {
    if (hydro) multipole_fine(lev);
    cic_from_multipole(lev);
    make_virtual_reverse_dp(rho, lev);
    make_virtual_fine_dp(rho, lev);
    gas_deposit_fresh(lev) = 1;
  }
}

void rho_from_current_level(int ilevel) {
  // Each thread takes one contiguous block of each grid list; deposits into grids that no other
  // thread's particles can reach add into the fields directly, the others into the thread's
  // own sums, added into the fields after every thread's deposit.
  with_deposit_sharing(ilevel, DepositGrids::particle_grids, [&](FixedArray<double, 4>& sums, auto sharing) {
    auto keep = [](std::int32_t p) { return is_not_tracer(typep(p)); };
    auto flush = [&](const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                     const BatchVector<std::int32_t>& ind_grid_part, int ng, int np) {
      cic_amr(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, sums, sharing(ind_grid, ng));
    };
    ParticleBatcher<decltype(keep), decltype(flush), decltype(&fetch_for_deposit)> batcher(keep, flush,
                                                                                          fetch_for_deposit);
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& list = grid_list(icpu, ilevel);
      std::int64_t first, last;
      thread_block(list.ngrid, first, last);
      for (std::int64_t i = first; i <= last; ++i) batcher.add_grid(list.igrid(i));
      batcher.finish();
    }
  });
}

void rho_fine(int ilevel, int icount) {
  if (!poisson || level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering rho_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  const LevelGeometry geo(ilevel);
  const double scale = geo.scale;

  // The gas and analytic mass of this level and every finer one.
  if (gas_part_mode && amr_struct) {
    // The gas is still carried by particles: its source comes from them, on this level alone.
    if (ilevel == levelmin) multipole.fill(0.0);
    if (hydro) multipole_from_current_level(ilevel);
    cic_from_multipole(ilevel);
    make_virtual_reverse_dp(rho, ilevel);
    make_virtual_fine_dp(rho, ilevel);
    gas_deposit_fresh(ilevel) = 1;
  } else if (ilevel == levelmin || icount > 1) {
    multipole_pass(ilevel);
  }
  // Otherwise the coarser level's pass has just laid the gas into this level, which no call
  // since has touched.
  assert(gas_deposit_fresh(ilevel) == 1);
  gas_deposit_fresh(ilevel) = 0;

  // The refinement count starts from zero; below cic_levelmax the dark matter of that level is
  // handed down unchanged.
  const bool inherit = cic_levelmax > 0 && ilevel > cic_levelmax;
  for_each_batch(active(ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= n; ++i) {
        const std::int32_t c = cell_index(ind, ind_grid(i));
        phi(c) = 0.0;
        if (ilevel == cic_levelmax) coarse_rho(c) = 0.0;
        if (inherit) {
          coarse_rho(c) = coarse_rho(father(ind_grid(i)));
          rho(c) += coarse_rho(c);
        }
      }
  });

  // The gas mass of each cell in units of the reference mass.
  const bool marks = m_refine(ilevel) > -1.0;
  if (marks && hydro) {
    const double threshold = std::max(smallr, mass_sph / geo.vol_loc);
    for_list_cells(active(ilevel), [&](std::int32_t c) {
      if (ivar_refine <= 0 || uold(c, ivar_refine) / std::max(uold(c, 1), smallr) > var_cut_refine)
        phi(c) = rho(c) / threshold;
    });
  }

  // Ghost cells become pure accumulators of what is deposited into them from here on; their
  // owners receive it by the reverse exchange.
  clear_ghosts(ilevel, true, true, ilevel == cic_levelmax);
  if (pic) rho_from_current_level(ilevel);

  make_virtual_reverse_dp(rho, ilevel);
  make_virtual_fine_dp(rho, ilevel);
  if (ilevel == cic_levelmax) make_virtual_reverse_dp(coarse_rho, ilevel);
  if (cic_levelmax > 0 && ilevel >= cic_levelmax) make_virtual_fine_dp(coarse_rho, ilevel);
  if (marks) {
    make_virtual_reverse_dp(phi, ilevel);
    make_virtual_fine_dp(phi, ilevel);
  }

  if (ilevel == levelmin) {
    FixedArray<double, 4> total(0.0);
    MPI_Allreduce(&multipole(1), &total(1), 4, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    multipole = total;
  }
  if (nboundary == 0) {
    mean_density = multipole(1) / (scale * scale * scale);
    if (debug) std::printf(" rho_average= %s\n", free_real(mean_density).c_str());
  } else {
    mean_density = 0.0;
  }

  for (int ib = 1; ib <= nboundary; ++ib) {
    const Communicator& list = bnd_grids(ib, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i)
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t c = cell_index(ind, list.igrid(i));
        phi(c) = 0.0;
        rho(c) = 0.0;
      }
  }

  if (marks) {
    const double threshold = m_refine(ilevel);
    for_list_cells(active(ilevel), [&](std::int32_t c) { new_cpu_map(c) = phi(c) >= threshold ? 1 : 0; });
    make_virtual_fine_int(new_cpu_map, ilevel);
  }
}

}  // namespace orvane
