// Parameters of the fluid groups: initial conditions (INIT_PARAMS), refinement criteria
// (REFINE_PARAMS), the fluid solver (HYDRO_PARAMS), physical boundary regions (BOUNDARY_PARAMS)
// and units (UNITS_PARAMS), with the values derived from them when the file is read: the
// base-mesh layout, the boundary region codes and states, the per-level Jeans numbers and the
// passive-variable numbers. The initial values here are the built-in defaults, which the
// `*_defaults` routines set again before each group is read.
#pragma once

#include <cstdint>
#include <string>

#include "amr/amr_parameters.hpp"
#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

constexpr int MAXREGION = 100;  // entries of the region tables of INIT_PARAMS

// Field widths of the text keys.
constexpr std::size_t condinit_kind_length = 60;
constexpr std::size_t filetype_length = 20;
constexpr std::size_t initfile_length = 80;
constexpr std::size_t region_type_length = 10;
constexpr std::size_t scheme_length = 10;
constexpr std::size_t riemann_length = 10;

// INIT_PARAMS.
inline std::string condinit_kind = "region";  // 'region', 'merger' or 'ana_disk_potential'
inline std::string filetype = "ascii";        // 'ascii', 'grafic', 'gadget' or 'quist'
// Per level, the directory of the initial-condition files; entry i is read for level
// levelmin+i-1 and moved there after all groups are read.
inline FixedArray<std::string, MAXLEVEL> initfile;
inline bool multiple = false;  // grafic files split into one piece per process
// aexp_ini and omega_b are stored in the mesh snapshot (amr_parameters.hpp).
// Analytic regions of the initial fluid state: regions 1..nregion are used.
inline std::int32_t nregion = 0;
inline FixedArray<std::string, MAXREGION> region_type(std::string("square"));  // or 'point'
inline FixedArray<double, MAXREGION> x_center, y_center, z_center;
inline FixedArray<double, MAXREGION> length_x(1e10), length_y(1e10), length_z(1e10);
inline FixedArray<double, MAXREGION> exp_region(2.0);
inline FixedArray<double, MAXREGION> d_region, u_region, v_region, w_region, p_region;

// UNITS_PARAMS: stored only; the units of this build are fixed by the problem set-up.
inline double units_density = 1.0, units_time = 1.0, units_length = 1.0;

// REFINE_PARAMS (read only when nlevelmax > levelmin); the geometric refinement region is a
// mesh setting (amr_parameters.hpp).
// Per level, the mass threshold; entry i is read for level levelmin+i-1 and moved there after
// all groups are read.
inline FixedArray<double, MAXLEVEL> m_refine(-1.0);
// Per level, cells per Jeans length (<= 0: no Jeans criterion); moved to its levels here.
inline FixedArray<double, MAXLEVEL> jeans_refine(-1.0);
inline double mass_cut_refine = -1.0;  // particle mass threshold of the refinement deposits
inline bool collapse_jeans_refine = false;  // collapse variant of the Jeans criterion
inline double collapse_jeans_tfloor = 10.0;  // its temperature floor (K)
inline double collapse_jeans_rho_low = 1e-8, collapse_jeans_rho_high = 1e-5;
// mass_sph, the reference gas mass of the mass criterion, is stored in the mesh snapshot
// (amr_parameters.hpp).
inline double err_grad_d = -1.0, err_grad_p = -1.0, err_grad_u = -1.0;  // < 0: off
inline double floor_d = 1e-10, floor_u = 1e-10, floor_p = 1e-10;
inline std::int32_t ivar_refine = -1;  // fluid variable of the cut test (below 1: no test)
inline double var_cut_refine = -1.0;
inline std::int32_t interpol_var = 0, interpol_type = 1;  // prolongation and restriction
inline bool sink_refine = false;
// The level of the sinks' length scale (SINK_PARAMS; clamped by their reader): with sink_refine,
// cloud particles count in the refinement deposit up to it.
inline std::int32_t nlevelmax_sink = 0;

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
// Per-cell feedback momenta kept when > 0 (FEEDBACK_PARAMS).
inline std::int32_t momentum_feedback = 0;
// Monte-Carlo tracers moved with the fluid's mass fluxes (TRACER_PARAMS).
inline bool MC_tracer;
// The mean molecular weight (COOLING_PARAMS).
inline double mu_gas = 1.0;

// BOUNDARY_PARAMS: the fluid state of the regions (their codes and boxes are mesh settings,
// amr_parameters.hpp).
inline FixedArray<double, MAXBOUND> d_bound, u_bound, v_bound, w_bound, p_bound;
inline bool no_inflow = false;  // zero-gradient regions let no gas into the domain
// Conservative state imposed in each region: density, three momenta, total energy.
inline FArray<double, 2> bound_cons;

// Numbers of the passive fluid variables (6 is the first after the five conservative ones).
// This build holds no passive variable, so they name no stored variable.
inline std::int32_t iscalar_delay = 6, iscalar_vir1 = 6, iscalar_vir2 = 6, iscalar_xion = 6,
                    iscalar_next = 6;

// Reads every fluid group in its order, checks the values and derives the base-mesh layout.
void read_hydro_params(const NamelistFile& file, bool& ok);
// Reads INIT_PARAMS; a missing or malformed group clears `ok`.
void read_init_params(const NamelistFile& file, bool& ok);
// Reads BOUNDARY_PARAMS (optional; has_boundaries tells whether it was found); the kinds the
// file gives for the regions go to `kind`. More than MAXBOUND regions stop the run.
void read_boundary_params(const NamelistFile& file, FixedArray<std::int32_t, MAXBOUND>& kind,
                          bool& ok);
// From the regions as read and their kinds: the base-mesh layout, the region codes and boxes
// (regions on no face dropped, the others moved to the front), nboundary and bound_cons.
void set_boundary_regions(const FixedArray<std::int32_t, MAXBOUND>& kind, bool& ok);

// Built-in defaults of each group, set before the group is read.
void init_params_defaults();
void units_params_defaults();
void refine_params_defaults();
void hydro_params_defaults();
void boundary_params_defaults();

// Reads an optional or required group of the fluid readers: ok or missing. A missing required
// group or a malformed group prints what is wrong and stops the run; values that are no finite
// numbers are reported and clear `ok`.
NamelistStatus read_fluid_group(const NamelistFile& file, NamelistGroup& group, bool required,
                                bool& ok);
// The same for the readers that stop the run on each of their errors (sinks, clump finder):
// a value that is no finite number stops it too, after its line.
NamelistStatus read_fluid_group(const NamelistFile& file, NamelistGroup& group, bool required);

// Text compared as a blank-padded field: trailing blanks do not count.
bool same_text(const std::string& value, const char* text);

}  // namespace orvane
