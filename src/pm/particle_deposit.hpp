// Deposits of a batch of particles of level `ilevel` into the Poisson source rho, the inherited
// dark-matter density coarse_rho (cic_levelmax scheme) and the refinement count held in phi.
// The batch: grids ind_grid(1..ng), particles ind_part(1..np), ind_grid_part(j) the position in
// ind_grid of particle j's grid. At levelmin the particles' mass and mass moments are added to
// the calling thread's `sums`. A particle outside the father block of its grid stops the run
// before anything is deposited. Many threads may run them at once: they add by compare-and-swap
// whenever several threads run, or, given a DepositSharing by grid, into the thread's own sums
// of the grids its block table names as shared.
//
// Tracers weigh nothing and count nothing. Dark matter reaches rho directly up to cic_levelmax
// and through coarse_rho below it, and counts in phi only above cic_levelmax; with static
// massless particles and with mass_cut_refine > 0 dark matter that heavy do not count; with
// star the other families count in units of mass_sph.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/cloud_geometry.hpp"
#include "support/batch_array.hpp"
#include "support/farray.hpp"

namespace orvane {

// A thread's sums of the cells of the grids that other threads reach too, kept apart from the
// fields until every thread has deposited: cell icell of the grid its caller numbers n at
// rho[(icell - 1) * ngridmax + n] (likewise phi and coarse_rho), the stride of the cell index
// itself, so that a target finds its place by one subtraction.
struct ThreadCellSums {
  double* rho = nullptr;
  double* phi = nullptr;
  double* coarse_rho = nullptr;
};

// In a block table, shared grid number n: past every grid slot, so that its targets name cells
// past the last cell index, at ncoarse + twotondim * ngridmax + 1 + (icell - 1) * ngridmax + n.
inline std::int32_t shared_son_tag(std::int32_t n) { return twotondim * ngridmax + 1 + n; }
// Whether those indices fit in 32 bits.
inline bool shared_son_tags_fit() {
  return static_cast<std::int64_t>(ncoarse) + 2 * twotondim * std::int64_t(ngridmax) <=
         std::numeric_limits<std::int32_t>::max();
}

// The child grids of the father blocks of a thread's grids (as block_son_grids gives them),
// the shared ones replaced by shared_son_tag of their numbers: grid slot g has them in entry
// at[g] % nvector + 1 of blocks[at[g] / nvector].
struct TaggedBlockSons {
  const BlockSons* blocks = nullptr;
  const std::int32_t* at = nullptr;
};

// Entries 1..ng of `sons`: the child grids of the father blocks of grids ind_grid(1..ng), taken
// from the tagged table.
void tagged_block_sons(const TaggedBlockSons& table, const BatchVector<std::int32_t>& ind_grid, int ng,
                       BlockSons& sons);

// Which target cells of a batch another thread may add to while it is deposited: none, every
// one (they add by compare-and-swap), or, by grid, the cells of the shared grids of the block
// table `sons`, which go to the thread's sums `into` with plain additions, as every other cell
// does.
class DepositSharing {
 public:
  static DepositSharing none() { return DepositSharing(false); }
  static DepositSharing every() { return DepositSharing(true); }
  DepositSharing(const TaggedBlockSons& sons, ThreadCellSums* into) : sons_(sons), into_(into) {}

  bool by_grid() const { return into_ != nullptr; }
  bool every_cell() const { return every_; }
  // With by_grid():
  const TaggedBlockSons& sons() const { return sons_; }
  ThreadCellSums& into() const { return *into_; }

 private:
  explicit DepositSharing(bool every) : every_(every) {}
  bool every_ = false;
  TaggedBlockSons sons_;
  ThreadCellSums* into_ = nullptr;
};

// add(places, shared) for a batch deposited under `sharing`: with sharing by grid the places
// `tagged` (a tagged target's in the thread's sums) and plain additions, else the places
// `plain`, by compare-and-swap (`shared` a constant) when every cell may be shared.
template <typename Tagged, typename Plain, typename Add>
void add_under_sharing(const DepositSharing& sharing, Tagged tagged, Plain plain, Add add) {
  if (sharing.by_grid())
    add(tagged, std::false_type{});
  else if (sharing.every_cell())
    add(plain, std::true_type{});
  else
    add(plain, std::false_type{});
}

// Cloud-in-cell over 8 cells; block coordinates 0.5..5.5 pass. With sink_refine, up to
// nlevelmax_sink every cloud particle raises the count of each existing target to m_refine.
void cic_amr(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
             const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
             FixedArray<double, 4>& sums, const DepositSharing& sharing);
void cic_amr(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
             const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
             FixedArray<double, 4>& sums);

// Triangular-shaped cloud over 27 cells; block coordinates 1..5 pass. The sums receive the
// deposited mass (nothing for tracers).
void tsc_amr(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
             const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
             FixedArray<double, 4>& sums);

}  // namespace orvane
