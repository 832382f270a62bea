// Characteristic-tracing predictor of scheme "plmde" and the artificial diffusion of the
// Godunov kernel.
#pragma once

#include "hydro/hydro_kernel_types.hpp"

namespace orvane {

// Sound speed sqrt(gamma p / rho) of every stencil cell from the floored primitive state.
void cmp_sound_speed(const StencilPrim& stencil_prim, StencilScalar& stencil_sound_speed,
                     int ngrid);

// Predictor: splits the normal slope of each direction into the two acoustic waves and the
// entropy-shear wave, keeps at each face the waves that reach it within the step, and adds the
// transverse terms of the two other directions. Face states of every cell that touches a face
// of the grid.
void tracexyz(const StencilPrim& stencil_prim, FaceState& face_state_high,
              FaceState& face_state_low, double dx, double dy, double dz, double dt, int ngrid);

// Velocity divergence at the 27 corners of every grid's cells; corner (i, j, k) is shared by the
// stencil cells i-1..i, j-1..j, k-1..k.
void cmpdivu(const StencilPrim& stencil_prim, CornerDivergence& corner_divergence, double dx,
             double dy, double dz, int ngrid);

// Adds to every computed face flux the diffusive flux difmag * min(0, divergence) * dt times the
// jump of the conservative variable across the face: only compression diffuses.
void consup(const StencilColumns& stencil_state, FaceFlux& face_flux,
            const CornerDivergence& corner_divergence, double dt, int ngrid);

}  // namespace orvane
