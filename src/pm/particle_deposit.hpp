// Deposits of a batch of particles of level `ilevel` into the Poisson source rho, the inherited
// dark-matter density coarse_rho (cic_levelmax scheme) and the refinement count held in phi.
// The batch: grids ind_grid(1..ng), particles ind_part(1..np), ind_grid_part(j) the position in
// ind_grid of particle j's grid. At levelmin the particles' mass and mass moments are added to
// the calling thread's `sums`. A particle outside the father block of its grid stops the run
// before anything is deposited. Many threads may run them at once: they add by compare-and-swap
// whenever several threads run, or, given a DepositSharing by grid, into the thread's own sums
// of the grids it names as shared.
//
// Tracers weigh nothing and count nothing. Dark matter reaches rho directly up to cic_levelmax
// and through coarse_rho below it, and counts in phi only above cic_levelmax; with static
// massless particles and with mass_cut_refine > 0 dark matter that heavy do not count; with
// star the other families count in units of mass_sph.
#pragma once

#include <cstdint>

#include "support/batch_array.hpp"
#include "support/farray.hpp"

namespace orvane {

// A thread's sums of the cells of the grids that other threads reach too, kept apart from the
// fields until every thread has deposited: cell icell of the grid its caller numbers n at
// rho[(icell - 1) * ngridmax + n] (likewise phi and coarse_rho), the stride of the cell index
// itself, so that a target finds its place by one subtraction. A deposit sets used[n] to
// `stamp` for every number it may add to.
struct ThreadCellSums {
  double* rho = nullptr;
  double* phi = nullptr;
  double* coarse_rho = nullptr;
  std::uint64_t* used = nullptr;
  std::uint64_t stamp = 0;
};

// Which target cells of a batch another thread may add to while it is deposited: none, every
// one (they add by compare-and-swap), or the cells of the grids whose record (records[g] for
// grid slot g) is not `alone`, the value the caller gives the grids that its own particles
// alone can reach. The cells of such a grid go to the sums `into` under numbers[g], plainly
// (or, where the index range leaves no room to tell them apart, by compare-and-swap into the
// fields); any other cell adds plainly.
class DepositSharing {
 public:
  static DepositSharing none() { return DepositSharing(false); }
  static DepositSharing every() { return DepositSharing(true); }
  DepositSharing(const std::uint64_t* records, std::uint64_t alone, const std::int32_t* numbers,
                 ThreadCellSums* into)
      : records_(records), alone_(alone), numbers_(numbers), into_(into) {}

  bool by_grid() const { return records_ != nullptr; }
  bool every_cell() const { return every_; }
  // With by_grid(): whether another thread may reach the cells of grid slot g, and the number
  // of such a grid.
  bool grid_shared(std::int32_t g) const { return records_[g] != alone_; }
  std::int32_t number(std::int32_t g) const { return numbers_[g]; }
  ThreadCellSums& into() const { return *into_; }

 private:
  explicit DepositSharing(bool every) : every_(every) {}
  bool every_ = false;
  const std::uint64_t* records_ = nullptr;
  std::uint64_t alone_ = 0;
  const std::int32_t* numbers_ = nullptr;
  ThreadCellSums* into_ = nullptr;
};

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
