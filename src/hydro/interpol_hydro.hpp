// Prolongation of the fluid state: the eight children of each of a batch of coarse cells from
// the cell and its six face neighbours, and the slope routines it uses.
#pragma once

#include "hydro/hydro_kernel_types.hpp"

namespace orvane {

// Father stencil (cell 1..nvector, position 0..6, variable 1..nvar): position 0 the father
// cell, 2d-1 and 2d its lower and upper neighbours along axis d; conservative states.
using FatherStencil = KernelArray<double, SlotDim, IndexRange<0, 6>, VarDim>;
// Child states (cell 1..nvector, child 1..8, variable 1..nvar), children numbered as the cells
// of a grid (x fastest).
using ChildStates = KernelArray<double, SlotDim, IndexRange<1, 8>, VarDim>;
// One variable of the father stencil and its three slopes.
using StencilColumn = KernelArray<double, SlotDim, IndexRange<0, 6>>;
using AxisSlopes = KernelArray<double, SlotDim, DirDim>;

// Child states of cells 1..n (0 <= n <= nvector) by `interpol_var` and `interpol_type`. The
// stencil serves as work space: with interpol_var 1 or 2 its energies become internal energies,
// with 2 its momenta velocities. interpol_type 4 without interpol_var 2 stops the run, also
// when n is 0.
void interpol_hydro(FatherStencil& u1, ChildStates& u2, int n);

// Slopes w(cell, axis) of one variable a(cell, 0..6): the change from the father's centre to
// its face along each axis.
void compute_limiter_minmod(const StencilColumn& a, AxisSlopes& w, int n);
void compute_limiter_central(const StencilColumn& a, AxisSlopes& w, int n);
void compute_central(const StencilColumn& a, AxisSlopes& w, int n);

}  // namespace orvane
