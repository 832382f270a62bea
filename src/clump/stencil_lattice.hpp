// The stencil points of one level held once for all its grids: a lattice over the father-level
// positions of the level's own grids (with one position around them), each position holding
// its father-level cell and, for the 8 points of that cell's children, the density and peak id
// a probe of either relative level sees there. A point lies in the blocks of the 8 grids around
// it; resolving it once per grid cost most of the saddle walk (the peak test, which reads no
// peak ids, runs faster on its small per-grid slots than on this larger lattice). Only a level
// without finer probes (the finest) has a lattice; one thread per process.
#pragma once

#include <cstdint>

#include "amr/nbors_utils.hpp"
#include "clump/density_field.hpp"

namespace orvane {

class StencilLattice {
 public:
  // The lattice of level ilevel for the saddle walk over its test cells (the densities and
  // peak ids, flag2); none where the level has finer probes or its grids lie too scattered
  // for their box to be small. A level set up before is kept.
  void prepare(int ilevel, const CellDensity& xx);
  // The base of grid `grid` of the prepared level (its father cell's place), whose 27
  // father-level cells around are cube(b, 1..27) (get3cubefather's): a position seen for
  // the first time takes its cell from the grid; a grid that sees another cell at a position
  // (or is outside the box) gets -1 and keeps its own descent, so every probe sees what that
  // descent gives it.
  int take_grid(std::int32_t grid, const Cube27& cube, int b);
  bool exists() const { return exists_; }
  // Offsets per octant of the batch cell (0..7) and probe, from the base for the coarser
  // probes (into the father-level arrays) and from 8 times the base for the same-level ones.
  const int* offsets(int octant) const { return offset_[octant]; }
  // Per position: the density of its father-level cell where that is a leaf, else -infinity;
  // the peak id there, else 0.
  const double* coarse_density() const { return coarse_density_; }
  const std::int32_t* coarse_label() const { return coarse_label_; }
  // Per point (8 per position, by octant): the same for a leaf of the level itself.
  const double* point_density() const { return point_density_; }
  const std::int32_t* point_label() const { return point_label_; }

 private:
  int level_ = 0;
  bool exists_ = false, coarse_ = false;
  CellDensity xx_;
  double scale_ = 1.0;  // father-level positions per base cell
  int lower_[3] = {}, size_[3] = {};
  int entry_offset_[27] = {};  // place of father-block entry e from the centre entry's
  int offset_[8][99] = {};
  // The father-level cell of each position, -1 where not yet filled; the rest is set when the
  // position is filled (the coarser arrays only where the level has coarser probes).
  std::int32_t *father_ = nullptr, *coarse_label_ = nullptr, *point_label_ = nullptr;
  double *coarse_density_ = nullptr, *point_density_ = nullptr;
  void fill(int q, std::int32_t father);
};

}  // namespace orvane
