// Run parameters of the mesh and the run control, and the fixed build settings.
// The group readers set them; their built-in defaults are set in one place per group, the
// `*_defaults` routine next to each reader, which the reader calls before reading its group.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "support/farray.hpp"

namespace orvane {

// Fixed build settings.
constexpr int ndim = 3;
constexpr int twotondim = 8;  // cells per grid
constexpr int twondim = 6;    // faces per cell
constexpr int nvector = 32;   // grids or particles per batch
constexpr int nvar = 5;       // fluid variables: density, three momenta, total energy
constexpr int MAXLEVEL = 100;
constexpr int MAXBOUND = 100;
constexpr int MAXOUT = 1000;  // length of the output schedule lists
constexpr int IOGROUPSIZE = 0;
constexpr int IOGROUPSIZECONE = 0;
constexpr int IOGROUPSIZEREP = 0;
// Marks an unused schedule entry and a period that never comes.
constexpr double huge_real = std::numeric_limits<double>::max();

// RUN_PARAMS: the run switches of every subsystem.
inline bool clumpfind, cosmo, pic, sink, tracer, lightcone, poisson, hydro, rt, verbose, debug;
inline std::int32_t nrestart, ncontrol, nstepmax, nremap, nrestart_quad;
// Values held from the start of the process, before RUN_PARAMS sets them.
inline std::int32_t overload = 1;
inline FixedArray<std::int32_t, MAXLEVEL> nsubcycle(2);
inline std::string ordering;  // 'hilbert', 'planar', 'angular' or 'bisection'
inline double bisec_tol;
inline bool static_run;  // the key `static`: frozen fluid and mesh
inline bool cost_weighting, ravit, restart_remap, static_dm, static_gas, static_stars;
inline bool convert_birth_times, use_proper_time, unbind, make_mergertree, stellar;
// Star particles exist in the run (eps_star > 0, set by the reader of SF_PARAMS).
inline bool star = false;

// AMR_PARAMS.
inline std::int32_t levelmin, nlevelmax = 1, ngridmax, npartmax, nlevel_collapse;
inline std::int64_t nparttot;  // particle slots of all processes, shared out when npartmax is 0
inline FixedArray<std::int32_t, MAXLEVEL> nexpand;
inline double boxlen;

// OUTPUT_PARAMS and the snapshot schedule derived from it.
inline std::int32_t noutput, foutput;
inline FixedArray<double, MAXOUT> aout, tout;
inline double tout_next = huge_real, aout_next = huge_real;
inline double delta_tout, delta_aout, walltime_hrs, minutes_dump;
inline bool gadget_output, output_to_log, write_conservative, read_conservative;
inline bool exact_output_time;

// Mesh settings that the fluid groups read (REFINE_PARAMS, BOUNDARY_PARAMS) and the mesh uses.
// Per level, the geometric refinement region; entry i is read for level levelmin+i-1 and moved
// there after all groups are read.
inline FixedArray<double, MAXLEVEL> x_refine, y_refine, z_refine;
inline FixedArray<double, MAXLEVEL> r_refine(-1.0), a_refine(1.0), b_refine(1.0);
inline FixedArray<double, MAXLEVEL> exp_refine(2.0);
// Physical boundary regions: after reading, regions 1..nboundary are the face regions in the
// order given, with their code and their box of base cells (index space of the base mesh).
inline std::int32_t nboundary = 0;
// Region code 10*(kind-1) + face: kind 1 reflexive, 2 zero gradient, 3 imposed state;
// face 1 low x, 2 high x, 3 low y, 4 high y, 5 low z, 6 high z.
inline FixedArray<std::int32_t, MAXBOUND> bound_type;
inline FixedArray<std::int32_t, MAXBOUND> ibound_min, ibound_max, jbound_min, jbound_max,
    kbound_min, kbound_max;
// Base mesh: cells along each axis including boundary layers, and the index range of the box.
inline std::int32_t nx = 1, ny = 1, nz = 1;
inline std::int32_t coarse_imin, coarse_imax, coarse_jmin, coarse_jmax, coarse_kmin, coarse_kmax;
inline bool has_boundaries;
// Settings of the fluid groups stored in the mesh snapshot: the initial expansion factor of a
// cosmological run and the baryon density parameter (INIT_PARAMS; omega_b is 0 without the
// fluid), the reference gas mass of the mass criterion (REFINE_PARAMS).
inline double aexp_ini = 10.0;
inline double omega_b = 0.045;
inline double mass_sph = 0.0;
// Radiative cooling (COOLING_PARAMS): with `cosmo` it caps the resolution of the refined levels.
inline bool cooling = false;
// The hydrogen mass fraction (COOLING_PARAMS): the code units (units.hpp) read it.
inline double x = 0.76;

}  // namespace orvane
