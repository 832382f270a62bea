/*
 * Builds the particle part of rho one level at a time. The level routine walks the linked grid
 * lists of all processes, a batcher gathers the accepted particles, and each full or final batch
 * goes to the cloud-in-cell deposit, which places the particles in a block of neighbouring grids
 * and adds their mass over cell volume to rho. Deposits only add, so what rho holds beforehand,
 * such as the gas, stays in the sum. Shares that land in ghost cells count only after the exchange
 * that follows the deposit.
 */
#include "clump/clump_density.hpp"

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "pm/cloud_geometry.hpp"
#include "pm/particle_batches.hpp"
#include "pm/pm_commons.hpp"
#include "pm/rho_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

void clear_rho(const Communicator& list) {
  for (std::int32_t i = 1; i <= list.ngrid; ++i)
    for (int ind = 1; ind <= twotondim; ++ind) rho(cell_index(ind, list.igrid(i))) = 0.0;
}

namespace {

// The child grids of the batch's father blocks, positions in block coordinates and the
// particles' families.
struct DepositBatch {
  LevelGeometry geo;
  BlockSons sons;
  BatchPositions x;
  BatchVector<int> family;
  // The member geo is built before the body runs, which needs it for the block coordinates.
  // Particle j finds its grid through ind_grid_part: a value of 3 means ind_grid(3), so several
  // particles can share one grid and its block.
  DepositBatch(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
               const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel)
      : geo(ilevel) {
    BatchVector<std::int32_t> batch_grid;
    Cube27 block;
    father_block_sons(ind_grid, ng, ilevel, block, sons);
    BatchPositions pos;
    for (int j = 1; j <= np; ++j) {
      batch_grid(j) = ind_grid(ind_grid_part(j));
      for (int d = 1; d <= 3; ++d) pos(j, d) = xp(ind_part(j), d);
      family(j) = typep(ind_part(j)).family;
    }
    block_coordinates(pos, batch_grid, geo, np, x);
  }
};

// A target cell of 0 means there is no cell of this level there, and that share of the mass is
// dropped. Otherwise mass 2 with weight 0.25 in a cell of volume 0.5 adds 1 to rho.
template <int N>
void add_to_rho(const CloudTargets<N>& t, const BatchVector<double>& mass, int np, double vol) {
  for (int k = 1; k <= N; ++k)
    for (int j = 1; j <= np; ++j)
      if (t.cell(j, k) != 0) rho(t.cell(j, k)) += mass(j) * t.weight(j, k) / vol;
}

}  // namespace

void cic_only(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
              const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel) {
  const DepositBatch b(ind_grid, ind_part, ind_grid_part, ng, np, ilevel);
  // The block is 6 cells wide with the particle's own grid at 2 to 4, so 0.5 to 5.5 keeps a cloud
  // one cell wide inside it. All particles of the batch are tested, also those whose mass is set
  // to 0 below.
  cloud_range_test(b.x, np, 0.5, 5.5, "problem in cic_only");
  const int selected = ivar_clump == -1 ? FAM_STAR : FAM_DM;
  BatchVector<double> mass;
  for (int j = 1; j <= np; ++j) mass(j) = b.family(j) == selected ? mp(ind_part(j)) : 0.0;
  CloudTargets<cic_targets> t;
  cic_cloud_targets(b.x, ind_grid_part, b.sons, np, t);
  add_to_rho(t, mass, np, b.geo.vol_loc);
}

void tsc_only(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
              const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel) {
  const DepositBatch b(ind_grid, ind_part, ind_grid_part, ng, np, ilevel);
  // The particles inside [1, 5] on every axis, packed.
  BatchPositions x;
  BatchVector<int> slot;
  BatchVector<double> mass;
  int n = 0;
  for (int j = 1; j <= np; ++j) {
    bool inside = true;
    for (int d = 1; d <= 3; ++d) inside = inside && b.x(j, d) >= 1.0 && b.x(j, d) <= 5.0;
    // A coordinate that is not a number fails both comparisons and is left out here too. Packing
    // moves later particles forward: if the second of three is outside, the third gets index 2, so
    // slot and mass must be filled with the same n as x.
    if (!inside) continue;
    ++n;
    for (int d = 1; d <= 3; ++d) x(n, d) = b.x(j, d);
    slot(n) = ind_grid_part(j);
    mass(n) = b.family(j) > 0 ? mp(ind_part(j)) : 0.0;
  }
  CloudTargets<tsc_targets> t;
  tsc_cloud_targets(x, slot, b.sons, n, t);
  add_to_rho(t, mass, n, b.geo.vol_loc);
}

namespace {

// The star formation's age cut of the clump finder: young stars only, when it is set.
bool passes_age_cut(std::int32_t p) {
  // The cut needs all three settings; otherwise every particle passes and cic_only alone selects
  // by family. With a cut of 0.2 at t = 5, a star with tp = 4.9 passes and one with tp = 4.5 does
  // not.
  if (!(age_cut_clfind > 0.0 && star && use_proper_time)) return true;
  return typep(p).family == FAM_STAR && tp(p) != 0.0 && t - tp(p) < age_cut_clfind;
}

}  // namespace

void cic_only_level(int ilevel, bool (*keep)(std::int32_t)) {
  auto flush = [ilevel](const BatchVector<std::int32_t>& ind_grid,
                        const BatchVector<std::int32_t>& ind_part,
                        const BatchVector<std::int32_t>& ind_grid_part, int ng, int np) {
    cic_only(ind_grid, ind_part, ind_grid_part, ng, np, ilevel);
  };
  ParticleBatcher<decltype(keep), decltype(flush), decltype(&fetch_for_deposit)> batcher(keep, flush,
                                                                                        fetch_for_deposit);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    std::int32_t igrid = level_head(icpu, ilevel);
    for (std::int32_t n = 0; n < level_count(icpu, ilevel); ++n, igrid = grid_next(igrid))
      batcher.add_grid(igrid);
    // Called once per process list, so the remainder of one list is deposited before the grids of
    // the next are added.
    batcher.finish();
  }
}

void rho_only_level(int ilevel) { cic_only_level(ilevel, passes_age_cut); }

// The order matters. Gas left in ghost cells would be added to the owner a second time, hence the
// clearing first. If the owner then holds 3 and a neighbour lays 1 into its ghost copy, the
// reverse exchange makes the owner 4 and the forward one makes the copy 4.
void rho_level_deposit(int ilevel, bool (*keep)(std::int32_t)) {
  // Ghost cells collect only what is deposited into them; their owners receive it below.
  for (int icpu = 1; icpu <= ncpu; ++icpu) clear_rho(reception(icpu, ilevel));
  if (pic) cic_only_level(ilevel, keep);
  make_virtual_reverse_dp(rho, ilevel);
  make_virtual_fine_dp(rho, ilevel);
  for (int ib = 1; ib <= nboundary; ++ib) clear_rho(bnd_grids(ib, ilevel));
}

// Call levelmin before the finer levels: its gas pass resets rho on all of them and would wipe
// particles already deposited there.
void rho_only(int ilevel) {
  if (!poisson || level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering rho_only for level %s\n", fmt_i(ilevel, 2).c_str());
  // The gas of every level from the finest up; the moments start from zero.
  if (ilevel == levelmin) multipole_pass(levelmin);
  rho_level_deposit(ilevel, passes_age_cut);
}

}  // namespace orvane
