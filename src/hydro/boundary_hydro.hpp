// Fluid state of the physical boundary cells, and the exchanges that bring the fluid state of
// ghost and boundary cells up to date.
#pragma once

#include "amr/nbors_utils.hpp"
#include "support/batch_array.hpp"
#include "support/farray.hpp"

namespace orvane {

// Fills uold in the cells of the level's physical-boundary grids from the cells inside the box,
// region by region, by each region's kind (reflexive, zero gradient, imposed). Nothing without
// boundary regions. A boundary grid without a reference grid inside stops the run. No MPI call.
void make_boundary_hydro(int ilevel);

// Imposed state of region `ibound` for cells 1..n at positions x (user units) of size dx.
void boundana(const BatchArray<double, 3, 1>& x, BatchArray<double, 5, 1>& u, double dx, int ibound,
              int n);

// Forward exchange of column `col` of a per-cell table on `ilevel`: the ghost cells receive
// their owners' values. Collective.
void make_virtual_fine_column(FArray<double, 2>& a, int col, int ilevel);
// Reverse exchange of column `col`: what was added into ghost cells is added to the owners'
// cells; ghost cells keep their values. Collective.
void make_virtual_reverse_column(FArray<double, 2>& a, int col, int ilevel);

// Fluid ghost refresh of `ilevel`: the forward exchange of the five variables of uold (and of
// the feedback momentum and the equilibrium arrays under their switches), then the boundary
// cells. Collective.
void refresh_hydro_ghosts(int ilevel);

}  // namespace orvane
