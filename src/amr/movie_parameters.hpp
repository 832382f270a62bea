// Settings of the movie maps (MOVIE_PARAMS) with the frame schedule built from them, the
// bookkeeping of the mapped quantities, and the light-cone geometry (LIGHTCONE_PARAMS).
#pragma once

#include <cstdint>
#include <string>

#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

// MOVIE_PARAMS. Up to 5 projections are described in parallel: arrays of 5 hold one value per
// projection, the centre arrays 4 polynomial coefficients per projection (entries 4p-3..4p) and
// the extent arrays 2 per projection (entries 2p-1, 2p).
constexpr int max_projections = 5;
constexpr int max_movie_vars = 50;
inline std::int32_t levelmax_frame, nw_frame, nh_frame;
inline FixedArray<std::int32_t, max_projections> ivar_frame;
inline FixedArray<double, 4 * max_projections> xcentre_frame, ycentre_frame, zcentre_frame;
inline FixedArray<double, 2 * max_projections> deltax_frame, deltay_frame, deltaz_frame;
inline bool movie;
inline FixedArray<bool, max_projections> zoom_only_frame, perspective_camera;
inline std::int32_t imovout;  // frame intervals of the schedule
inline std::int32_t imov;     // next frame
inline double tstartmov, astartmov, tendmov, aendmov;
inline std::string proj_axis;  // one letter per projection, 5 characters
inline FixedArray<std::string, max_movie_vars> movie_vars_txt;  // 10 characters each
inline FixedArray<double, max_projections> theta_camera, phi_camera, dtheta_camera, dphi_camera,
    focal_camera, dist_camera, ddist_camera, smooth_frame, tstart_theta_camera,
    tstart_phi_camera, tend_theta_camera, tend_phi_camera, varmin_frame, varmax_frame;
inline FixedArray<std::string, max_projections> shader_frame;  // 6 characters each
inline FixedArray<std::string, max_projections> method_frame;  // 10 characters each

// Frame schedule, entries 0..imovout, allocated only when imovout > 0: time and expansion
// factor of each frame; an unused entry holds 1e100.
constexpr double unused_frame_time = 1e100;
inline FArray<double, 1> tmovout, amovout;

// Mapped quantities, set by set_movie_vars: the number of leading non-blank names, per list
// position the slot of its quantity (the position of the first entry of the same category)
// and the digit after "var" or "Fp", and per category its slot (-1 while not listed).
inline std::int32_t movie_var_count = 0;
inline FixedArray<std::int32_t, max_movie_vars> movie_var_slot(-1), movie_var_field(1);
inline std::int32_t movie_pos_dm = -1, movie_pos_stars = -1, movie_pos_lum = -1,
                    movie_pos_temp = -1, movie_pos_dens = -1, movie_pos_p = -1,
                    movie_pos_speed = -1, movie_pos_vx = -1, movie_pos_vy = -1,
                    movie_pos_vz = -1, movie_pos_metal = -1, movie_pos_pmag = -1,
                    movie_pos_xh2 = -1, movie_pos_xhi = -1, movie_pos_xhii = -1,
                    movie_pos_xheii = -1, movie_pos_xheiii = -1, movie_pos_var = -1,
                    movie_pos_fp = -1;

// LIGHTCONE_PARAMS: opening angles across y and z, depth in redshift.
inline double thetay_cone, thetaz_cone, zmax_cone;

void movie_params_defaults();
void lightcone_params_defaults();
void read_movie_params(const NamelistFile& file, bool& ok);
void read_lightcone_params(const NamelistFile& file, bool& ok);

// Counts the names of movie_vars_txt up to the first blank one and gives each its slot.
void set_movie_vars();

// The category slot (one of the movie_pos_* variables) of a movie quantity name, and in `field`
// the digit after "var" or "Fp" (a blank reads as 0); null for a name that is not a quantity.
std::int32_t* movie_var_category(const std::string& name, std::int32_t& field);

// Empty when `name` can be mapped in this build, else why not.
std::string movie_var_problem(const std::string& name);

}  // namespace orvane
