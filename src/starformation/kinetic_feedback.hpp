// Kinetic supernova feedback: debris particles older than t_sne are removed and their mass,
// momentum and the supernova energy of the stars formed with them are spread over a sphere of
// leaf cells around them, with a radial velocity field carrying the share f_ek of that energy.
#pragma once

#include <cstdint>

#include "support/farray.hpp"

namespace orvane {

// Radius of the bubbles in code length: rbubble (pc), at least two cells of the finest level in
// proper length.
double bubble_radius();

// Finds the exploding debris particles of all processes in the levelmin particle lists, frees
// them, deposits every supernova of the run and brings the refined and ghost cells of every
// level up to date. Collective; returns after one count sum when nothing explodes.
void kinetic_feedback();

// Measures the bubble of each supernova i = 1..n at xsn(i, 1..3): volume vol(i) of the own leaf
// cells whose centre lies strictly within the bubble radius, the volume-weighted mean offset
// q(i, 1..3) of those centres in units of the radius, the shape factor k(i), and the leaf cell
// host(i) that holds the supernova on the process that owns it (-1 elsewhere). A supernova that
// no process's leaf cell holds (outside the box) gets the own leaf cell nearest to it on one
// process. Collective; everything but host is the same on every process.
void average_sn(const FArray<double, 2>& xsn, FArray<double, 1>& vol, FArray<double, 2>& q,
                FArray<double, 1>& k, FArray<std::int32_t, 1>& host, int n);

// Adds the mass mdebris(i), momentum and energy (kinetic field and heat from the stellar mass
// mstar(i)) of each supernova to uold of the own leaf cells of its bubble, or of its host cell
// when the bubble holds no cell centre. No MPI call.
void sedov_blast(const FArray<double, 2>& xsn, const FArray<double, 2>& vsn,
                 const FArray<double, 1>& mdebris, const FArray<double, 1>& mstar,
                 const FArray<std::int32_t, 1>& host, const FArray<double, 1>& vol,
                 const FArray<double, 2>& q, const FArray<double, 1>& k, int n);

}  // namespace orvane
