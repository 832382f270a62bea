/*
 * Reads &MOVIE_PARAMS and prepares the frame schedules and the table of mapped quantities.
 * Defaults are restored first, then the optional group overrides them. The schedules tmovout and
 * amovout are built only when imovout is positive and small enough, and a schedule without any end
 * time switches the movie off before the checks that apply to active movies. Problems go to ok,
 * and set_movie_vars is called last, once the names have been tested.
 */
#include <cstdint>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/read_group.hpp"
#include "support/text.hpp"

namespace orvane {

constexpr std::int32_t max_frame_number = 99999;

void movie_params_defaults() {
  levelmax_frame = 0;
  nw_frame = 512;
  nh_frame = 512;
  ivar_frame.fill(0);
  xcentre_frame.fill(0.0);
  ycentre_frame.fill(0.0);
  zcentre_frame.fill(0.0);
  deltax_frame.fill(0.0);
  deltay_frame.fill(0.0);
  deltaz_frame.fill(0.0);
  movie = false;
  zoom_only_frame.fill(false);
  imovout = 0;
  imov = 1;
  tstartmov = astartmov = tendmov = aendmov = 0.0;
  proj_axis = "z";
  movie_vars_txt.fill("");
  theta_camera.fill(0.0);
  phi_camera.fill(0.0);
  dtheta_camera.fill(0.0);
  dphi_camera.fill(0.0);
  focal_camera.fill(0.0);
  dist_camera.fill(0.0);
  ddist_camera.fill(0.0);
  perspective_camera.fill(false);
  // Must stay positive, since read_movie_params checks smooth_frame even when the group is absent.
  smooth_frame.fill(1.0);
  shader_frame.fill("square");
  tstart_theta_camera.fill(0.0);
  tstart_phi_camera.fill(0.0);
  tend_theta_camera.fill(0.0);
  tend_phi_camera.fill(0.0);
  method_frame.fill("mean_mass");
  varmin_frame.fill(-1e60);
  varmax_frame.fill(1e60);

  // Releasing old schedules lets a repeated call allocate them again, and leaves them unallocated
  // when imovout is 0 or refused.
  tmovout.deallocate();
  amovout.deallocate();
  movie_var_count = 0;
  movie_var_slot.fill(-1);
  movie_var_field.fill(1);
  // The slots are reset through pointers. A new movie_pos_ variable has to be added to this list,
  // or it keeps its slot from an earlier call. When movie is false the reader does not call
  // set_movie_vars, so they stay at -1.
  for (std::int32_t* slot :
       {&movie_pos_dm, &movie_pos_stars, &movie_pos_lum, &movie_pos_temp, &movie_pos_dens,
        &movie_pos_p, &movie_pos_speed, &movie_pos_vx, &movie_pos_vy, &movie_pos_vz,
        &movie_pos_metal, &movie_pos_pmag, &movie_pos_xh2, &movie_pos_xhi, &movie_pos_xhii,
        &movie_pos_xheii, &movie_pos_xheiii, &movie_pos_var, &movie_pos_fp})
    *slot = -1;
}

void read_movie_params(const NamelistFile& file, bool& ok) {
  movie_params_defaults();
  NamelistGroup g("MOVIE_PARAMS");
  g.add("levelmax_frame", levelmax_frame);
  g.add("nw_frame", nw_frame);
  g.add("nh_frame", nh_frame);
  g.add("ivar_frame", ivar_frame);
  g.add("xcentre_frame", xcentre_frame);
  g.add("ycentre_frame", ycentre_frame);
  g.add("zcentre_frame", zcentre_frame);
  g.add("deltax_frame", deltax_frame);
  g.add("deltay_frame", deltay_frame);
  g.add("deltaz_frame", deltaz_frame);
  g.add("movie", movie);
  g.add("zoom_only_frame", zoom_only_frame);
  g.add("imovout", imovout);
  g.add("imov", imov);
  g.add("tstartmov", tstartmov);
  g.add("astartmov", astartmov);
  g.add("tendmov", tendmov);
  g.add("aendmov", aendmov);
  g.add("proj_axis", proj_axis, 5);
  g.add("movie_vars_txt", movie_vars_txt, 10);
  g.add("theta_camera", theta_camera);
  g.add("phi_camera", phi_camera);
  g.add("dtheta_camera", dtheta_camera);
  g.add("dphi_camera", dphi_camera);
  g.add("focal_camera", focal_camera);
  g.add("dist_camera", dist_camera);
  g.add("ddist_camera", ddist_camera);
  g.add("perspective_camera", perspective_camera);
  g.add("smooth_frame", smooth_frame);
  g.add("shader_frame", shader_frame, 6);
  g.add("tstart_theta_camera", tstart_theta_camera);
  g.add("tstart_phi_camera", tstart_phi_camera);
  g.add("tend_theta_camera", tend_theta_camera);
  g.add("tend_phi_camera", tend_phi_camera);
  g.add("method_frame", method_frame, 10);
  g.add("varmin_frame", varmin_frame);
  g.add("varmax_frame", varmax_frame);
  read_group(file, g, false, ok);
  // A size of 0 or less is reported here and skips the byte test that follows. In that test 23170
  // by 23170 pixels need 2147395600 bytes and fit, while 23171 by 23171 need 2147580964 and do
  // not. The product is formed in 64 bits because such a value would overflow 32.
  require(nw_frame > 0, "nw_frame", nw_frame, "positive", ok);
  require(nh_frame > 0, "nh_frame", nh_frame, "positive", ok);
  // A map is one record of 4 bytes per pixel, whose byte count must fit its 4-byte marker.
  if (nw_frame > 0 && nh_frame > 0 &&
      4 * static_cast<std::int64_t>(nw_frame) * nh_frame > std::numeric_limits<std::int32_t>::max())
    namelist_error("Error: nw_frame=" + std::to_string(nw_frame) + " and nh_frame=" +
                       std::to_string(nh_frame) +
                       " in &MOVIE_PARAMS make maps of more than 2147483647 bytes",
                   ok);
  require(levelmax_frame >= 0, "levelmax_frame", levelmax_frame, "0 (every level) or positive", ok);
  // The deposit weights divide by the footprint size.
  require_each(smooth_frame, 1, max_projections, "smooth_frame", [](double v) { return v > 0.0; },
               "positive", ok);

  // Frame numbers name the map files with five digits, which also bounds the schedule's size.
  if (imovout > max_frame_number) {
    namelist_error("Error: imovout=" + std::to_string(imovout) +
                       " in &MOVIE_PARAMS is more than the " + std::to_string(max_frame_number) +
                       " frames that frame numbers can name",
                   ok);
  } else if (imovout > 0) {
    // Frames are numbered from 0, so imovout intervals need imovout+1 entries. Entries not filled
    // below keep unused_frame_time.
    tmovout.allocate({0}, {imovout}, "tmovout", unused_frame_time);
    amovout.allocate({0}, {imovout}, "amovout", unused_frame_time);
    // Times are spaced evenly with both ends included: tstartmov=0, tendmov=10 and imovout=5 give
    // 0, 2, 4, 6, 8, 10.
    if (tendmov > 0.0)
      for (std::int32_t i = 0; i <= imovout; ++i)
        tmovout(i) = tstartmov + i * (tendmov - tstartmov) / imovout;
    // amovout follows the same rule from its own pair of limits, so one list or both can be in
    // use.
    if (aendmov > 0.0)
      for (std::int32_t i = 0; i <= imovout; ++i)
        amovout(i) = astartmov + i * (aendmov - astartmov) / imovout;
    // With neither tendmov nor aendmov there is nothing to schedule, so the movie is dropped
    // without an error and the checks below are skipped.
    if (tendmov == 0.0 && aendmov == 0.0) movie = false;
  }

  if (movie) {
    // The level step looks frames up in the schedule, which needs at least one interval and a
    // frame index inside it.
    if (imovout <= 0)
      namelist_error("Error: movie=.true. needs imovout > 0 frame intervals in &MOVIE_PARAMS, "
                     "found imovout=" + std::to_string(imovout),
                     ok);
    else if (imov < 0)
      namelist_error("Error: imov=" + std::to_string(imov) +
                         " in &MOVIE_PARAMS is below the first frame 0",
                     ok);
    if (is_blank(proj_axis))
      namelist_error("Error: movie=.true. needs at least one projection letter in proj_axis of "
                     "&MOVIE_PARAMS",
                     ok);
    // Every listed name must be a quantity that a map can hold.
    for (int k = 1; k <= max_movie_vars; ++k) {
      const std::string& name = movie_vars_txt(k);
      // The first blank name ends the list, so names after a gap are not tested.
      if (is_blank(name)) break;
      const std::string problem = movie_var_problem(name);
      if (!problem.empty())
        namelist_error("Error: movie_vars_txt(" + std::to_string(k) + ")='" + name + "' " + problem,
                       ok);
    }
    // Runs even after reported errors, since read_params tests the flag only once the remaining
    // groups are read.
    set_movie_vars();
  }
}

}  // namespace orvane
