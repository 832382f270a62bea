#include "hydro/godunov_fine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/thread_blocks.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/unsplit.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

void verbose_line(const char* routine, int ilevel) {
  if (verbose) std::printf("   Entering %s for level %s\n", routine, fmt_i(ilevel, 2).c_str());
}

// Cell width of `ilevel` in user units.
double level_dx(int ilevel) {
  return std::ldexp(1.0, -ilevel) * boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
}

// Face index triple of face f along direction d, the two other indexes u and w in axis order.
struct FaceIndex {
  int i, j, k;
};
constexpr FaceIndex face_at(int d, int f, int u, int w) {
  return d == 1 ? FaceIndex{f, u, w} : d == 2 ? FaceIndex{u, f, w} : FaceIndex{u, w, f};
}

// Kinetic energy per volume of cell c of uold, the density floored.
double kinetic_energy(std::int32_t c) {
  const double d = std::max(uold(c, 1), smallr);
  const double u = uold(c, 2) / d, v = uold(c, 3) / d, w = uold(c, 4) / d;
  return 0.5 * d * (u * u + v * v + w * w);
}

// Inside a parallel region: visit(first, length) for the cells of the calling thread's
// contiguous block of the own grids of the level, cell position by cell position, in runs of
// consecutive grids: the cells first..first+length-1 of one position, contiguous in every
// per-cell table.
template <typename Visit>
void for_thread_own_runs(const Communicator& own, Visit visit) {
  std::int64_t first, last;
  thread_block(own.ngrid, first, last);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int64_t i = first; i <= last;) {
      std::int64_t end = i + 1;
      while (end <= last && own.igrid(end) == own.igrid(end - 1) + 1) ++end;
      visit(cell_index(ind, own.igrid(i)), static_cast<int>(end - i));
      i = end;
    }
}

// Copies `length` values of column v of `from` into `to`, from cell `first` on.
void copy_cells(FArray<double, 2>& to, FArray<double, 2>& from, std::int32_t first, int length) {
  for (int v = 1; v <= nvar; ++v) {
    double* out = to.at(first, v);
    const double* in = from.at(first, v);
    ORVANE_SLOT_LOOP
    for (int m = 0; m < length; ++m) out[m] = in[m];
  }
}

}  // namespace

GodunovWork& godunov_work() {
  thread_local std::unique_ptr<GodunovWork> work;
  if (!work) work = std::make_unique<GodunovWork>();
  return *work;
}

void set_unew(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  verbose_line("set_unew", ilevel);
  const Communicator& own = active(ilevel);
#pragma omp parallel if (threads_pay(own))
  for_thread_own_runs(own, [](std::int32_t first, int length) {
    copy_cells(unew, uold, first, length);
    const std::int32_t end = first + length;
    if (momentum_feedback > 0)
      for (std::int32_t c = first; c < end; ++c) fb_momentum_new(c) = 0.0;
    if (pressure_fix)
      for (std::int32_t c = first; c < end; ++c) {
        div_vel(c) = 0.0;
        eint_adv(c) = uold(c, 5) - kinetic_energy(c);
      }
  });
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& ghosts = reception(icpu, ilevel);
    if (ghosts.ngrid == 0) continue;
#pragma omp parallel if (threads_pay(ghosts))
    for_thread_batches(ghosts, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= ngrid; ++i) {
          const std::int32_t c = cell_index(ind, ind_grid(i));
          for (int v = 1; v <= nvar; ++v) unew(c, v) = 0.0;
          if (momentum_feedback > 0) fb_momentum_new(c) = 0.0;
          if (pressure_fix) {
            div_vel(c) = 0.0;
            eint_adv(c) = 0.0;
          }
        }
    });
  }
}

void gather_batch_stencils(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel,
                           GodunovWork& work) {
  // Stencils of the batch from the 27 father-level cells around each grid's father.
  BatchVector<std::int32_t> ind_cell;
  for (int i = 1; i <= ngrid; ++i) ind_cell(i) = father(ind_grid(i));
  Cube27 father_cube;
  get3cubefather(ind_cell, father_cube, ngrid, ilevel);
  // Only the stencil cells that the kernel reads.
  const StencilCells& cells = kernel_stencil_cells();
  // The gathers write the accelerations only with gravity; without, the kernel must read zeros
  // also where an earlier batch of a run with gravity left values.
  if (poisson != work.gravity_gathered) {
    if (!poisson) work.stencil_gravity.fill(0.0);
    work.gravity_gathered = poisson;
  }
  if (nlevelmax != levelmin)
    gather_stencil_amr(father_cube, work.stencil_state, work.stencil_gravity, work.stencil_refined,
                       ngrid, ilevel, work.gather, cells, &work.stencil_columns);
  else
    gather_stencil_unigrid(father_cube, work.stencil_state, work.stencil_gravity,
                           work.stencil_refined, ngrid, cells, &work.stencil_columns);
}

void add_batch_fluxes(const BatchVector<std::int32_t>& ind_grid, int ngrid, GodunovWork& work) {
  FaceFlux& flux = work.face_flux;
  FaceDualFlux& dual = work.face_dual_flux;
  // Mass entering each cell through each face, as a fraction of the cell's density, before the
  // fluxes at refined faces are reset.
  if (MC_tracer)
    for (int ind = 1; ind <= twotondim; ++ind) {
      const int p = cell_bit(1, ind), q = cell_bit(2, ind), t = cell_bit(3, ind);
      for (int d = 1; d <= ndim; ++d)
        for (int i = 1; i <= ngrid; ++i) {
          const std::int32_t c = cell_index(ind, ind_grid(i));
          const double w = 1.0 / std::max(uold(c, 1), smallr);
          tracer_flux(c, 2 * d - 1) = w * flux(i, 1 + p, 1 + q, 1 + t, 1, d);
          tracer_flux(c, 2 * d) =
              -w * flux(i, 1 + p + (d == 1), 1 + q + (d == 2), 1 + t + (d == 3), 1, d);
        }
    }

  // Faces beside a refined cell carry no flux here: the finer level supplies it.
  if (nlevelmax > levelmin)
    for (int d = 1; d <= ndim; ++d)
      for (int f = 1; f <= 3; ++f)
        for (int w = 1; w <= 2; ++w)
          for (int u = 1; u <= 2; ++u) {
            const FaceIndex h = face_at(d, f, u, w);
            const FaceIndex l = face_at(d, f - 1, u, w);
            for (int i = 1; i <= ngrid; ++i) {
              if (!work.stencil_refined(i, h.i, h.j, h.k) && !work.stencil_refined(i, l.i, l.j, l.k))
                continue;
              for (int v = 1; v <= nvar; ++v) flux(i, h.i, h.j, h.k, v, d) = 0.0;
              if (pressure_fix) {
                dual(i, h.i, h.j, h.k, 1, d) = 0.0;
                dual(i, h.i, h.j, h.k, 2, d) = 0.0;
              }
            }
          }

  // Conservative update of the grids' own cells, refined or not, run by run of consecutive
  // grids, whose cells of one position are contiguous in unew.
  const auto consecutive = [&](int i) { return ind_grid(i) == ind_grid(i - 1) + 1; };
  for_each_run(ngrid, consecutive, [&](int first, int length) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      const int p = cell_bit(1, ind), q = cell_bit(2, ind), t = cell_bit(3, ind);
      const std::int32_t cell = cell_index(ind, ind_grid(first));
      for (int d = 1; d <= ndim; ++d) {
        const int hi = 1 + p + (d == 1), hj = 1 + q + (d == 2), hk = 1 + t + (d == 3);
        // a += (low face - high face) over the run, for one column of unew.
        const auto add_difference = [&](double* a, const double* low, const double* high) {
          ORVANE_SLOT_LOOP
          for (int m = 0; m < length; ++m) a[m] += low[m] - high[m];
        };
        for (int v = 1; v <= nvar; ++v)
          add_difference(unew.at(cell, v), flux.at(first, 1 + p, 1 + q, 1 + t, v, d),
                         flux.at(first, hi, hj, hk, v, d));
        if (pressure_fix) {
          add_difference(div_vel.at(cell), dual.at(first, 1 + p, 1 + q, 1 + t, 1, d),
                         dual.at(first, hi, hj, hk, 1, d));
          add_difference(eint_adv.at(cell), dual.at(first, 1 + p, 1 + q, 1 + t, 2, d),
                         dual.at(first, hi, hj, hk, 2, d));
        }
      }
    }
  });

  // Coarser leaf cells beside the grids receive the fluxes of the grids' boundary faces.
  std::vector<CoarseCorrection>& corrections = work.coarse_corrections;
  corrections.clear();
  if (nlevelmax == levelmin) return;
  for (int d = 1; d <= ndim; ++d)
    for (int side = 1; side <= 2; ++side) {
      const int f = side == 1 ? 1 : 3;
      const double factor = side == 1 ? -0.125 : 0.125;
      BatchVector<std::int32_t> slot, cell;
      int n = 0;
      for (int i = 1; i <= ngrid; ++i) {
        const std::int32_t nb = nbor(ind_grid(i), 2 * (d - 1) + side);
        if (son(nb) == 0) {
          ++n;
          slot(n) = i;
          cell(n) = nb;
        }
      }
      for (int v = 1; v <= nvar; ++v)
        for (int m = 1; m <= n; ++m)
          for (int w = 1; w <= 2; ++w)
            for (int u = 1; u <= 2; ++u) {
              const FaceIndex h = face_at(d, f, u, w);
              corrections.push_back({&unew(cell(m), v), factor * flux(slot(m), h.i, h.j, h.k, v, d)});
            }
      if (pressure_fix)
        for (int m = 1; m <= n; ++m)
          for (int w = 1; w <= 2; ++w)
            for (int u = 1; u <= 2; ++u) {
              const FaceIndex h = face_at(d, f, u, w);
              corrections.push_back({&div_vel(cell(m)), factor * dual(slot(m), h.i, h.j, h.k, 1, d)});
              corrections.push_back({&eint_adv(cell(m)), factor * dual(slot(m), h.i, h.j, h.k, 2, d)});
            }
    }
}

void godfine1(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel, GodunovWork& work) {
  gather_batch_stencils(ind_grid, ngrid, ilevel, work);
  const double dx = level_dx(ilevel);
  unsplit(work.stencil_columns, work.stencil_gravity, work.face_flux, work.face_dual_flux, dx, dx,
          dx, level_dt(ilevel), ngrid);
  add_batch_fluxes(ind_grid, ngrid, work);
}

void godunov_fine(int ilevel) {
  if (static_run || level_stats(1, ilevel) == 0) return;
  verbose_line("godunov_fine", ilevel);
  const Communicator& own = active(ilevel);
  std::vector<std::vector<CoarseCorrection>> corrections(batch_count(own));
#pragma omp parallel if (threads_pay(own))
  {
    GodunovWork& work = godunov_work();
    unsplit_work();  // the kernel's arrays too, before the first batch
    // Batches at level boundaries cost more (prolongation, corrections of the coarser cells) and
    // gather in parts of the list, so they are handed out one by one; each updates only its own
    // grids' cells and keeps the corrections of the coarser cells for later.
    for_shared_batches(own, [&](std::int64_t b, const BatchVector<std::int32_t>& ind_grid, int ngrid) {
      godfine1(ind_grid, ngrid, ilevel, work);
      corrections[b - 1] = work.coarse_corrections;
    });
  }
  // In batch order, as one thread would have added them.
  for (const std::vector<CoarseCorrection>& batch : corrections)
    for (const CoarseCorrection& c : batch) *c.target += c.value;
}

void set_uold(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  verbose_line("set_uold", ilevel);
  const double dx = level_dx(ilevel);
  const Communicator& own = active(ilevel);
#pragma omp parallel if (threads_pay(own))
  for_thread_own_runs(own, [&](std::int32_t first, int length) {
    copy_cells(uold, unew, first, length);
    const std::int32_t end = first + length;
    if (momentum_feedback > 0)
      for (std::int32_t c = first; c < end; ++c) fb_momentum_old(c) = fb_momentum_new(c);
    if (pressure_fix)
      for (std::int32_t c = first; c < end; ++c) {
        const double d = std::max(uold(c, 1), smallr);
        const double e_kin = kinetic_energy(c);
        const double e_cons = uold(c, 5) - e_kin;
        const double s = std::abs(div_vel(c)) * dx / level_dt(ilevel);
        const double r = std::max(s, 3.0 * expansion_rate * dx);
        const double e_trunc = beta_fix * d * r * r;
        // A NaN energy fails the test too and falls back to the advected one.
        if (!(e_cons >= e_trunc)) uold(c, 5) = e_kin + eint_adv(c);
      }
  });
}

void add_gravity_source_terms(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  verbose_line("add_gravity_source_terms", ilevel);
  const double h = 0.5 * level_dt(ilevel);
  const Communicator& own = active(ilevel);
#pragma omp parallel if (threads_pay(own))
  for_thread_own_runs(own, [&](std::int32_t first, int length) {
    for (std::int32_t c = first; c < first + length; ++c) {
      const double d = std::max(unew(c, 1), smallr);
      const double u = unew(c, 2) / d, v = unew(c, 3) / d, w = unew(c, 4) / d;
      const double e_kin = 0.5 * d * (u * u + v * v + w * w);
      // The momentum changes by h d_old g: the density at the start of the step.
      double d_old = std::max(uold(c, 1), smallr);
      if (strict_equilibrium > 0) d_old -= equilibrium_density(c);
      const double k = h * d_old / d;
      const double u1 = u + k * force(c, 1), v1 = v + k * force(c, 2), w1 = w + k * force(c, 3);
      unew(c, 2) = d * u1;
      unew(c, 3) = d * v1;
      unew(c, 4) = d * w1;
      unew(c, 5) = (unew(c, 5) - e_kin) + 0.5 * d * (u1 * u1 + v1 * v1 + w1 * w1);
    }
  });
}

void add_pdv_source_terms(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  verbose_line("add_pdv_source_terms", ilevel);
  const double dx = level_dx(ilevel);
  const double dt = level_dt(ilevel);
  const Communicator& own = active(ilevel);
#pragma omp parallel if (threads_pay(own))
  for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
    GridNbors igridn;
    getnborgrids(ind_grid, igridn, ngrid);
    for (int ind = 1; ind <= twotondim; ++ind) {
      BatchVector<double> div;
      for (int i = 1; i <= ngrid; ++i) div(i) = 0.0;
      for (int d = 1; d <= ndim; ++d) {
        BatchVector<double> vel[2], dist[2];
        for (int side = 1; side <= 2; ++side) {
          const int g = nbor_grid_tab(d, side, ind);
          const int child = nbor_cell_tab(d, side, ind);
          for (int i = 1; i <= ngrid; ++i) {
            std::int32_t c;
            if (igridn(i, g) > 0) {
              c = cell_index(child, igridn(i, g));
              dist[side - 1](i) = dx;
            } else {
              c = nbor(ind_grid(i), 2 * (d - 1) + side);
              dist[side - 1](i) = 1.5 * dx;
            }
            vel[side - 1](i) = uold(c, 1 + d) / std::max(uold(c, 1), smallr);
          }
        }
        for (int i = 1; i <= ngrid; ++i)
          div(i) += (vel[1](i) - vel[0](i)) / (dist[0](i) + dist[1](i));
      }
      for (int i = 1; i <= ngrid; ++i) {
        const std::int32_t c = cell_index(ind, ind_grid(i));
        const double e = uold(c, 5) - kinetic_energy(c);
        eint_adv(c) -= (gamma - 1.0) * dt * e * div(i);
      }
    }
  });
}

}  // namespace orvane
