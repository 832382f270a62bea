// Batch arrays of the Godunov kernel: fixed-shape arrays in Fortran layout whose first index is
// the batch slot 1..nvector, so that every formula of the kernel is a loop over the grids of a
// batch with unit stride.
//
// The shapes are compile-time constants, so that the index arithmetic folds into constant
// offsets; elements are checked against the bounds when ORVANE_CHECK_BOUNDS is defined, with the
// same report as FArray.
#pragma once

#include <cstddef>
#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "support/farray.hpp"

// Marks a loop over batch slots whose iterations touch disjoint elements: the arrays involved
// never overlap, which the compiler cannot see through the references it is handed.
#if defined(__GNUC__) && !defined(__clang__)
#define ORVANE_SLOT_LOOP _Pragma("GCC ivdep")
#elif defined(__clang__)
#define ORVANE_SLOT_LOOP _Pragma("clang loop vectorize(assume_safety)")
#else
#define ORVANE_SLOT_LOOP
#endif

namespace orvane {

// One dimension of a batch array: indices Lower..Upper.
template <int Lower, int Upper>
struct IndexRange {
  static constexpr int lower = Lower;
  static constexpr int upper = Upper;
  static constexpr int extent = Upper - Lower + 1;
};

template <typename T, typename... Dims>
class KernelArray {
 public:
  static constexpr int rank = sizeof...(Dims);
  static constexpr std::size_t count = (static_cast<std::size_t>(Dims::extent) * ...);

  explicit KernelArray(const char* name = "batch array") : data_{}, name_(name) {}

  template <typename... I>
  T& operator()(I... index) {
    return data_[position(index...)];
  }
  template <typename... I>
  const T& operator()(I... index) const {
    return data_[position(index...)];
  }

  // Pointer to element (index...): with the slot index 1, the start of a column of slots.
  template <typename... I>
  T* at(I... index) {
    return data_ + position(index...);
  }
  template <typename... I>
  const T* at(I... index) const {
    return data_ + position(index...);
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  void fill(const T& value) {
    for (std::size_t p = 0; p < count; ++p) data_[p] = value;
  }
  const char* name() const { return name_; }

 private:
  static constexpr std::int64_t lowers[rank] = {Dims::lower...};
  static constexpr std::int64_t uppers[rank] = {Dims::upper...};
  static constexpr std::int64_t extents[rank] = {Dims::extent...};

  template <typename... I>
  std::size_t position(I... index) const {
    static_assert(sizeof...(I) == rank, "wrong number of indices");
    const std::int64_t idx[rank] = {static_cast<std::int64_t>(index)...};
#ifdef ORVANE_CHECK_BOUNDS
    for (int d = 0; d < rank; ++d)
      if (idx[d] < lowers[d] || idx[d] > uppers[d])
        bounds_failure(name_, rank, idx, lowers, uppers);
#endif
    // Horner form of the Fortran layout: the first index runs fastest.
    std::int64_t p = idx[rank - 1] - lowers[rank - 1];
    for (int d = rank - 2; d >= 0; --d) p = p * extents[d] + (idx[d] - lowers[d]);
    return static_cast<std::size_t>(p);
  }

  alignas(64) T data_[count];
  const char* name_;
};

// Dimensions shared by the kernel's arrays.
using SlotDim = IndexRange<1, nvector>;  // batch slot
using StencilDim = IndexRange<-1, 4>;    // stencil position along one direction
using PredictedDim = IndexRange<0, 3>;   // cells whose face states are predicted
using FaceDim = IndexRange<1, 3>;        // face number (or a cell of the grid across it)
using VarDim = IndexRange<1, nvar>;      // fluid variable
using DirDim = IndexRange<1, ndim>;      // direction x, y, z

// Gathered stencils of a batch: 6x6x6 cells around every grid, the grid's own cells at 1..2.
// Conservative state (density, momentum x, y, z, total energy), acceleration (x, y, z), and
// whether the stencil cell exists at this level and is refined (1) or not (0).
using StencilState = KernelArray<double, SlotDim, StencilDim, StencilDim, StencilDim, VarDim>;
using StencilGravity = KernelArray<double, SlotDim, StencilDim, StencilDim, StencilDim, DirDim>;
using StencilRefined = KernelArray<std::int8_t, SlotDim, StencilDim, StencilDim, StencilDim>;

// Where the kernel reads the conservative state of a batch: for every stencil cell and variable
// a column of slots 1..nvector. A gather points a column into uold itself where the cells of the
// slots follow one another there (a child position of consecutive grids), and into its
// StencilState where it copied them; made from a StencilState, every column is that state's.
class StencilColumns {
 public:
  StencilColumns(const StencilState& state) { point_all(state); }  // NOLINT: a view of it
  void point_all(const StencilState& state) {
    for (int k = -1; k <= 4; ++k)
      for (int j = -1; j <= 4; ++j)
        for (int i = -1; i <= 4; ++i)
          for (int v = 1; v <= nvar; ++v) point(i, j, k, v, state.at(1, i, j, k, v));
  }
  // Column (i, j, k, v) starts at `slot_1`, the value of slot 1.
  void point(int i, int j, int k, int v, const double* slot_1) { column_[index(i, j, k, v)] = slot_1; }
  // Slot l onwards of column (i, j, k, v), as StencilState::at.
  const double* at(int l, int i, int j, int k, int v) const {
    return column_[index(i, j, k, v)] + (l - 1);
  }
  double operator()(int l, int i, int j, int k, int v) const { return *at(l, i, j, k, v); }

 private:
  static int index(int i, int j, int k, int v) {
    return (((v - 1) * 6 + (k + 1)) * 6 + (j + 1)) * 6 + (i + 1);
  }
  const double* column_[6 * 6 * 6 * nvar];
};

// A set of cells of the 6x6x6 stencil, positions -1..4 along each direction: the cells that a
// gather fills and the kernel reads.
class StencilCells {
 public:
  // No cell, or every cell.
  explicit StencilCells(bool every = false) {
    for (auto& plane : in_)
      for (auto& row : plane)
        for (bool& c : row) c = every;
  }
  bool contains(int i, int j, int k) const { return in_[k + 1][j + 1][i + 1]; }
  void insert(int i, int j, int k) { in_[k + 1][j + 1][i + 1] = true; }
  static const StencilCells& every_cell() {
    static const StencilCells all(true);
    return all;
  }

 private:
  bool in_[6][6][6];
};

// Primitive variables of the stencil (density, velocity x, y, z, pressure) and sound speeds.
using StencilPrim = KernelArray<double, SlotDim, StencilDim, StencilDim, StencilDim, VarDim>;
using StencilScalar = KernelArray<double, SlotDim, StencilDim, StencilDim, StencilDim>;

// Primitive states predicted at the low and at the high face of a cell along each direction,
// indexed (slot, i, j, k, variable, direction). In memory the 15 columns of one cell lie
// together: predicting a cell writes one contiguous block, where columns of one cell 64 cells
// apart would all fall into the same few cache sets.
class FaceState {
 public:
  explicit FaceState(const char* name = "face state") : a_(name) {}
  double& operator()(int l, int i, int j, int k, int v, int d) { return a_(l, v, d, i, j, k); }
  const double& operator()(int l, int i, int j, int k, int v, int d) const {
    return a_(l, v, d, i, j, k);
  }
  double* at(int l, int i, int j, int k, int v, int d) { return a_.at(l, v, d, i, j, k); }
  const double* at(int l, int i, int j, int k, int v, int d) const {
    return a_.at(l, v, d, i, j, k);
  }
  void fill(double value) { a_.fill(value); }

 private:
  KernelArray<double, SlotDim, VarDim, DirDim, PredictedDim, PredictedDim, PredictedDim> a_;
};

// Kernel outputs. Along direction d the index in position d is the face number 1..3 (face f
// between stencil cells f-1 and f); the two other indexes are the grid's own cells 1..2.
// face_flux: flux of each conservative variable times dt/dx, positive towards +d.
// face_dual_flux: dt/dx times the mean normal velocity (1) and the internal-energy flux (2).
using FaceFlux = KernelArray<double, SlotDim, FaceDim, FaceDim, FaceDim, VarDim, DirDim>;
using FaceDualFlux =
    KernelArray<double, SlotDim, FaceDim, FaceDim, FaceDim, IndexRange<1, 2>, DirDim>;

// Limited slopes of one cell: (slot, variable, direction), differences across one cell.
using CellSlopes = KernelArray<double, SlotDim, VarDim, DirDim>;

// Velocity divergence at the 27 cell corners of every grid.
using CornerDivergence = KernelArray<double, SlotDim, FaceDim, FaceDim, FaceDim>;

// One row of Riemann problems: states (density, normal velocity, pressure, first and second
// transverse velocity) and fluxes (mass, normal momentum, total energy, the two transverse
// momenta, internal energy).
using RiemannState = KernelArray<double, SlotDim, VarDim>;
using RiemannFlux = KernelArray<double, SlotDim, IndexRange<1, nvar + 1>>;

}  // namespace orvane
