// The unsplit second-order Godunov kernel: from the gathered 6x6x6 stencils of a batch of grids
// to the time-integrated fluxes through every face of the grids' cells.
//
// Steps: primitive variables with half a time step of gravity (`ctoprim`), limited slopes and
// a predictor that moves the face states to the half time step (`trace3d` for scheme "muscl",
// `tracexyz` for "plmde"), one row of Riemann problems per face position, and optional
// artificial diffusion (`cmpdivu`, `consup`, when difmag > 0).
#pragma once

#include "hydro/hydro_kernel_types.hpp"

namespace orvane {

// Work arrays of the kernel, one set per thread, allocated once and rewritten by every call.
struct UnsplitWork {
  StencilPrim stencil_prim{"stencil_prim"};
  FaceState face_state_low{"face_state_low"};
  FaceState face_state_high{"face_state_high"};
  StencilScalar stencil_sound_speed{"stencil_sound_speed"};
  CellSlopes cell_slopes{"cell_slopes"};
  CornerDivergence corner_divergence{"corner_divergence"};
  RiemannState riemann_left{"riemann_left"};
  RiemannState riemann_right{"riemann_right"};
  RiemannFlux riemann_flux{"riemann_flux"};
};

// The calling thread's work arrays, made on the thread's first call and kept for the run. A
// threaded batch loop calls it once at the start of its parallel region, so that no batch
// pays for the allocation.
UnsplitWork& unsplit_work();

// Face fluxes of slots 1..ngrid (1 <= ngrid <= nvector) from the conservative stencils and the
// accelerations; cells are dx by dy by dz, dt is the time step. Other slots of the outputs are
// left as they were. Stops the run for an unknown `riemann`, `slope_type` or `scheme`.
void unsplit(const StencilColumns& stencil_state, const StencilGravity& stencil_gravity,
             FaceFlux& face_flux, FaceDualFlux& face_dual_flux, double dx, double dy, double dz,
             double dt, int ngrid);

// The stencil cells whose values the kernel reads with the current scheme, slope_type and
// difmag. The MUSCL predictor reads the cells whose face states it predicts and the cells their
// slopes look at: with a limiter along the axes (slope types 1, 2, 7, 8) 80 of the 216, with
// none (0) the 32 predicted cells, with the positivity-preserving one (3) their 26 neighbours
// too. The artificial diffusion adds the 4x4x4 block 0..3; the PLMDE predictor reads every
// cell. The stencil values elsewhere enter no flux, so that a gather can leave them out.
const StencilCells& kernel_stencil_cells();

// Primitive variables (density, velocity, pressure) of the stencil cells `cells`, floored, with
// the velocities kicked by half a time step of gravity; the other cells are left as they are.
void ctoprim(const StencilColumns& stencil_state, StencilPrim& stencil_prim,
             const StencilGravity& stencil_gravity, double dt, int ngrid,
             const StencilCells& cells = StencilCells::every_cell());

// Whether the face states of stencil cell (i, j, k) feed a face of the grid: the grid's own
// cells and their face neighbours (at most one index outside 1..2). Only these cells are
// predicted; the other cells of the 4x4x4 block touch no computed face.
inline bool cell_touches_grid_faces(int i, int j, int k) {
  const int outside = (i == 0 || i == 3) + (j == 0 || j == 3) + (k == 0 || k == 3);
  return outside <= 1;
}

// Columns (slots 1..) of one predicted cell: its primitive variables q[var], its slopes
// s[var][dir] and its face states lo[dir][var], hi[dir][var] (all 0-based).
struct PredictedCell {
  const double* q[nvar];
  const double* s[nvar][ndim];
  double* lo[ndim][nvar];
  double* hi[ndim][nvar];
  PredictedCell(const StencilPrim& prim, const CellSlopes& dq, FaceState& low, FaceState& high,
                int i, int j, int k) {
    for (int iv = 0; iv < nvar; ++iv) {
      q[iv] = prim.at(1, i, j, k, iv + 1);
      for (int d = 0; d < ndim; ++d) {
        s[iv][d] = dq.at(1, iv + 1, d + 1);
        lo[d][iv] = low.at(1, i, j, k, iv + 1, d + 1);
        hi[d][iv] = high.at(1, i, j, k, iv + 1, d + 1);
      }
    }
  }
};

// The predictors' loop: for every cell that touches a face of the grid (z outermost, then y,
// then x), the limited slopes into `dq`, then predict(cell, i, j, k).
template <typename Limiter, typename Predict>
void for_each_predicted_cell(const StencilPrim& prim, CellSlopes& dq, FaceState& low,
                             FaceState& high, int ngrid, Predict&& predict) {
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 3; ++j)
      for (int i = 0; i <= 3; ++i) {
        if (!cell_touches_grid_faces(i, j, k)) continue;
        Limiter::uslope_with(prim, dq, i, j, k, ngrid);
        predict(PredictedCell(prim, dq, low, high, i, j, k), i, j, k);
      }
}

// MUSCL-Hancock predictor: face states of every cell that touches a face of the grid.
void trace3d(const StencilPrim& stencil_prim, FaceState& face_state_high, FaceState& face_state_low,
             double dx, double dy, double dz, double dt, int ngrid);

}  // namespace orvane
