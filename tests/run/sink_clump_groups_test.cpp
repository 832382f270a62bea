// The sink and clump-finder groups in whole runs: every message and stop of the two readers as
// exact lines, the checks of settings the finder and the sinks could not use, the Jeans-length
// threshold against units computed here, and the refusal of sink formation without gravity that
// follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

// Builds a namelist with hydro on, one step and no snapshots. `switches` goes into &RUN_PARAMS as
// it stands, and the text ends with a newline, so a caller adds its own groups by appending them.
// Level 3 is the fixed minimum, so passing 3 for `levelmax` gives the single-level grid that one
// case needs. Cases without hydro write out their whole namelist, because hydro=.true. is fixed
// here.
std::string run_group(const std::string& switches, int levelmax = 5) {
  return "&RUN_PARAMS hydro=.true. " + switches + " nstepmax=1 /\n&AMR_PARAMS levelmin=3 levelmax=" +
         std::to_string(levelmax) + " ngridmax=1000 nparttot=1000 /\n&OUTPUT_PARAMS foutput=0 /\n" +
         "&INIT_PARAMS /\n&REFINE_PARAMS /\n&HYDRO_PARAMS /\n";
}

// The lines of `output` from the first one equal to expected[0] on.
std::vector<std::string> lines_from(const std::string& output, const std::string& first) {
  const auto lines = lines_of(output);
  // The match is on the whole line, leading and trailing spaces included. If `first` does not
  // occur, `at` is the end and the result is empty, so callers check the size before they index.
  auto at = std::find(lines.begin(), lines.end(), first);
  return std::vector<std::string>(at, lines.end());
}

// These runs have no gravity, so sink formation with its energy test (on by default) is refused
// after the readers; the runs that get past it build their mesh.
const std::string started = " Building initial AMR grid";
// Compared as a whole line, so the explanation in brackets is part of what is tested. It appears
// after the clump-finder lines, which shows that both readers finished before the refusal.
const std::string formation_refusal =
    " Error in the namelist: create_sinks=.true. with check_energies=.true. needs poisson=.true. (no clump could "
    "pass the energy test without gravity)";
// The clump finder runs; unbinding without particles, refused by its reader, stops these runs
// after the clump-finder group (whose lines come first) and the missing unbinding group.
const std::string unbinding_missing = " You did not set up namelist &UNBDINGING_PARAMS in parameter file.";
// Reached by the clump_run cases whose own settings pass the checks: clump_run turns unbinding on
// and leaves pic unset.
const std::string clump_refusal =
    " Error in the namelist: unbind=.true. with pic=.false.: the unbinding needs particles (set "
    "pic=.true. or unbind=.false.)";
// The smallest sink group that gets past the seed-mass stop, since a missing or negative
// mass_sink_seed ends the run. It leaves create_sinks unset, so the formation refusal does not
// come up and a case can aim at some other check.
const std::string sink_ok = "&SINK_PARAMS mass_sink_seed=1 /\n";
// What a run with sinks prints when it has no clump-finder group: the density threshold falls back
// to a tenth of the sink one. Without sinks there is nothing to fall back on, and the same missing
// group aborts the run, as the case "no clump group, no sinks" expects.
const char* const no_clump_group[] = {
    " You did not set up namelist &CLUMPFIND_PARAMS in parameter file.",
    " You did not specify a threshold for the clump finder. ",
    " Setting it to sink threshold / 10. !"};

// Filled by position in the table below, so the order of the fields matters.
struct Case {
  const char* what;
  std::string file;
  std::vector<std::string> lines;  // consecutive lines of the output, the last one the run's end
  // 2 for a run that is refused, 0 for one that builds its mesh and finishes its single step.
  int status;
};

// `lines`, the lines of the clump-finder defaults, then `last`.
std::vector<std::string> with_clump_defaults(std::vector<std::string> lines,
                                             const std::string& last = started) {
  // `lines` is a copy, so it can be extended in place. One message of a case grows to five lines:
  // the message, the three default lines and `last`. An empty list gives four, and the search in
  // the output then starts at the missing clump-finder group.
  lines.insert(lines.end(), std::begin(no_clump_group), std::end(no_clump_group));
  lines.push_back(last);
  return lines;
}

TEST(SinkClumpGroupsRun, MessagesAndStops) {
  const std::string sink_run = run_group("sink=.true.");
  // Unbinding is on without particles on purpose: a case whose clump-finder settings are accepted
  // still ends soon after with status 2 instead of running on.
  const std::string clump_run = run_group("clumpfind=.true. unbind=.true.");
  // Each case changes as little as possible from a namelist that would get further, so its
  // expected lines belong to one check. The order of the checks shows in the lists: a sink-group
  // error stops before any clump-finder line, while a bad accretion_scheme, sink_soft or nsinkmax
  // is reported after the clump-finder defaults and therefore goes through with_clump_defaults.
  const Case cases[] = {
      {"no sink group", sink_run,
       {" You did not set up &SINK_PARAMS in the namelist file", " Using default values ",
        " Sink seed mass is not specified. Exiting."},
       2},
      {"malformed sink group", sink_run + "&SINK_PARAMS mass_sink_seed='one' /\n",
       {" Error reading namelist &SINK_PARAMS. Check formatting."}, 2},
      {"malformed clump group", sink_run + sink_ok + "&CLUMPFIND_PARAMS clinfo=3 /\n",
       {" Error reading namelist &CLUMPFIND_PARAMS. Check formatting."}, 2},
      {"empty sink group", sink_run + "&SINK_PARAMS /\n",
       {" Sink seed mass is not specified. Exiting."}, 2},
      {"single level", run_group("sink=.true.", 3) + sink_ok,
       {" sink particles do currently not work in a single-level cartesian grid",
        " because they need level 1 to be activated."},
       2},
      {"sinks without accretion",
       sink_run + "&SINK_PARAMS create_sinks=.true. d_sink=5 mass_sink_seed=1 /\n",
       with_clump_defaults({" formation of new sinks without subsequent accretion is pointless.",
                            " Choose accretion_scheme=...!", " Found d_sink! Assuming code units"},
                           formation_refusal),
       2},
      {"accretion without hydro",
       "&RUN_PARAMS sink=.true. /\n&AMR_PARAMS levelmin=3 levelmax=5 ngridmax=1000 nparttot=1000 /\n"
       "&INIT_PARAMS /\n&REFINE_PARAMS /\n&SINK_PARAMS accretion_scheme='threshold' mass_sink_seed=1 /\n",
       {" sink creation and accretion require hydro to be turned on"}, 2},
      {"seed mass not positive", sink_run + "&SINK_PARAMS mass_sink_seed=-1 /\n",
       {" Sink seed mass is not specified. Exiting."}, 2},
      {"rho_sink", sink_run + "&SINK_PARAMS accretion_scheme='bondi' rho_sink=1e-20 "
                              "mass_sink_seed=1 /\n",
       with_clump_defaults({" Found rho_sink! Assuming g/cc"}), 0},
      {"n_sink", sink_run + "&SINK_PARAMS accretion_scheme='bondi' n_sink=1e5 mass_sink_seed=1 /\n",
       with_clump_defaults({" Found n_sink! Assuming H/cc"}), 0},
      {"two thresholds", sink_run + "&SINK_PARAMS accretion_scheme='bondi' n_sink=1e5 d_sink=1 "
                                    "mass_sink_seed=1 /\n",
       {" Use n_sink [H/cc] OR rho_sink [g/cc] OR d_sink [code_units]"}, 2},
      {"Jeans value without T2_star",
       sink_run + "&SINK_PARAMS accretion_scheme='bondi' mass_sink_seed=1 /\n",
       {" Trying to setting sink threshold such that jeans length at ",
        " max resolution is resolved by 4 cells, assuming isothermal gas",
        " No value for T2_star given. Do not know what to do..."},
       2},
      {"a zero d_sink is not given",
       sink_run + "&SINK_PARAMS accretion_scheme='bondi' n_sink=0 d_sink=5 mass_sink_seed=1 /\n",
       {" Trying to setting sink threshold such that jeans length at ",
        " max resolution is resolved by 4 cells, assuming isothermal gas",
        " No value for T2_star given. Do not know what to do..."},
       2},
      {"no accretion: no threshold, no hydro needed",
       "&RUN_PARAMS sink=.true. nstepmax=1 /\n&AMR_PARAMS levelmin=3 levelmax=5 ngridmax=1000 "
       "nparttot=1000 /\n&OUTPUT_PARAMS foutput=0 /\n&INIT_PARAMS /\n&REFINE_PARAMS /\n" + sink_ok,
       with_clump_defaults({}), 0},
      {"periodic direct-force sinks run on", sink_run + "&SINK_PARAMS mass_sink_direct_force=0 "
                                                        "mass_sink_seed=1 /\n",
       with_clump_defaults({" periodic boundaries in combination with ",
                            " direct force sinks are not treated accurately...."}),
       0},
      {"no clump group, no sinks", clump_run,
       {" You did not set up namelist &CLUMPFIND_PARAMS in parameter file.",
        " That block should a least contain a density ",
        " threshold n_clfind [parts/cc] or rho_clfind [g/cc]!", " aborting..."},
       2},
      {"code units win", clump_run + "&CLUMPFIND_PARAMS density_threshold=5 n_clfind=100 /\n",
       {" you provided the density threshold in code units.",
        " Ignoring the input in physical units...", unbinding_missing, clump_refusal},
       2},
      {"cosmology needs code units",
       run_group("clumpfind=.true. cosmo=.true.") +
           "&CLUMPFIND_PARAMS n_clfind=100 rho_clfind=1e-20 /\n",
       {" For cosmological simulations you have to specify the",
        " clumpfinder density threshold in code units."},
       2},
      {"both physical thresholds", clump_run + "&CLUMPFIND_PARAMS n_clfind=100 rho_clfind=1e-20 /\n",
       {" you set up the clumpfinder threshold in both, H/cc and g/cc, decide!", " aborting..."}, 2},
      {"no threshold, no sinks", clump_run + "&CLUMPFIND_PARAMS clinfo=.true. /\n",
       {" The &CLUMPFIND_PARAMS block should a least contain ",
        " density_threshold [code units], n_clfind [parts/cc]", " or rho_clfind [g/cc]!",
        " aborting..."},
       2},
      {"n_clfind zero", clump_run + "&CLUMPFIND_PARAMS n_clfind=0 /\n", {unbinding_missing, clump_refusal}, 2},
      // The checks that follow the readers' own.
      {"ivar_clump out of range", clump_run + "&CLUMPFIND_PARAMS ivar_clump=6 n_clfind=1 /\n",
       {" Error in the namelist: ivar_clump=6 names no density field (-1 star particles, 0 dark "
        "matter, 1 to 5 a fluid variable)"},
       2},
      {"particle density without gravity",
       clump_run + "&CLUMPFIND_PARAMS ivar_clump=-1 n_clfind=1 /\n",
       {" Error in the namelist: ivar_clump=-1 takes a particle density, which needs "
        "poisson=.true."},
       2},
      {"fluid variable without hydro",
       "&RUN_PARAMS clumpfind=.true. /\n&AMR_PARAMS levelmin=3 levelmax=5 ngridmax=1000 nparttot=1000 /\n"
       "&INIT_PARAMS /\n&REFINE_PARAMS /\n&CLUMPFIND_PARAMS n_clfind=1 /\n",
       {" Error in the namelist: ivar_clump=1 takes a fluid variable, which needs hydro=.true."},
       2},
      {"mass threshold without its unit",
       clump_run + "&CLUMPFIND_PARAMS n_clfind=1 mass_threshold=10 /\n",
       {" Warning: mass_threshold=10 has no effect: its mass unit mass_sph=0 is not positive",
        unbinding_missing, clump_refusal},
       2},
      {"unknown accretion scheme",
       sink_run + "&SINK_PARAMS accretion_scheme='bondy' d_sink=1 mass_sink_seed=1 /\n",
       with_clump_defaults({" Found d_sink! Assuming code units"},
                           " Error in the namelist: accretion_scheme='bondy' is not one of none, "
                           "bondi, threshold"),
       2},
      {"softening", sink_run + "&SINK_PARAMS sink_soft=0 mass_sink_seed=1 /\n",
       with_clump_defaults({}, " Error in the namelist: sink_soft=0 should be positive (the "
                               "softening length of the sink forces)"),
       2},
      {"sink table", sink_run + "&SINK_PARAMS nsinkmax=0 mass_sink_seed=1 /\n",
       with_clump_defaults({}, " Error in the namelist: nsinkmax=0 should be at least 1 (the "
                               "capacity of the sink table)"),
       2},
      {"black holes without haloes", sink_run + "&SINK_PARAMS smbh=.true. mass_sink_seed=1 /\n",
       with_clump_defaults({}, " Error in the namelist: smbh=.true. needs haloes, but "
                               "saddle_threshold=-1 is not positive"),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("sink_clump_groups");
    dir.write("run.nml", c.file);
    // A single process is enough here; printing on several processes has its own test below.
    const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.output;
    // Start-up text before the first expected line is dropped, so a case does not depend on what
    // is printed ahead of its own messages.
    const auto found = lines_from(r.output, c.lines.front());
    // The comparison below forms found.begin() + c.lines.size(), which would run past the end if
    // the output were shorter. The check also catches a first line that was not found at all, and
    // `continue` lets the remaining cases run.
    if (found.size() < c.lines.size()) {
      ADD_FAILURE() << "expected lines missing:\n" << r.output;
      continue;
    }
    // Compares just as many lines as the case lists. A successful run prints more after the mesh
    // line, and that text is left unchecked.
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + c.lines.size()), c.lines)
        << r.output;
    // Holds for both outcomes: refused runs stop before writing a snapshot, and the cases with
    // status 0 set foutput=0.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "output_00001"));
  }
}

// The value printed after `label` on its line.
double value_after(const std::vector<std::string>& lines, const std::string& label) {
  // The label has to start the line, including its leading space, so " d_sink = " cannot match
  // inside another line. The first match wins, and std::stod ignores text after the number, such
  // as a unit.
  for (const auto& line : lines)
    if (line.rfind(label, 0) == 0) return std::stod(line.substr(label.size()));
  ADD_FAILURE() << "no line " << label;
  // The failure above does not end the test. The callers expect a ratio near 1, so this 0 fails
  // their check as well.
  return 0.0;
}

// The Jeans threshold of 4 cells of level 5 at T2 = 100 K, with the code units of this build
// computed from their definitions: 1 kpc, 10^9 solar masses per kpc^3, G = 1.
TEST(SinkClumpGroupsRun, JeansThresholdAgainstTheUnits) {
  ScratchDirectory dir("sink_jeans");
  // No threshold is given, so with accretion on and t2_star set the sink reader has to derive one.
  // create_sinks=.true. without gravity then stops the run with status 2, after the derived values
  // have been printed.
  dir.write("run.nml", run_group("sink=.true.") + "&SF_PARAMS t2_star=100 /\n" +
                           "&SINK_PARAMS create_sinks=.true. accretion_scheme='bondi' "
                           "mass_sink_seed=1 /\n");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, dir.path());
  EXPECT_EQ(r.status, 2);
  // CGS values; X is the hydrogen mass fraction. They must agree with the program's own constants
  // to well within the 1e-6 tolerance used below.
  const double kpc = 3.0856776e21, msun = 1.9891e33, G = 6.67408e-8;
  const double mH = 1.660539e-24, kB = 1.380649e-16, X = 0.76;
  // About 6.77e-23 g/cc.
  const double scale_d = 1e9 * msun / (kpc * kpc * kpc);
  // With G = 1 the time unit is 1 / sqrt(scale_d * G), so velocity is length times that root:
  // about 6.56e6 cm/s.
  const double scale_v = kpc * std::sqrt(scale_d * G);
  // The temperature for which kB T / mH equals the square of the velocity unit, about 5.17e5 K.
  // Dividing 100 K by it gives the squared isothermal sound speed in code units.
  const double scale_T2 = mH / kB * scale_v * scale_v;
  const double scale_nH = X / mH * scale_d;
  // The Jeans length is sqrt(pi c^2 / (G rho)). Setting it to 4 cells gives rho = (pi / 16) c^2 /
  // dx^2, and the factor is 3.14159265 / 16. With dx = 1/32 at level 5 this is 0.19635 * 1.93e-4 *
  // 1024, about 0.0389 in code units.
  const double d_sink = 0.196349540625 * (100.0 / scale_T2) / std::pow(1.0 / 32.0, 2);

  const auto lines = lines_from(r.output, " Trying to setting sink threshold such that jeans length at ");
  ASSERT_GE(lines.size(), 9u) << r.output;
  EXPECT_EQ(lines[1], " max resolution is resolved by 4 cells, assuming isothermal gas");
  // Ratios make the tolerance relative. rho_sink is near 2.6e-24 g/cc, so an absolute tolerance of
  // 1e-6 would accept almost any small number.
  EXPECT_NEAR(value_after(lines, " d_sink = ") / d_sink, 1.0, 1e-6) << r.output;
  EXPECT_NEAR(value_after(lines, " rho_sink = ") / (d_sink * scale_d), 1.0, 1e-6);
  EXPECT_NEAR(value_after(lines, " n_sink = ") / (d_sink * scale_nH), 1.0, 1e-6);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 9),
            with_clump_defaults({}, formation_refusal));
}

// On several processes the same checks run everywhere and process 1 alone prints.
TEST(SinkClumpGroupsRun, OnlyProcessOnePrints) {
  ScratchDirectory dir("sink_four");
  // Chosen to draw messages from both readers in one run: sinks without accretion, a threshold in
  // code units, direct-force sinks in a periodic box, and a clump threshold given in two kinds of
  // units. None of these stops the run; the status 2 comes from the later refusal of sink
  // formation without gravity.
  dir.write("run.nml", run_group("sink=.true.") +
                           "&SINK_PARAMS create_sinks=.true. d_sink=5 mass_sink_seed=1 "
                           "mass_sink_direct_force=0 /\n&CLUMPFIND_PARAMS n_clfind=100 "
                           "density_threshold=1 /\n");
  const auto r = run_orvane(ORVANE_THREADED_EXE, 4, {"run.nml"}, dir.path());
  EXPECT_EQ(r.status, 2);
  for (const char* line :
       {" formation of new sinks without subsequent accretion is pointless.",
        " Choose accretion_scheme=...!", " Found d_sink! Assuming code units",
        " periodic boundaries in combination with ",
        " direct force sinks are not treated accurately....",
        " you provided the density threshold in code units.",
        " Ignoring the input in physical units..."}) {
    // Counts occurrences in the whole text instead of matching lines, so output of several
    // processes joined on one line would still be counted. If all four processes printed, the
    // count would be 4; a lost message gives 0.
    int printed = 0;
    for (std::size_t at = r.output.find(line); at != std::string::npos;
         at = r.output.find(line, at + 1))
      ++printed;
    EXPECT_EQ(printed, 1) << line << "\n" << r.output;
  }
}

}  // namespace
}  // namespace orvane::test
