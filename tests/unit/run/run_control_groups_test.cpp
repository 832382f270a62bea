// The movie, light-cone, tracer and disc-generator groups read in one process: every key read
// back, every default kept when the group is left out, the frame schedule, the mapped movie
// quantities and the checks of each group.
#include <gtest/gtest.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "common/group_reader_harness.hpp"
#include "common/run_program.hpp"
#include "run/quist_commons.hpp"
#include "tracer/tracer_parameters.hpp"
#include "unit/hydro/parameter_table.hpp"

namespace orvane::test {
namespace {

// Keys for every element of an array: element i is set to set(i) and defaults to def.
template <typename T, int N, typename Set>
void add_elements(std::vector<Key>& keys, const std::string& name, FixedArray<T, N>& array,
                  Set set, T def) {
  // Elements are named from 1, as in the file, for example "ivar_frame(1)". The keys are built
  // before the read and checked after it, so array(i) is passed as the variable itself and not as
  // a copied value. T is deduced from both the array and def, so def must have exactly the element
  // type, 0.0 and not 0 for a real array.
  for (int i = 1; i <= N; ++i) keys.emplace_back(name + "(" + std::to_string(i) + ")", array(i), set(i), def);
}
template <int N, typename Set>
void add_text_elements(std::vector<Key>& keys, const std::string& name,
                       FixedArray<std::string, N>& array, Set set, const char* def) {
  // Text arrays need their own function: with add_elements, T would be deduced as std::string from
  // the array and as const char* from a literal default, which does not compile.
  for (int i = 1; i <= N; ++i) keys.emplace_back(name + "(" + std::to_string(i) + ")", array(i), set(i), def);
}

// A reader's messages, one line each, with the leading blank.
std::vector<std::string> lines(const std::string& out) { return lines_of(out); }

// ---------------------------------------------------------------------------------------------
// MOVIE_PARAMS

const char* const movie_names[] = {"dm", "stars", "lum", "temp", "dens", "P", "|v|", "vx",
                                   "vy", "vz", "pmag", "xH2", "xHI", "xHII", "xHeII",
                                   "xHeIII", "var1", "var5", "Fp2", "Fp"};

// Each value differs from the default beside it; with equal values a key that was never read would
// pass unnoticed. The values must also pass the checks of the group together, since all of them
// are read in one go with the movie switched on.
std::vector<Key> movie_keys() {
  std::vector<Key> k;
  k.emplace_back("levelmax_frame", levelmax_frame, 9, 0);
  k.emplace_back("nw_frame", nw_frame, 640, 512);
  k.emplace_back("nh_frame", nh_frame, 480, 512);
  add_elements(k, "ivar_frame", ivar_frame, [](int i) { return std::int32_t(i + 1); }, std::int32_t(0));
  add_elements(k, "xcentre_frame", xcentre_frame, [](int i) { return 0.5 + i; }, 0.0);
  add_elements(k, "ycentre_frame", ycentre_frame, [](int i) { return 0.25 * i; }, 0.0);
  add_elements(k, "zcentre_frame", zcentre_frame, [](int i) { return -1.0 * i; }, 0.0);
  add_elements(k, "deltax_frame", deltax_frame, [](int i) { return 0.1 * i; }, 0.0);
  add_elements(k, "deltay_frame", deltay_frame, [](int i) { return 0.2 * i; }, 0.0);
  add_elements(k, "deltaz_frame", deltaz_frame, [](int i) { return 0.3 * i; }, 0.0);
  k.emplace_back("movie", movie, true, false);
  add_elements(k, "zoom_only_frame", zoom_only_frame, [](int) { return true; }, false);
  k.emplace_back("imovout", imovout, 4, 0);
  // With movie on, imovout must be above 0, and it also sets the length of the frame schedule
  // checked in the test below.
  k.emplace_back("imov", imov, 2, 1);
  k.emplace_back("tstartmov", tstartmov, 1.0, 0.0);
  k.emplace_back("astartmov", astartmov, 0.1, 0.0);
  k.emplace_back("tendmov", tendmov, 3.0, 0.0);
  k.emplace_back("aendmov", aendmov, 0.5, 0.0);
  k.emplace_back("proj_axis", proj_axis, "xyzxy", "z");
  // The twenty names are repeated to fill the array. Each has to be a valid quantity, because the
  // names are tested when the movie is on.
  add_text_elements(k, "movie_vars_txt", movie_vars_txt,
                    [](int i) { return movie_names[(i - 1) % 20]; }, "");
  add_elements(k, "theta_camera", theta_camera, [](int i) { return 10.0 * i; }, 0.0);
  add_elements(k, "phi_camera", phi_camera, [](int i) { return 11.0 * i; }, 0.0);
  add_elements(k, "dtheta_camera", dtheta_camera, [](int i) { return 12.0 * i; }, 0.0);
  add_elements(k, "dphi_camera", dphi_camera, [](int i) { return 13.0 * i; }, 0.0);
  add_elements(k, "focal_camera", focal_camera, [](int i) { return 1.5 * i; }, 0.0);
  add_elements(k, "dist_camera", dist_camera, [](int i) { return 2.5 * i; }, 0.0);
  add_elements(k, "ddist_camera", ddist_camera, [](int i) { return 3.5 * i; }, 0.0);
  add_elements(k, "perspective_camera", perspective_camera, [](int) { return true; }, false);
  add_elements(k, "smooth_frame", smooth_frame, [](int i) { return 1.0 + i; }, 1.0);
  // Entry 0 is a filler because elements count from 1, so element 1 gets "cube". The table covers
  // five elements; a longer shader_frame would read past its end. The default "square" is left out
  // so that each value differs from it.
  const char* shaders[] = {"", "cube", "sphere", "dot", "point", "cross"};
  add_text_elements(k, "shader_frame", shader_frame, [&](int i) { return shaders[i]; }, "square");
  add_elements(k, "tstart_theta_camera", tstart_theta_camera, [](int i) { return 0.5 * i; }, 0.0);
  add_elements(k, "tstart_phi_camera", tstart_phi_camera, [](int i) { return 0.75 * i; }, 0.0);
  add_elements(k, "tend_theta_camera", tend_theta_camera, [](int i) { return 5.0 * i; }, 0.0);
  add_elements(k, "tend_phi_camera", tend_phi_camera, [](int i) { return 6.0 * i; }, 0.0);
  // Laid out like the shaders, with an unused entry 0 and the default "mean_mass" left out.
  const char* methods[] = {"", "min", "max", "sum", "mean_dens", "mean_vol"};
  add_text_elements(k, "method_frame", method_frame, [&](int i) { return methods[i]; }, "mean_mass");
  // The default limits are so wide that ordinary values fall inside them; the values set here are
  // far from both.
  add_elements(k, "varmin_frame", varmin_frame, [](int i) { return -1.0 * i; }, -1e60);
  add_elements(k, "varmax_frame", varmax_frame, [](int i) { return 1e3 * i; }, 1e60);
  return k;
}

TEST(MovieParams, EveryKeyReadBackAndEveryDefaultKept) {
  const auto keys = movie_keys();
  expect_distinct(keys);
  std::string out;
  // Stops the test on failure, because the checks below would only look at leftovers of a failed
  // read.
  ASSERT_TRUE(read_with(read_movie_params, group_setting("MOVIE_PARAMS", keys), &out)) << out;
  EXPECT_EQ(out, "");
  expect_values(keys, true);
  // The schedule from both spans, 4 intervals.
  ASSERT_TRUE(tmovout.allocated());
  // Four intervals have five ends, frames 0 to 4. The steps are (3-1)/4=0.5 in time and
  // (0.5-0.1)/4=0.1 in expansion factor. The comparison allows for rounding, as sums of 0.1 are
  // not exact in binary.
  for (int i = 0; i <= 4; ++i) {
    EXPECT_DOUBLE_EQ(tmovout(i), 1.0 + 0.5 * i);
    EXPECT_DOUBLE_EQ(amovout(i), 0.1 + 0.1 * i);
  }
  // Each position counts, repeated names too, so the count is the full length of the name list.
  EXPECT_EQ(movie_var_count, 50);

  // A file without the group has to undo the previous read: values return to their defaults, the
  // schedule arrays are released and the count of mapped quantities drops to 0.
  ASSERT_TRUE(read_with(read_movie_params, "&RUN_PARAMS /\n", &out));
  EXPECT_EQ(out, "");
  expect_values(keys, false);
  EXPECT_FALSE(tmovout.allocated());
  EXPECT_FALSE(amovout.allocated());
  EXPECT_EQ(movie_var_count, 0);
}

// The schedule depends on the number of intervals and on which end times are given. A clock
// without an end time is filled with the unused mark. With neither end time the movie is switched
// off, though the arrays are still made; with an end time but no movie=T they are made as well and
// the movie stays off.
TEST(MovieParams, FrameSchedule) {
  struct Case {
    const char* text;
    // Both lists have imovout+1 entries and must be equally long, since one loop walks through
    // them together.
    std::vector<double> t, a;  // empty: no schedule
    bool movie_after;
  };
  const double u = unused_frame_time;
  // For example, imovout=2 with tendmov=1 and aendmov=0.5 steps by 0.5 and 0.25 from the default
  // start of 0, which gives 0, 0.5, 1 and 0, 0.25, 0.5.
  const Case cases[] = {
      {"imovout=4 tstartmov=0 tendmov=2 movie_vars_txt='dens'", {0, 0.5, 1, 1.5, 2}, {u, u, u, u, u}, false},
      {"movie=T imovout=4 tendmov=2 movie_vars_txt='dens'", {0, 0.5, 1, 1.5, 2}, {u, u, u, u, u}, true},
      {"movie=T imovout=4 movie_vars_txt='dens'", {u, u, u, u, u}, {u, u, u, u, u}, false},
      {"movie=T imovout=2 tendmov=1 aendmov=0.5", {0, 0.5, 1}, {0, 0.25, 0.5}, true},
      {"movie=T imovout=1 astartmov=0.2 aendmov=0.4", {u, u}, {0.2, 0.4}, true},
      {"movie=F", {}, {}, false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(read_with(read_movie_params, std::string("&MOVIE_PARAMS ") + c.text + " /\n", &out)) << c.text << out;
    EXPECT_EQ(movie, c.movie_after) << c.text;
    // Has to stop the test on a mismatch, because the lines below index the arrays.
    ASSERT_EQ(tmovout.allocated(), !c.t.empty()) << c.text;
    if (c.t.empty()) continue;
    // The arrays start at index 0, since frame 0 is the start of the span.
    ASSERT_EQ(tmovout.lower(1), 0);
    ASSERT_EQ(tmovout.size(), static_cast<long>(c.t.size()));
    ASSERT_EQ(amovout.size(), static_cast<long>(c.a.size()));
    for (std::size_t i = 0; i < c.t.size(); ++i) {
      EXPECT_DOUBLE_EQ(tmovout(static_cast<int>(i)), c.t[i]) << c.text << " frame " << i;
      EXPECT_DOUBLE_EQ(amovout(static_cast<int>(i)), c.a[i]) << c.text << " frame " << i;
    }
  }
}

// Each name in the list gets a slot and a field. The slot is the position of the first name of the
// same category, so repeated or related names share one: 'temp','temp' gives slots 1 and 1. The
// field is the number written in a var or Fp name, and 1 for the other names tested here.
TEST(MovieParams, MappedQuantities) {
  struct Case {
    const char* names;
    int count;
    std::vector<int> slots, fields;
  };
  // In 'Fp3','xHII','xHI','Fp' the last name falls back to slot 1, that of 'Fp3', and has field 0
  // because it carries no digit. In 'var5','var1','dm' both var names share slot 1 and differ by
  // field, and 'dm' gets slot 3, its own position and not the next free number. A blank entry ends
  // the list, so 'vx' after it is not counted.
  const Case cases[] = {
      {"'dens','temp',' ','vx'", 2, {1, 2}, {1, 1}},
      {"'dens','P','|v|'", 3, {1, 2, 3}, {1, 1, 1}},
      {"'temp','temp'", 2, {1, 1}, {1, 1}},
      {"'var5','var1','dm'", 3, {1, 1, 3}, {5, 1, 1}},
      {"'Fp3','xHII','xHI','Fp'", 4, {1, 2, 3, 1}, {3, 1, 1, 0}},
      {"' '", 0, {}, {}},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(read_with(read_movie_params,
                          std::string("&MOVIE_PARAMS movie=T imovout=1 tendmov=1 movie_vars_txt=") +
                              c.names + " /\n",
                          &out))
        << c.names << out;
    EXPECT_EQ(movie_var_count, c.count) << c.names;
    // Positions count from 1 in the mapping and from 0 in the expected lists, hence the k - 1.
    for (int k = 1; k <= c.count; ++k) {
      EXPECT_EQ(movie_var_slot(k), c.slots[k - 1]) << c.names << " position " << k;
      EXPECT_EQ(movie_var_field(k), c.fields[k - 1]) << c.names << " position " << k;
    }
  }
  // The category slots of the first case list.
  read_with(read_movie_params, "&MOVIE_PARAMS movie=T imovout=1 tendmov=1 movie_vars_txt='dens','P','|v|','var2' /\n");
  // Each category holds the position of its name in the list just read, so 'var2' in fourth place
  // gives 4.
  EXPECT_EQ(movie_pos_dens, 1);
  EXPECT_EQ(movie_pos_p, 2);
  EXPECT_EQ(movie_pos_speed, 3);
  EXPECT_EQ(movie_pos_var, 4);
  // A category that is not named holds -1. Earlier reads in this test did name 'temp' and 'dm', so
  // this also shows that old positions are cleared.
  EXPECT_EQ(movie_pos_temp, -1);
  EXPECT_EQ(movie_pos_dm, -1);
}

// The checks fall into two sorts. Frame sizes, the deepest level and the smoothing are tested
// whether or not a movie is made, whereas the projection letters and the quantity names are tested
// only when one is. A movie given without an end time is switched off first, so its names are not
// tested either.
TEST(MovieParams, Checks) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;  // empty: accepted
  };
  // Limits are tested from both sides. 32768 x 16384 pixels of 4 bytes make 2147483648 bytes, one
  // more than a signed 32-bit count holds, while 32767 x 16384 make 2147418112 and pass. Likewise
  // 99999 frames pass and 100000 do not, and imov=0 passes where -1 does not. In the long list of
  // names the first is valid, so the messages start at element 2, one for each bad name.
  const Case cases[] = {
      {"&MOVIE_PARAMS movie=yes /", {" Error reading namelist &MOVIE_PARAMS. Check formatting.",
                                     " test.nml, line 1: value 'yes' of key 'movie' is not a logical"}},
      {"&MOVIE_PARAMS movie=T /",
       {" Error: movie=.true. needs imovout > 0 frame intervals in &MOVIE_PARAMS, found imovout=0"}},
      {"&MOVIE_PARAMS movie=T imovout=-2 /",
       {" Error: movie=.true. needs imovout > 0 frame intervals in &MOVIE_PARAMS, found imovout=-2"}},
      {"&MOVIE_PARAMS imovout=100000 tendmov=1 /",
       {" Error: imovout=100000 in &MOVIE_PARAMS is more than the 99999 frames that frame numbers can name"}},
      {"&MOVIE_PARAMS imovout=99999 tendmov=1 /", {}},
      {"&MOVIE_PARAMS movie=T imovout=3 tendmov=1 imov=-1 /",
       {" Error: imov=-1 in &MOVIE_PARAMS is below the first frame 0"}},
      {"&MOVIE_PARAMS movie=T imovout=3 tendmov=1 movie_vars_txt='dens','density','Z','var0','var6','varx','var12','Fpq' /",
       {" Error: movie_vars_txt(2)='density' is not a movie quantity",
        " Error: movie_vars_txt(3)='Z' needs a sixth fluid variable, which this build does not have",
        " Error: movie_vars_txt(4)='var0' is not one of var1 to var5, the fluid variables of this build",
        " Error: movie_vars_txt(5)='var6' is not one of var1 to var5, the fluid variables of this build",
        " Error: movie_vars_txt(6)='varx' is not one of var1 to var5, the fluid variables of this build",
        " Error: movie_vars_txt(7)='var12' is not one of var1 to var5, the fluid variables of this build",
        " Error: movie_vars_txt(8)='Fpq' is not Fp followed by one digit"}},
      {"&MOVIE_PARAMS nw_frame=0 nh_frame=-3 /",
       {" Error in the namelist: nw_frame=0 should be positive",
        " Error in the namelist: nh_frame=-3 should be positive"}},
      // A map record holds 4 bytes per pixel under a 4-byte byte count.
      {"&MOVIE_PARAMS nw_frame=32768 nh_frame=16384 /",
       {" Error: nw_frame=32768 and nh_frame=16384 in &MOVIE_PARAMS make maps of more than 2147483647 bytes"}},
      {"&MOVIE_PARAMS nw_frame=32767 nh_frame=16384 /", {}},
      {"&MOVIE_PARAMS levelmax_frame=-1 /",
       {" Error in the namelist: levelmax_frame=-1 should be 0 (every level) or positive"}},
      {"&MOVIE_PARAMS smooth_frame(3)=0 /",
       {" Error in the namelist: smooth_frame(3)=0 should be positive"}},
      {"&MOVIE_PARAMS movie=T imovout=3 tendmov=1 proj_axis=' ' movie_vars_txt='dens' /",
       {" Error: movie=.true. needs at least one projection letter in proj_axis of &MOVIE_PARAMS"}},
      {"&MOVIE_PARAMS proj_axis=' ' /", {}},
      // Names matter only for a movie: switched off, or cut off by a blank entry, they are not tested.
      {"&MOVIE_PARAMS movie=F movie_vars_txt='nonsense' /", {}},
      {"&MOVIE_PARAMS movie=T imovout=3 movie_vars_txt='nonsense' /", {}},
      {"&MOVIE_PARAMS movie=T imovout=3 tendmov=1 imov=0 movie_vars_txt='dens',' ','nonsense' /", {}},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool ok = read_with(read_movie_params, std::string(c.text) + "\n", &out);
    // The flag and the messages must agree: a case without expected lines has to be accepted, and
    // a case with lines refused.
    EXPECT_EQ(ok, c.lines.empty()) << c.text;
    EXPECT_EQ(lines(out), c.lines) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// LIGHTCONE_PARAMS

TEST(LightconeParams, KeysDefaultsAndChecks) {
  // Each row gives the key, its variable, the value written to the file and the default expected
  // when the group is left out.
  const std::vector<Key> keys = {{"thetay_cone", thetay_cone, 30.0, 12.5},
                                 {"thetaz_cone", thetaz_cone, 7.25, 12.5},
                                 {"zmax_cone", zmax_cone, 0.5, 2.0}};
  expect_distinct(keys);
  std::string out;
  ASSERT_TRUE(read_with(read_lightcone_params, group_setting("LIGHTCONE_PARAMS", keys), &out));
  EXPECT_EQ(out, "");
  expect_values(keys, true);
  // An empty file is enough, as the group is optional.
  ASSERT_TRUE(read_with(read_lightcone_params, "", &out));
  EXPECT_EQ(out, "");
  expect_values(keys, false);
  // A quoted number is text and is refused, even though its content would read as a number.
  EXPECT_FALSE(read_with(read_lightcone_params, "&LIGHTCONE_PARAMS zmax_cone='2' /\n", &out));
  EXPECT_EQ(lines(out), (std::vector<std::string>{
                            " Error reading namelist &LIGHTCONE_PARAMS. Check formatting.",
                            " test.nml, line 1: value '2' of key 'zmax_cone' is not a real number"}));
}

// ---------------------------------------------------------------------------------------------
// TRACER_PARAMS

TEST(TracerParams, EveryKeyReadBackAndEveryDefaultKept) {
  // MC_tracer=T is accepted only with all three switches on; with one of them off the read below
  // would fail and the values could not be checked.
  tracer = true;
  pic = true;
  hydro = true;
  // The default of tracer_first_balance_levelmin is one more than this, which gives the 13 in the
  // table below.
  nlevelmax = 12;
  // The longest feed name that is accepted; the end of this test adds one character and expects a
  // refusal.
  const std::string feed(1025, 'f');
  const std::vector<Key> keys = {
      {"MC_tracer", MC_tracer, true, false},
      {"tracer_feed", tracer_feed, feed.c_str(), ""},
      {"tracer_feed_fmt", tracer_feed_fmt, "inplace", "ascii"},
      {"tracer_mass", tracer_mass, 2.5e-6, -1.0},
      {"tracer_first_balance_part_per_cell", tracer_first_balance_part_per_cell, 8, 0},
      {"tracer_first_balance_levelmin", tracer_first_balance_levelmin, 8, 13},
  };
  expect_distinct(keys);
  std::string out;
  // The checks of this group look at the switches set above, not at the text, which holds no
  // RUN_PARAMS.
  ASSERT_TRUE(read_with(read_tracer_params, group_setting("TRACER_PARAMS", keys), &out)) << out;
  EXPECT_EQ(out, "");
  expect_values(keys, true);
  // Left out: the level bound becomes nlevelmax+1.
  ASSERT_TRUE(read_with(read_tracer_params, "", &out));
  EXPECT_EQ(out, "");
  expect_values(keys, false);
  // A longer feed name is refused, never cut.
  EXPECT_FALSE(read_with(read_tracer_params, "&TRACER_PARAMS tracer_feed='" + feed + "x' /\n"));
  hydro = false;
}

// Covers two things: a level bound of 0 or less, or one left out, becomes nlevelmax+1, and the
// tracer switches have to fit together. Each case sets the switches directly as globals.
TEST(TracerParams, LevelBoundAndChecks) {
  struct Case {
    bool tracer, pic, hydro;
    const char* text;
    int levelmin;
    std::vector<std::string> lines;
  };
  const std::string no_tracer = " Error: you have activated the MC tracer but not the tracers in RUN_PARAMS.";
  const std::string no_pic = " Error: you have activated the MC tracer but pic is false.";
  const std::string no_hydro = " Error: you have activated the MC tracer but hydro is false.";
  const std::string tracer_no_pic = " Error: tracer particles need pic=.true. in RUN_PARAMS.";
  // With MC_tracer the missing switches are reported in the order tracer, pic, hydro, followed by
  // the line for tracer particles without pic. That last line depends on tracer alone, so it
  // appears without MC_tracer too, and is absent when tracer is off. hydro matters only for
  // MC_tracer. The last case quotes the unknown key in lower case although the file writes it in
  // mixed case.
  const Case cases[] = {
      {false, false, false, "&TRACER_PARAMS tracer_first_balance_levelmin=0 /", 13, {}},
      {false, false, false, "&TRACER_PARAMS tracer_first_balance_levelmin=-4 /", 13, {}},
      {false, false, false, "&TRACER_PARAMS tracer_first_balance_levelmin=1 /", 1, {}},
      {true, true, true, "&TRACER_PARAMS MC_tracer=T /", 13, {}},
      {true, true, false, "&TRACER_PARAMS /", 13, {}},
      {false, true, true, "&TRACER_PARAMS MC_tracer=T /", 13, {no_tracer}},
      {true, false, true, "&TRACER_PARAMS MC_tracer=T /", 13, {no_pic, tracer_no_pic}},
      {true, false, false, "&TRACER_PARAMS /", 13, {tracer_no_pic}},
      {true, true, false, "&TRACER_PARAMS MC_tracer=T /", 13, {no_hydro}},
      {false, false, true, "&TRACER_PARAMS MC_tracer=T /", 13, {no_tracer, no_pic}},
      {true, true, true, "&TRACER_PARAMS MC_tracers=T /", 13,
       {" Error reading namelist &TRACER_PARAMS. Check formatting.",
        " test.nml, line 1: unknown key 'mc_tracers'"}},
  };
  for (const Case& c : cases) {
    tracer = c.tracer;
    pic = c.pic;
    hydro = c.hydro;
    // Makes the substituted bound 13, while a given bound of 1 is kept.
    nlevelmax = 12;
    std::string out;
    const bool ok = read_with(read_tracer_params, std::string(c.text) + "\n", &out);
    EXPECT_EQ(ok, c.lines.empty()) << c.text;
    EXPECT_EQ(lines(out), c.lines) << c.text;
    // Checked for the refused cases as well: the bound is put in place even when the group has
    // errors or cannot be read.
    EXPECT_EQ(tracer_first_balance_levelmin, c.levelmin) << c.text;
  }
  // The switches are globals, so they are put back to false; otherwise later tests in the same
  // process would start from the values of the last case.
  tracer = pic = hydro = false;
}

// ---------------------------------------------------------------------------------------------
// QUIST_PARAMS

std::vector<Key> quist_keys(const std::string& long_name) {
  // As in the movie table, each value differs from its default, so a key that is not read shows
  // up.
  std::vector<Key> k;
  k.emplace_back("ic_file", ic_file, long_name.c_str(), "");
  k.emplace_back("ic_nfile", ic_nfile, 4, 1);
  k.emplace_back("ic_format", ic_format, "gadget2", "");
  k.emplace_back("ig_rho", ig_rho, 2e-6, 1e-5);
  k.emplace_back("ig_t2", ig_t2, 5e5, 1e7);
  // The default is 0.01 rounded to single precision and then widened to double, so it is not equal
  // to the double 0.01. Writing 0.01 here would make the exact comparison fail.
  k.emplace_back("ig_metal", ig_metal, 0.02, 0.009999999776482582);
  // The block names have at most four characters, and so must the values set here: a longer one is
  // refused, as the five characters of 'POSI1' are in the checks below.
  k.emplace_back("ic_head_name", ic_head_name, "HDR", "HEAD");
  k.emplace_back("ic_pos_name", ic_pos_name, "XYZ", "POS");
  k.emplace_back("ic_vel_name", ic_vel_name, "V", "VEL");
  k.emplace_back("ic_id_name", ic_id_name, "IDS", "ID");
  k.emplace_back("ic_mass_name", ic_mass_name, "M", "MASS");
  k.emplace_back("ic_u_name", ic_u_name, "ENER", "U");
  k.emplace_back("ic_metal_name", ic_metal_name, "MET", "Z");
  k.emplace_back("ic_age_name", ic_age_name, "TBIR", "AGE");
  k.emplace_back("gadget_scale_l", gadget_scale_l, 1.0, 3.085677581282e21);
  k.emplace_back("gadget_scale_v", gadget_scale_v, 2.0, 1e5);
  k.emplace_back("gadget_scale_m", gadget_scale_m, 3.0, 1.9891e43);
  k.emplace_back("gadget_scale_t", gadget_scale_t, 4.0, 3.1536e13);
  k.emplace_back("ic_scale_pos", ic_scale_pos, 0.5, 1.0);
  k.emplace_back("ic_scale_vel", ic_scale_vel, 0.25, 1.0);
  k.emplace_back("ic_scale_mass", ic_scale_mass, 2.0, 1.0);
  k.emplace_back("ic_scale_u", ic_scale_u, 3.0, 1.0);
  k.emplace_back("ic_scale_age", ic_scale_age, 4.0, 1.0);
  k.emplace_back("ic_scale_metal", ic_scale_metal, 5.0, 1.0);
  add_elements(k, "ic_center", ic_center, [](int i) { return 0.1 * i; }, 0.0);
  k.emplace_back("ic_ifout", ic_ifout, 7, 1);
  k.emplace_back("amr_struct", amr_struct, true, false);
  k.emplace_back("ic_t_restart", ic_t_restart, 1.25, 0.0);
  add_elements(k, "ic_mag_const", ic_mag_const, [](int i) { return 1.0 * i; }, 0.0);
  add_elements(k, "ic_mag_center_x", ic_mag_center_x, [](int i) { return 0.5 * i; }, 0.0);
  add_elements(k, "ic_mag_center_y", ic_mag_center_y, [](int i) { return 0.75 * i; }, 0.0);
  add_elements(k, "ic_mag_center_z", ic_mag_center_z, [](int i) { return -0.5 * i; }, 0.0);
  add_elements(k, "ic_mag_axis_x", ic_mag_axis_x, [](int i) { return 1.0 + i; }, 0.0);
  add_elements(k, "ic_mag_axis_y", ic_mag_axis_y, [](int i) { return 2.0 + i; }, 0.0);
  // The z component is the one with a default of 1, so an axis left out of the file points along
  // z.
  add_elements(k, "ic_mag_axis_z", ic_mag_axis_z, [](int i) { return 3.0 + i; }, 1.0);
  add_elements(k, "ic_mag_scale_r", ic_mag_scale_r, [](int i) { return 1.5 * i + 1; }, 1.0);
  add_elements(k, "ic_mag_scale_h", ic_mag_scale_h, [](int i) { return 2.5 * i + 1; }, 1.0);
  add_elements(k, "ic_mag_scale_b", ic_mag_scale_b, [](int i) { return 1e-6 * i; }, 0.0);
  // The default of -1 cannot be mistaken for a given value, since these start at 1 and those of
  // ic_skip_type below at 0.
  add_elements(k, "cosmo_add_gas_index", cosmo_add_gas_index, [](int i) { return std::int32_t(i); }, std::int32_t(-1));
  add_elements(k, "ic_skip_type", ic_skip_type, [](int i) { return std::int32_t(i - 1); }, std::int32_t(-1));
  k.emplace_back("ic_mask_ivar", ic_mask_ivar, 6, 0);
  // By default the minimum lies above the maximum, so no value falls between them until the file
  // sets both.
  k.emplace_back("ic_mask_min", ic_mask_min, 0.1, 1e40);
  k.emplace_back("ic_mask_max", ic_mask_max, 0.9, -1e40);
  k.emplace_back("ic_mask_ptype", ic_mask_ptype, 2, -1);
  return k;
}

TEST(QuistParams, EveryKeyReadBackAndEveryDefaultKept) {
  // Shows that a name of this length is read back whole: "discs/" has 6 characters and 506 more
  // follow.
  const std::string long_name = "discs/" + std::string(506, 'q');  // 512 characters
  const auto keys = quist_keys(long_name);
  expect_distinct(keys);
  std::string out;
  ASSERT_TRUE(read_with(read_quist_params, group_setting("QUIST_PARAMS", keys), &out)) << out;
  EXPECT_EQ(out, "");
  expect_values(keys, true);
  // Other groups are present but not this one, which must bring back every default after the read
  // above has changed them all.
  ASSERT_TRUE(read_with(read_quist_params, "&RUN_PARAMS /\n&AMR_PARAMS /\n", &out));
  EXPECT_EQ(out, "");
  expect_values(keys, false);
  // States where the odd digits in the table come from: the literal is a float, converted to
  // double.
  EXPECT_EQ(ig_metal, static_cast<double>(0.01f));
}

TEST(QuistParams, PartialArraysAndChecks) {
  // Only the first two of six elements are given; the rest must keep -1 and not become 0, which is
  // itself a value a file can give.
  ASSERT_TRUE(read_with(read_quist_params, "&QUIST_PARAMS ic_skip_type=0,4 /\n"));
  const std::int32_t expected[] = {0, 4, -1, -1, -1, -1};
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(ic_skip_type(i), expected[i - 1]);
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"&QUIST_PARAMS ic_nfiles=2 /", {" Error reading namelist &QUIST_PARAMS. Check formatting.",
                                       " test.nml, line 1: unknown key 'ic_nfiles'"}},
      {"&QUIST_PARAMS ic_pos_name='POSI1' /",
       {" Error reading namelist &QUIST_PARAMS. Check formatting.",
        " test.nml, line 1: value of key 'ic_pos_name' is longer than 4 characters"}},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(read_with(read_quist_params, std::string(c.text) + "\n", &out)) << c.text;
    EXPECT_EQ(lines(out), c.lines) << c.text;
  }
}

}  // namespace
}  // namespace orvane::test
