// The movie, light-cone, tracer, Poisson and disc-generator groups in whole runs: each check
// reports its message and the run ends with the namelist stop after all groups were read; good
// groups let the run go on; switches of subsystems not built stop it naming the switch.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/run_program.hpp"

namespace orvane::test {
namespace {

// Runs a whole program on a small parameter file for each bad or good group and judges it by its
// printed lines and exit status. A test hands a table of cases to run_cases, which puts the text
// of each case between the fixed groups, starts two processes and walks through the output. Errors
// must come in the given order with the namelist stop after the last of them; a good group must
// let the run reach the building of its mesh.
const std::string run_group = "&RUN_PARAMS nstepmax=1 /\n";
const std::string other_groups =
    "&AMR_PARAMS levelmin=3 levelmax=5 ngridmax=1000 /\n&INIT_PARAMS /\n&REFINE_PARAMS /\n";
// Last in the file, so that the line numbers of the groups under test stay as they are.
const std::string output_group = "&OUTPUT_PARAMS foutput=0 /\n";
// Printed once the parameters are read and the run goes on to build its mesh.
const char* const parameters_read = " Building initial AMR grid";

// Filled by position, so the order of the fields matters; absent comes last with a default because
// few cases need it.
struct Case {
  const char* what;
  std::string groups;              // added to the base file (RUN_PARAMS replaced when given)
  std::vector<std::string> lines;  // expected in this order
  bool namelist_stop;              // the run ends in "Too many errors in the namelist"
  std::vector<std::string> absent = {};  // lines that must not appear
};

// An ASSERT that fails returns from this function, so the cases after it in the table are not run.
void run_cases(const char* name, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir(name);
    const std::string text = (c.groups.rfind("&RUN_PARAMS", 0) == 0 ? c.groups + other_groups
                                                                    : run_group + other_groups + c.groups) +
                             output_group;
    dir.write("run.nml", text);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
    // The expected status follows from the lines: a case that lists parameters_read must end with
    // 0, any other with 2.
    const bool runs = std::find(c.lines.begin(), c.lines.end(), parameters_read) != c.lines.end();
    EXPECT_EQ(r.status, runs ? 0 : 2);
    const auto out = lines_of(r.output);
    // Marks where the next search starts. Other output may lie between two expected lines, but a
    // line printed too early is not found.
    auto at = out.begin();
    for (const std::string& line : c.lines) {
      auto it = std::find(at, out.end(), line);
      // Must be an ASSERT: the step to it + 1 below would be invalid at the end of the output.
      ASSERT_NE(it, out.end()) << "missing: " << line << "\n" << r.output;
      // Every process reads the file, but only process 1 prints.
      EXPECT_EQ(std::count(out.begin(), out.end(), line), 1) << line;
      at = it + 1;
    }
    // Searched from the start of the output, not from the last match, since these lines may appear
    // nowhere.
    for (const std::string& line : c.absent)
      EXPECT_EQ(std::find(out.begin(), out.end(), line), out.end()) << line << "\n" << r.output;
    // Starting after the last expected line shows that the stop comes only once every listed error
    // is out.
    auto stop = std::find(at, out.end(), " Too many errors in the namelist");
    if (c.namelist_stop) {
      ASSERT_NE(stop, out.end()) << r.output;
      // Guards the read of the next line in case the stop is the last one printed.
      ASSERT_NE(stop + 1, out.end());
      EXPECT_EQ(*(stop + 1), " Aborting...");
    } else {
      EXPECT_EQ(std::find(out.begin(), out.end(), " Too many errors in the namelist"), out.end())
          << r.output;
    }
  }
}

TEST(RunControlGroupsRun, Movie) {
  run_cases("movie", {
      {"malformed group", "&MOVIE_PARAMS\nnw_frame=256\nmovie=yes /\n",
       {" Error reading namelist &MOVIE_PARAMS. Check formatting.",
        " run.nml, line 7: value 'yes' of key 'movie' is not a logical"},
       true},
      {"movie without a schedule", "&MOVIE_PARAMS movie=.true. movie_vars_txt='dens' /\n",
       {" Error: movie=.true. needs imovout > 0 frame intervals in &MOVIE_PARAMS, found imovout=0"},
       true},
      {"unknown quantity", "&MOVIE_PARAMS movie=T imovout=10 tendmov=1 movie_vars_txt='dens','rho' /\n",
       {" Error: movie_vars_txt(2)='rho' is not a movie quantity"}, true},
      {"a good movie group lets the run go on",
       "&MOVIE_PARAMS movie=T imovout=10 tendmov=1 movie_vars_txt='dens','temp' /\n",
       {parameters_read}, false},
      {"a schedule without an end switches the movie off",
       "&MOVIE_PARAMS movie=T imovout=10 movie_vars_txt='dens' /\n", {parameters_read}, false},
  });
}

TEST(RunControlGroupsRun, Lightcone) {
  run_cases("lightcone", {
      {"malformed group", "&LIGHTCONE_PARAMS thetay_cone=12.5 opening=3 /\n",
       {" Error reading namelist &LIGHTCONE_PARAMS. Check formatting.",
        " run.nml, line 5: unknown key 'opening'"},
       true},
      {"a good group", "&LIGHTCONE_PARAMS thetay_cone=20 thetaz_cone=20 zmax_cone=1 /\n",
       {parameters_read}, false},
  });
}

// The default run group sets neither tracer nor pic, so the first case gives both errors. The
// second sets tracer and must give only the one about pic; its &AMR_PARAMS, now after the tracer
// group, must still be found.
TEST(RunControlGroupsRun, Tracer) {
  run_cases("tracer", {
      {"Monte-Carlo tracers without tracers and particles", "&TRACER_PARAMS MC_tracer=.true. /\n",
       {" Error: you have activated the MC tracer but not the tracers in RUN_PARAMS.",
        " Error: you have activated the MC tracer but pic is false."},
       true},
      {"Monte-Carlo tracers without particles",
       "&RUN_PARAMS tracer=.true. /\n&TRACER_PARAMS MC_tracer=.true. /\n",
       {" Error: you have activated the MC tracer but pic is false."}, true,
       {" Error: you have activated the MC tracer but not the tracers in RUN_PARAMS.",
        " You need to set up namelist &AMR_PARAMS in parameter file."}},
      {"malformed group", "&TRACER_PARAMS tracer_mass=1 tracer_feed=tracers.dat /\n",
       {" Error reading namelist &TRACER_PARAMS. Check formatting."}, true},
      {"a good group", "&TRACER_PARAMS tracer_feed='tracers.dat' tracer_first_balance_levelmin=4 /\n",
       {parameters_read}, false},
  });
}

// The rejected counts, 0 and -1, lie just below the smallest allowed values, 1 and 0. In the last
// case the old names gravity_type and gravity_params are reported under the new ones, the second
// value of 1,0 as gravity_force_ana_params(2)=0.
TEST(RunControlGroupsRun, Poisson) {
  const std::string warning =
      " Warning: gravity_type is now deprecated. Please use self_gravity, gravity_rho_ana_type "
      "and gravity_force_ana_type instead.";
  run_cases("poisson", {
      {"malformed group", "&POISSON_PARAMS mg_maxiter=2.5 /\n",
       {" Error reading namelist &POISSON_PARAMS. Check formatting.",
        " run.nml, line 5: value '2.5' of key 'mg_maxiter' is not a 32-bit integer"},
       true},
      {"both analytic models", "&POISSON_PARAMS gravity_rho_ana_type=1 gravity_force_ana_type=2 /\n",
       {" Error: you cannot have both gravity_rho_ana_type and gravity_force_ana_type > 0 at the same time."},
       true},
      {"no multigrid cycle", "&POISSON_PARAMS mg_maxiter=0 /\n",
       {" Error: mg_maxiter must be at least 1."}, true},
      {"negative safe-mode count", "&POISSON_PARAMS mg_safe_mode_reset=-1 /\n",
       {" Error: mg_safe_mode_reset must be >= 0."}, true},
      {"the deprecated switch only warns", "&POISSON_PARAMS gravity_type=1 gravity_rho_ana_type=1 /\n",
       {warning, parameters_read}, false},
      {"a point mass without softening", "&POISSON_PARAMS gravity_type=2 gravity_params=1,0 /\n",
       {warning,
        " Error in the namelist: gravity_force_ana_params(2)=0 (softening of gravity_force_ana_type=2) "
        "must be positive"},
       true},
  });
}

TEST(RunControlGroupsRun, DiscGenerator) {
  run_cases("quist", {
      {"malformed group", "&QUIST_PARAMS ic_file='discs.dat' ic_nfiles=2 /\n",
       {" Error reading namelist &QUIST_PARAMS. Check formatting.",
        " run.nml, line 5: unknown key 'ic_nfiles'"},
       true},
      {"a good group", "&QUIST_PARAMS ic_file='discs.dat' ic_skip_type=0,4 amr_struct=T /\n",
       {parameters_read}, false},
  });
}

// One run reports the errors of every group, in the order the groups are read, before the stop.
TEST(RunControlGroupsRun, ErrorsOfAllGroupsInOneRun) {
  // The file holds the groups in the reverse of the expected order, QUIST first and MOVIE last, so
  // the messages can match only if the reading order does not depend on the file.
  run_cases("all_groups", {
      {"every group wrong",
       "&QUIST_PARAMS ic_nfile='two' /\n&POISSON_PARAMS mg_maxiter=0 /\n"
       "&TRACER_PARAMS MC_tracer=T /\n&LIGHTCONE_PARAMS zmax_cone=F /\n"
       "&MOVIE_PARAMS movie=T imovout=0 /\n",
       {" Error: movie=.true. needs imovout > 0 frame intervals in &MOVIE_PARAMS, found imovout=0",
        " Error reading namelist &LIGHTCONE_PARAMS. Check formatting.",
        " Error: you have activated the MC tracer but not the tracers in RUN_PARAMS.",
        " Error: you have activated the MC tracer but pic is false.",
        " Error: mg_maxiter must be at least 1.",
        " Error reading namelist &QUIST_PARAMS. Check formatting."},
       true},
  });
}

}  // namespace
}  // namespace orvane::test
