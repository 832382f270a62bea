// The maps of one projection of a movie frame: how the method of the projection combines values
// in a pixel, the maps and weights of every process, their combination on process 1 and the
// final division by the weights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "movie/movie_values.hpp"
#include "support/farray.hpp"

namespace orvane {

// Start value of the cell maps of the methods "min" and "max" (the largest single-precision
// magnitude, as 3.4028234e35 reads in single precision); pixels that still hold it at the end
// were never drawn and are cleared.
constexpr double frame_fill = 3.4028234346940236e35;

// The method text of a projection ("mean_mass", "mean_dens", "mean", "sum", "min", "max", ...).
struct FrameMethod {
  enum class Combine : std::int8_t { sum, min, max } combine = Combine::sum;  // exact "min", "max"
  enum class Weight : std::int8_t { one, mass, density } weight = Weight::one;  // exact "mean_mass", "mean_dens"
  bool mean = false;   // begins with "mean": weights summed, cell maps divided by them
  int clear = 0;       // begins with "min" (+1) or "max" (-1): pixels still at the fill value become 0
};
FrameMethod frame_method(const std::string& text);

struct FrameMaps {
  int nw = 0, nh = 0;
  FArray<double, 3> map;     // (pixel column, pixel row, list position)
  FArray<double, 2> weight;  // (pixel column, pixel row): deposit weights of the "mean" methods
  // Per list position: what it maps and the digit of "var<d>".
  std::vector<MapQuantity> quantity;
  std::vector<int> field;
  double* plane(int k) { return &map(1, 1, k); }
};

// Maps of nw x nh pixels for every list position: cell maps at the method's start value,
// particle maps and weights at 0 (particle maps are sums whatever the method). A failed
// allocation stops the run.
void allocate_frame_maps(FrameMaps& maps, int nw, int nh, const FrameMethod& method);

// Combines the maps of all processes on process 1, one map at a time: cell maps by the method's
// operation, particle maps and the weights by a sum. Collective.
void reduce_frame_maps(FrameMaps& maps, const FrameMethod& method);

// Process 1: the cell maps of the "mean" methods divided by the weights where there are any,
// and the untouched pixels of the "min" and "max" methods cleared.
void normalise_frame_maps(FrameMaps& maps, const FrameMethod& method);

}  // namespace orvane
