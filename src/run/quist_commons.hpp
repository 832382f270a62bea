// Settings for starting a run from the particle files of the outside disc initial-condition
// generator (initial-condition file type "quist"): QUIST_PARAMS.
#pragma once

#include <cstdint>
#include <string>

#include "hydro/quist_parameters.hpp"
#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

constexpr int quist_mag_components = 32;
constexpr int quist_particle_types = 6;

inline std::string ic_file;    // the generator's file (512 characters)
inline std::int32_t ic_nfile;  // number of files
inline std::string ic_format;  // format of the files (512 characters)
// Labels of the header, position, velocity, identity, mass, internal-energy, metallicity and age
// blocks in the generator's files (4 characters each).
inline std::string ic_head_name, ic_pos_name, ic_vel_name, ic_id_name, ic_mass_name, ic_u_name,
    ic_metal_name, ic_age_name;
// The generator's units of length, velocity, mass and time, in cgs.
inline double gadget_scale_l, gadget_scale_v, gadget_scale_m, gadget_scale_t;
// Further factors applied to the quantities read.
inline double ic_scale_pos, ic_scale_vel, ic_scale_mass, ic_scale_u, ic_scale_age, ic_scale_metal;
inline FixedArray<double, 3> ic_center;  // the generator's origin in the box
inline std::int32_t ic_ifout;            // number of the generator's output to read
inline double ic_t_restart;              // time to start from
// Magnetic field: uniform part and up to 32 components with their centres, axes and scales.
inline FixedArray<double, 3> ic_mag_const;
inline FixedArray<double, quist_mag_components> ic_mag_center_x, ic_mag_center_y,
    ic_mag_center_z, ic_mag_axis_x, ic_mag_axis_y, ic_mag_axis_z, ic_mag_scale_r, ic_mag_scale_h,
    ic_mag_scale_b;
// Particle types of the generator's files that receive gas in cosmological runs, and that are
// skipped.
inline FixedArray<std::int32_t, quist_particle_types> cosmo_add_gas_index, ic_skip_type;

void quist_params_defaults();
void read_quist_params(const NamelistFile& file, bool& ok);

}  // namespace orvane
