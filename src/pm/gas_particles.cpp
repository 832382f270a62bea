#include "pm/gas_particles.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/units.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/quist_parameters.hpp"
#include "pm/particle_list.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

bool is_gas_particle(std::int32_t ipart) { return idp(ipart) == 1; }

void announce(const char* routine, int ilevel) {
  if (verbose) std::printf("   Entering %s for level %s\n", routine, fmt_i(ilevel, 2).c_str());
}

// Calls f(igrid) for every grid of the level in every process list held here, in process order.
template <typename F>
void for_all_grids(int ilevel, F&& f) {
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    std::int32_t igrid = level_head(icpu, ilevel);
    for (std::int32_t k = 1; k <= level_count(icpu, ilevel); ++k) {
      f(igrid);
      igrid = grid_next(igrid);
    }
  }
}

// Calls f(cell) for every cell of the listed grids.
void for_cells(const Communicator& list, void (*f)(std::int32_t)) {
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t k = 1; k <= list.ngrid; ++k) f(cell_index(ind, list.igrid(k)));
}

void clear_cell(std::int32_t c) {
  for (int v = 1; v <= nvar; ++v) uold(c, v) = 0.0;
}

void clear_ghost_cells(int ilevel) {
  for (int icpu = 1; icpu <= ncpu; ++icpu) for_cells(reception(icpu, ilevel), clear_cell);
}

// The deposit geometry of one grid: the 27 father-level cells around its father cell and the
// lower corner of their 6x6x6-cell block, in coarse-cell units.
struct GridBlock {
  Cube27 cells;
  double corner[3];
};

void grid_block(std::int32_t igrid, int ilevel, double dx, GridBlock& b) {
  BatchVector<std::int32_t> father_cell;
  father_cell(1) = father(igrid);
  get3cubefather(father_cell, b.cells, 1, ilevel);
  for (int d = 0; d < 3; ++d) b.corner[d] = xg(igrid, d + 1) - 3.0 * dx;
}

// The cell of the level at block cell indexes id (0..5 per axis), or 0 when the father-level
// cell holding it is not refined.
std::int32_t block_cell(const GridBlock& b, const int id[3]) {
  int igd[3], icd[3];
  for (int d = 0; d < 3; ++d) {
    igd[d] = id[d] / 2;
    icd[d] = id[d] - 2 * igd[d];
  }
  const std::int32_t fcell = b.cells(1, 1 + igd[0] + 3 * igd[1] + 9 * igd[2]);
  const std::int32_t grid = fcell > 0 ? son(fcell) : 0;
  if (grid == 0) return 0;
  return cell_index(1 + icd[0] + 2 * icd[1] + 4 * icd[2], grid);
}

[[noreturn]] void out_of_block(const char* what, const double s[3]) {
  std::printf(" problem in %s\n", what);
  std::printf(" %s %s %s\n", free_real(s[0]).c_str(), free_real(s[1]).c_str(), free_real(s[2]).c_str());
  std::fflush(stdout);
  clean_stop();
}

// Adds the share w of gas particle ipart (mass per cell volume m) to cell c.
void add_share(std::int32_t c, std::int32_t ipart, double m) {
  uold(c, 1) += m;
  for (int d = 1; d <= 3; ++d) uold(c, 1 + d) += m * vp(ipart, d);
  uold(c, 5) += m * gas_part_marker(ipart);
}

// Nearest grid point: the cell of the level under the particle, at block coordinates s (cells
// from the lower corner of the block), which must lie in the block.
void init_gas_ngp(const GridBlock& block, std::int32_t ipart, const double s[3], double m) {
  for (int d = 0; d < 3; ++d)
    if (!(s[d] >= 0.0 && s[d] < 6.0)) out_of_block("ngp", s);
  const int id[3] = {static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2])};
  const std::int32_t c = block_cell(block, id);
  if (c > 0) add_share(c, ipart, m);
}

// Cloud in cell: the 8 cells around the particle with trilinear weights; the cloud must lie in
// the block (0.5 <= s <= 5.5).
void init_gas_cic(const GridBlock& block, std::int32_t ipart, const double s[3], double m) {
  for (int d = 0; d < 3; ++d)
    if (!(s[d] >= 0.5 && s[d] <= 5.5)) out_of_block("cic", s);
  int lower[3];
  double wl[3], wu[3];
  for (int d = 0; d < 3; ++d) {
    const double t = s[d] + 0.5;
    const int id = static_cast<int>(t);
    wu[d] = t - id;
    wl[d] = 1.0 - wu[d];
    lower[d] = id - 1;
  }
  for (int k = 0; k < twotondim; ++k) {
    int id[3];
    double w = 1.0;
    for (int d = 0; d < 3; ++d) {
      const bool up = (k >> d) & 1;
      id[d] = lower[d] + (up ? 1 : 0);
      w *= up ? wu[d] : wl[d];
    }
    const std::int32_t c = block_cell(block, id);
    if (c > 0) add_share(c, ipart, m * w);
  }
}

// The mass and mass-weighted position of a gas particle into the cell multipoles: the nearest
// cell of the level, or the father-level cell of the block where the level has no grid.
void ngp_amr_gas(const GridBlock& block, std::int32_t ipart, const double s[3]) {
  if (!hydro) return;
  for (int d = 0; d < 3; ++d)
    if (!(s[d] >= 0.0 && s[d] < 6.0)) out_of_block("ngp", s);
  const int id[3] = {static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2])};
  std::int32_t c = block_cell(block, id);
  if (c == 0) c = block.cells(1, 1 + id[0] / 2 + 3 * (id[1] / 2) + 9 * (id[2] / 2));
  unew(c, 1) += mp(ipart);
  for (int d = 1; d <= 3; ++d) unew(c, 1 + d) += mp(ipart) * xp(ipart, d);
}

// Calls f(block, ipart, s) for every gas particle of the grids of the level, in every process
// list, with its block coordinates s (cells from the lower corner of its grid's block).
template <typename F>
void for_gas_particles(int ilevel, F&& f) {
  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  GridBlock block;
  for_all_grids(ilevel, [&](std::int32_t igrid) {
    bool ready = false;
    std::int32_t ipart = grid_part_head(igrid);
    for (std::int32_t j = 1; j <= grid_part_count(igrid); ++j, ipart = nextp(ipart)) {
      if (!is_gas_particle(ipart)) continue;
      if (!ready) grid_block(igrid, ilevel, dx, block);
      ready = true;
      double s[3];
      for (int d = 0; d < 3; ++d) s[d] = (xp(ipart, d + 1) / scale + skip[d] - block.corner[d]) / dx;
      f(block, ipart, s);
    }
  });
}

}  // namespace

void multipole_from_current_level(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  announce("multipole_from_current_level", ilevel);
  const auto clear = [](const Communicator& list) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t k = 1; k <= list.ngrid; ++k)
        for (int v = 1; v <= 4; ++v) unew(cell_index(ind, list.igrid(k)), v) = 0.0;
  };
  for (int icpu = 1; icpu <= ncpu; ++icpu) clear(reception(icpu, ilevel));
  clear(active(ilevel));
  for (int ib = 1; ib <= nboundary; ++ib) clear(bnd_grids(ib, ilevel));
  for_gas_particles(ilevel, [](const GridBlock& block, std::int32_t ipart, const double s[3]) {
    ngp_amr_gas(block, ipart, s);
  });
  for (int v = 1; v <= 4; ++v) {
    make_virtual_reverse_columns(unew, v, v, ilevel);
    make_virtual_fine_columns(unew, v, v, ilevel);
  }
  // Cells without gas weigh the density floor, at their centres.
  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  const double floor_mass = smallr * std::pow(dx * scale, 3);
  const Communicator& own = active(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t k = 1; k <= own.ngrid; ++k) {
      const std::int32_t igrid = own.igrid(k), c = cell_index(ind, igrid);
      if (unew(c, 1) != 0.0) continue;
      unew(c, 1) = floor_mass;
      for (int d = 1; d <= 3; ++d) {
        const double offset = ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
        unew(c, 1 + d) = floor_mass * (xg(igrid, d) + offset - skip[d - 1]) * scale;
      }
    }
  make_virtual_fine_columns(unew, 1, 4, ilevel);
}

void quist_reset_uold(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  announce("quist_reset_uold", ilevel);
  for_cells(active(ilevel), clear_cell);
  clear_ghost_cells(ilevel);
}

void condinit_quist(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  announce("condinit_quist", ilevel);
  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double vol = std::pow(dx * scale, 3);
  for_gas_particles(ilevel, [vol](const GridBlock& block, std::int32_t ipart, const double s[3]) {
    const double m = mp(ipart) / vol;
    if (amr_struct)
      init_gas_ngp(block, ipart, s, m);
    else
      init_gas_cic(block, ipart, s, m);
  });
}

void gas_particle_flow(int ilevel) {
  quist_reset_uold(ilevel);
  condinit_quist(ilevel);
  make_virtual_reverse_columns(uold, 1, nvar, ilevel);
  quist_init_uold(ilevel);
  make_virtual_fine_columns(uold, 1, nvar, ilevel);
}

void quist_init_uold(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  announce("quist_init_uold", ilevel);
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double rho_ig = ig_rho / scale_nH;
  const double rho_fill = std::max(smallr, rho_ig);
  const double e_fill = rho_fill * ig_t2 / scale_T2 / (gamma - 1.0);
  const Communicator& own = active(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t k = 1; k <= own.ngrid; ++k) {
      const std::int32_t c = cell_index(ind, own.igrid(k));
      if (!(uold(c, 1) >= rho_ig)) {
        uold(c, 5) = e_fill;
        for (int d = 2; d <= 4; ++d) uold(c, d) = 0.0;
        uold(c, 1) = rho_fill;
      }
      uold(c, 5) += 0.5 * (uold(c, 2) * uold(c, 2) + uold(c, 3) * uold(c, 3) + uold(c, 4) * uold(c, 4)) / uold(c, 1);
    }
  clear_ghost_cells(ilevel);
}

void kill_gas_part(int ilevel) {
  std::int64_t deleted = 0;
  if (level_stats(1, ilevel) == 0) return;
  std::vector<std::int32_t> gas;
  for_all_grids(ilevel, [&](std::int32_t igrid) {
    gas.clear();
    std::int32_t ipart = grid_part_head(igrid);
    for (std::int32_t j = 1; j <= grid_part_count(igrid); ++j, ipart = nextp(ipart))
      if (is_gas_particle(ipart)) gas.push_back(ipart);
    deleted += static_cast<std::int64_t>(gas.size());
    for (std::size_t first = 0; first < gas.size(); first += nvector) {
      BatchVector<std::int32_t> ind_part, ind_grid;
      BatchVector<bool> all;
      const int np = static_cast<int>(std::min<std::size_t>(nvector, gas.size() - first));
      for (int i = 1; i <= np; ++i) {
        ind_part(i) = gas[first + static_cast<std::size_t>(i - 1)];
        ind_grid(i) = igrid;
        all(i) = true;
      }
      remove_list(ind_part, ind_grid, all, np);
      add_free_cond(ind_part, all, np);
    }
  });
  const std::string rule(50, '_');
  std::int64_t total = 0, remaining = 0, mine = npart;
  MPI_Allreduce(&deleted, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  if (total > 0 && myid == 1)
    std::printf("%s\n Gas particles deleted -> %lld\n%s\n", rule.c_str(), static_cast<long long>(total), rule.c_str());
  MPI_Allreduce(&mine, &remaining, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  if (remaining > 0 && myid == 1)
    std::printf("%s\n Remaining particles -> %lld\n%s\n", rule.c_str(), static_cast<long long>(remaining),
                rule.c_str());
  // The identities of the particles left return to those of the files.
  for_all_grids(ilevel, [](std::int32_t igrid) {
    std::int32_t ipart = grid_part_head(igrid);
    for (std::int32_t j = 1; j <= grid_part_count(igrid); ++j, ipart = nextp(ipart))
      if (idp(ipart) > 0) --idp(ipart);
  });
}

}  // namespace orvane
