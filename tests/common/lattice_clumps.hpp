// An independent clump finder for tests on a periodic n^3 lattice of cell values: test cells
// above the threshold, peaks that no touching cell exceeds by the dominance factor 1.0001,
// patches by steepest ascent, saddles as the largest mean of two touching cells of two
// patches, the relevance merge and the halo merge level by level, and the clump and halo
// properties; peaks are named by their lattice index i + n (j + n k). Peaks of equal density
// that merge into each other are not handled (their result depends on the finder's numbering).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace orvane::test {

struct LatticePeak {
  double density = 0.0, relevance = 0.0, min_density = 0.0, mass = 0.0, volume = 0.0;
  long ncell = 0, level = 0;
  long clump = 0;   // the clump the peak ends in after the relevance merge (itself when relevant)
  long parent = 0;  // the peak it merged into in the halo merge (itself when it did not)
  long halo = 0;    // the root of its halo (0 without halo merge)
  double halo_mass = 0.0;
  long halo_ncell = 0;
  std::array<double, 3> position{};  // the refined peak position, in box units
};

struct LatticeClumps {
  std::map<long, LatticePeak> peaks;
  std::vector<long> label;  // per cell: the clump of its patch (-1: not a test cell)
  long relevant = 0, halos = 0, merge_levels = -1;
};

// rho holds n^3 values, x fastest; the box has side `boxlen`; no halo merge when
// saddle_threshold <= 0.
LatticeClumps lattice_clumps(const std::vector<double>& rho, int n, double boxlen, double threshold,
                             double relevance_threshold, double saddle_threshold);

}  // namespace orvane::test
