// Courant time step of the gas: the per-cell kernel and the work on one cell list of a batch.
#pragma once

#include <limits>

#include "hydro/hydro_kernel_types.hpp"

namespace orvane {

// Lists of up to nvector cells: conservative state (density, momenta, total energy) and
// acceleration.
using CellState = KernelArray<double, SlotDim, VarDim>;
using CellAccel = KernelArray<double, SlotDim, DirDim>;

// Smallest allowed time step of cells 1..n (n >= 1) of width dx: the Courant condition with
// the sum over the three directions of sound speed plus velocity, shortened by the
// acceleration. Overwrites `state` with density (floored), velocity and internal energy per
// volume. With `debug` set, a cell with non-positive internal energy or a density at or below
// smallr stops the run.
double cmpdt(CellState& state, const CellAccel& accel, double dx, int n);

// Per-thread accumulators of the level's time step and conservation sums.
struct CourantSums {
  double mass = 0.0;                                    // gas mass
  double energy = 0.0;                                  // gas total energy
  double internal_energy = 0.0;                         // gas internal energy
  double dt = std::numeric_limits<double>::infinity();  // smallest step so far
};

// Adds the n leaf cells of one cell index of a batch (n may be 0) to `sums`: their mass, total
// and internal energy times the cell volume, and lowers sums.dt to their Courant step.
// `state` is the copy of the cells' conservative variables, overwritten by cmpdt.
void courant_cells(CellState& state, const CellAccel& accel, double dx, int n, CourantSums& sums);

}  // namespace orvane
