// Parameters of the fluid groups that the mesh and run control read: the per-level
// initial-condition directories and geometric refinement regions, and the base-mesh layout
// derived from the boundary regions.
#pragma once

#include <cstdint>
#include <string>

#include "amr/amr_parameters.hpp"
#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

// INIT_PARAMS: per level, the directory of the initial-condition files (80 characters).
inline FixedArray<std::string, MAXLEVEL> initfile;

// REFINE_PARAMS: per level, the geometric refinement region and the mass threshold.
inline FixedArray<double, MAXLEVEL> x_refine, y_refine, z_refine, r_refine, a_refine, b_refine,
    exp_refine, m_refine;

// HYDRO_PARAMS (read only when `hydro` is set).
inline double gamma = 1.4;            // adiabatic index
inline double courant_factor = 0.5;   // Courant number of the time steps
inline double smallr = 1e-10;         // density floor
inline double smallc = 1e-10;         // sound-speed floor
inline std::int32_t niter_riemann = 10;
inline std::int32_t slope_type = 1;
inline double difmag = 0.0;           // artificial diffusion coefficient
inline bool pressure_fix = false;     // dual-energy treatment
inline double beta_fix = 0.0;
inline std::string scheme = "muscl";  // 'muscl' or 'plmde'
inline std::string riemann = "llf";   // 'exact', 'acoustic', 'llf', 'hll' or 'hllc'
inline std::int32_t strict_equilibrium = 0;

// REFINE_PARAMS keys read by the fluid solver.
inline std::int32_t interpol_var = 0, interpol_type = 1;

// Base mesh: cells along each axis including boundary layers, and the index range of the box.
inline std::int32_t nx = 1, ny = 1, nz = 1;
inline std::int32_t coarse_imin, coarse_imax, coarse_jmin, coarse_jmax, coarse_kmin, coarse_kmax;
inline bool has_boundaries;

// Reads the fluid groups and derives the base-mesh layout.
void read_hydro_params(const NamelistFile& file, bool& ok);

}  // namespace orvane
