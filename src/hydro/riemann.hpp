// Riemann solvers of the Godunov kernel. Each solves one row of up to nvector independent
// one-dimensional Riemann problems of an ideal gas: the same face position of every grid of a
// batch.
//
// States, columns 1..5: density, normal velocity, pressure, first and second transverse
// velocity (x sweep: y then z; y sweep: x then z; z sweep: x then y).
// Fluxes, columns 1..6: mass, normal momentum, total energy, first and second transverse
// momentum, internal energy p/(gamma-1).
// Only rows 1..n are read and written; n <= 0 writes nothing. The solvers read gamma, smallr,
// smallc (and niter_riemann) and have no failure path.
#pragma once

#include <string>

#include "hydro/hydro_kernel_types.hpp"

namespace orvane {

using RiemannSolver = void (*)(const RiemannState& left, const RiemannState& right,
                               RiemannFlux& flux, int n);

// "exact": star pressure by at most niter_riemann Newton passes on the shock relations of both
// sides, then exact sampling of the wave fan.
void riemann_approx(const RiemannState& left, const RiemannState& right, RiemannFlux& flux, int n);
// "acoustic": linearised star state and linear sampling of the wave fan.
void riemann_acoustic(const RiemannState& left, const RiemannState& right, RiemannFlux& flux,
                      int n);
// "llf": local Lax-Friedrichs (Rusanov) flux.
void riemann_llf(const RiemannState& left, const RiemannState& right, RiemannFlux& flux, int n);
// "hll": two-wave flux.
void riemann_hll(const RiemannState& left, const RiemannState& right, RiemannFlux& flux, int n);
// "hllc": three-wave flux with a contact wave.
void riemann_hllc(const RiemannState& left, const RiemannState& right, RiemannFlux& flux, int n);

// The solver that the setting `riemann` names, compared as blank-padded, case-sensitive text
// with "acoustic", "exact", "llf", "hllc" and "hll"; nullptr when it names none of them.
RiemannSolver riemann_solver(const std::string& name);

}  // namespace orvane
