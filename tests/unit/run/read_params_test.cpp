// The run, mesh and output groups read in one process: defaults, derived values and checks.
#include "run/read_params.hpp"

#include <gtest/gtest.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/run_program.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {
namespace {

// Runs the readers inside the test process. Their results land in global variables, which the
// tests inspect right after a read, so a second read in the same test replaces what the first one
// left.
class ReadParams : public testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive a test, and some tests change these two (myid to 2, ncpu to 4), so every
    // test starts again as process 1 of one.
    myid = 1;
    ncpu = 1;
  }
  // Reads the three groups of the run control from `text`; returns the ok flag.
  bool read(const std::string& text, std::string* output = nullptr) {
    NamelistFile file;
    file.path = "test.nml";
    file.text = text;
    // One flag passes through all four calls, so an error found by the first still shows in the
    // result after the last, and the later groups are read all the same.
    bool ok = true;
    // Each capture has to be ended by GetCapturedStdout before the next one starts, because
    // googletest allows one capture of stdout at a time; an early return between the two would
    // break the next read.
    testing::internal::CaptureStdout();
    read_run_params(file, ok);
    read_amr_params(file, ok);
    read_output_params(file, ok);
    // Takes no file, so it can work only from what the readers have already stored; it therefore
    // has to come after them.
    size_particle_store(ok);
    const std::string out = testing::internal::GetCapturedStdout();
    if (output) *output = out;
    return ok;
  }
};

// The smallest text that passes the checks: levelmax and a grid count have no usable default and
// are refused when left out. Particle slots are not needed because pic stays off.
const char* const minimal = "&RUN_PARAMS /\n&AMR_PARAMS levelmax=6 ngridmax=100 /\n";

TEST_F(ReadParams, DefaultsOfTheRunAndOutputGroups) {
  ASSERT_TRUE(read(minimal));
  EXPECT_FALSE(hydro);
  EXPECT_EQ(ncontrol, 1);
  EXPECT_EQ(nstepmax, 1000000);
  EXPECT_EQ(nsubcycle(1), 2);
  EXPECT_EQ(nsubcycle(100), 2);
  EXPECT_EQ(ordering, "hilbert");
  EXPECT_EQ(bisec_tol, 0.05);
  EXPECT_TRUE(cost_weighting);
  EXPECT_EQ(overload, 1);
  EXPECT_EQ(levelmin, 1);
  EXPECT_EQ(nlevelmax, 6);
  EXPECT_EQ(boxlen, 1.0);
  EXPECT_EQ(nlevel_collapse, 3);
  EXPECT_EQ(foutput, 1000000);
  // Without any output time the schedule still has one entry, set to huge_real, rather than none.
  EXPECT_EQ(noutput, 1);
  EXPECT_EQ(tout(1), huge_real);
  EXPECT_EQ(aout(1), huge_real);
  EXPECT_EQ(tout_next, huge_real);
  EXPECT_EQ(walltime_hrs, -1.0);
  EXPECT_EQ(minutes_dump, 1.0);
  EXPECT_TRUE(output_to_log);
}

TEST_F(ReadParams, EveryRunKeyReadBack) {
  // The keys depend on each other: stellar needs sink, pic needs particle slots (npartmax=10), and
  // the two birth-time switches would be cleared without cosmo. Switches are set against their
  // defaults, so cost_weighting, true by default, is the one given as F.
  ASSERT_TRUE(read(
      "&RUN_PARAMS clumpfind=T cosmo=T pic=T sink=T tracer=T lightcone=T poisson=T hydro=T rt=T\n"
      "verbose=T debug=T nrestart=0 ncontrol=3 nstepmax=50 nsubcycle=1,2,1 nremap=4\n"
      "ordering='angular' bisec_tol=0.1 static=T overload=2 cost_weighting=F ravit=T\n"
      "nrestart_quad=6 restart_remap=T static_dm=T static_gas=T static_stars=T\n"
      "convert_birth_times=T use_proper_time=T unbind=T make_mergertree=T stellar=T /\n"
      "&AMR_PARAMS levelmax=6 ngridmax=100 npartmax=10 /"));
  EXPECT_TRUE(clumpfind && cosmo && pic && sink && tracer && lightcone && poisson && hydro && rt);
  // `static` is a reserved word in C++, so the key of that name is checked through static_run.
  EXPECT_TRUE(verbose && debug && static_run && ravit && restart_remap && static_dm);
  EXPECT_TRUE(static_gas && static_stars && convert_birth_times && use_proper_time);
  EXPECT_TRUE(unbind && make_mergertree && stellar);
  EXPECT_FALSE(cost_weighting);
  EXPECT_EQ(ncontrol, 3);
  EXPECT_EQ(nstepmax, 50);
  EXPECT_EQ(nsubcycle(2), 2);
  // Element 2 would be 2 by default as well; this one, 1 against a default of 2, shows that the
  // list was read to its end.
  EXPECT_EQ(nsubcycle(3), 1);
  EXPECT_EQ(nremap, 4);
  EXPECT_EQ(ordering, "angular");
  EXPECT_EQ(bisec_tol, 0.1);
  EXPECT_EQ(overload, 2);
  EXPECT_EQ(nrestart_quad, 6);
}

TEST_F(ReadParams, DerivedSwitches) {
  // sink forces pic; without cosmo the birth-time switches are cleared; verbose only on process 1.
  ASSERT_TRUE(read("&RUN_PARAMS sink=T use_proper_time=T convert_birth_times=T verbose=T /\n"
                   "&AMR_PARAMS levelmax=6 ngridmax=100 nparttot=4000 /"));
  EXPECT_TRUE(pic);
  EXPECT_FALSE(use_proper_time);
  EXPECT_FALSE(convert_birth_times);
  EXPECT_TRUE(verbose);
  // nparttot is a total over all processes, and with ncpu=1 the whole 4000 goes to this one.
  EXPECT_EQ(npartmax, 4000);
  myid = 2;
  // This text sets neither sink nor pic, so it also shows that the switches left on by the first
  // read go back to their defaults; otherwise npartmax would be 4000 again.
  ASSERT_TRUE(read("&RUN_PARAMS verbose=T /\n&AMR_PARAMS levelmax=6 ngridmax=100 nparttot=4000 /"));
  EXPECT_FALSE(verbose);
  EXPECT_EQ(npartmax, 0);  // no particles without pic
}

TEST_F(ReadParams, GridAndParticleSlots) {
  struct Case {
    const char* amr;
    int nproc;
    std::int32_t ngridmax;
  };
  // ngridtot is divided by the number of processes and the remainder dropped: 10000001/4 gives
  // 2500000. A given ngridmax wins over the total, so 500 stays although 1000000000/4 is far more.
  // The last total, 8589934588, gives exactly 2147483647, the largest 32-bit count, so the total
  // itself has to be read as a wider integer.
  const Case cases[] = {{"levelmax=6 ngridtot=10000001", 4, 2500000},
                        {"levelmax=6 ngridmax=500 ngridtot=1000000000", 4, 500},
                        {"levelmax=6 ngridtot=8589934588", 4, 2147483647}};
  for (const auto& c : cases) {
    // Has to be set before the read, which divides by it.
    ncpu = c.nproc;
    ASSERT_TRUE(read(std::string("&RUN_PARAMS /\n&AMR_PARAMS ") + c.amr + " /"));
    EXPECT_EQ(ngridmax, c.ngridmax) << c.amr;
  }
}

TEST_F(ReadParams, LevelRange) {
  // A levelmin below 1 is raised to 1 and not refused.
  ASSERT_TRUE(read("&RUN_PARAMS /\n&AMR_PARAMS levelmin=0 levelmax=3 ngridmax=10 /"));
  EXPECT_EQ(levelmin, 1);
  std::string out;
  // From level 19 on the reader warns but leaves the ok flag set.
  ASSERT_TRUE(read("&RUN_PARAMS /\n&AMR_PARAMS levelmax=19 ngridmax=10 /", &out));
  EXPECT_EQ(out, " !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"
                 "WARNING: running with nlevelmax>=19 will likely fail.\n"
                 " It is recommended to compiling with -DQUADHILBERT\n"
                 " !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
  // The highest level tried, and it is accepted; the tests also read element 100 of nsubcycle, so
  // the per-level arrays reach that far.
  ASSERT_TRUE(read("&RUN_PARAMS /\n&AMR_PARAMS levelmax=100 ngridmax=10 /"));
}

TEST_F(ReadParams, ChecksAndTheirMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Most texts break a single rule, since the whole output is compared. Leaving out &AMR_PARAMS
  // gives two messages, because reading goes on with the grid counts still 0. With ncpu=1 the
  // quotient ngridtot/ncpu is the total itself, 8589934600, and is quoted as such.
  const Case cases[] = {
      {"&AMR_PARAMS levelmax=6 ngridmax=10 /",
       " You need to set up namelist &RUN_PARAMS in parameter file.\n"},
      {"&RUN_PARAMS /",
       " You need to set up namelist &AMR_PARAMS in parameter file.\n"
       " Error in the namelist: ngridmax and ngridtot are 0!\n"
       " Allocate some space for refinements !!!\n"},
      {"&RUN_PARAMS hydro=1 /\n&AMR_PARAMS levelmax=6 ngridmax=10 /",
       " Error reading namelist &RUN_PARAMS. Check formatting.\n"
       " test.nml, line 1: value '1' of key 'hydro' is not a logical\n"},
      {"&RUN_PARAMS /\n&AMR_PARAMS levelmax=6 ngridmax=10 typo=1 /",
       " Error reading namelist &AMR_PARAMS. Check formatting.\n"
       " test.nml, line 2: unknown key 'typo'\n"},
      {"&RUN_PARAMS /\n&AMR_PARAMS levelmax=6 ngridmax=10 /\n&OUTPUT_PARAMS tout=1,2 tend=1..5 /",
       " Error reading namelist &OUTPUT_PARAMS. Check formatting.\n"
       " test.nml, line 3: value '1..5' of key 'tend' is not a real number\n"},
      {"&RUN_PARAMS stellar=T /\n&AMR_PARAMS levelmax=6 ngridmax=10 /",
       " Error in the namelist: sink=.true. is needed if stellar=.true. !\n"},
      {"&RUN_PARAMS /\n&AMR_PARAMS levelmin=5 levelmax=4 ngridmax=10 /",
       " Error in the namelist:\n levelmax should not be lower than levelmin\n"},
      {"&RUN_PARAMS /\n&AMR_PARAMS levelmax=4 /",
       " Error in the namelist: ngridmax and ngridtot are 0!\n"
       " Allocate some space for refinements !!!\n"},
      {"&RUN_PARAMS /\n&AMR_PARAMS ngridmax=10 /", " Error in the namelist: levelmax is not set\n"},
      {"&RUN_PARAMS /\n&AMR_PARAMS levelmax=4 ngridmax=-10 /",
       " Error in the namelist: ngridmax, ngridtot, npartmax and nparttot should not be negative\n"},
      {"&RUN_PARAMS /\n&AMR_PARAMS levelmax=4 ngridtot=8589934600 /",
       " Error in the namelist: ngridtot/ncpu=8589934600 does not fit a 32-bit slot count\n"},
      {"&RUN_PARAMS ordering='morton' /\n&AMR_PARAMS levelmax=4 ngridmax=10 /",
       " Error in the namelist: ordering='morton' is not one of hilbert, planar, angular, "
       "bisection\n"},
      {"&RUN_PARAMS ncontrol=0 /\n&AMR_PARAMS levelmax=4 ngridmax=10 /",
       " Error in the namelist: ncontrol=0 should be positive\n"},
      {"&RUN_PARAMS nsubcycle=1,3 /\n&AMR_PARAMS levelmax=4 ngridmax=10 /",
       " Error in the namelist: nsubcycle(2)=3 should be 1 or 2\n"},
      {"&RUN_PARAMS overload=0 /\n&AMR_PARAMS levelmax=4 ngridmax=10 /",
       " Error in the namelist: overload=0 should be positive\n"},
      {"&RUN_PARAMS pic=T /\n&AMR_PARAMS levelmax=4 ngridmax=10 /",
       " Error in the namelist: pic needs particle slots: set npartmax or nparttot in "
       "&AMR_PARAMS\n"},
      {"&RUN_PARAMS remap_pscalar=1 /\n&AMR_PARAMS levelmax=4 ngridmax=10 /",
       " Error reading namelist &RUN_PARAMS. Check formatting.\n"
       " test.nml, line 1: unknown key 'remap_pscalar'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    EXPECT_FALSE(read(c.text, &out));
    EXPECT_EQ(out, c.message);
  }
}

struct ScheduleCase {
  const char* output_group;
  bool ok;
  std::string message;
  int noutput;
  std::vector<double> tout, aout;  // the first noutput entries (HUGE written as -1)
};

// The entry count is the length of the longer list plus one for each of tend and aend, and at
// least 1. So three tout values and tend=5 make 4, while tend=4 with aend=0.9 makes 2, each end in
// its own entry and the other clock at huge_real there. Equal neighbours such as 1,1,2 are
// accepted. An unset first element ends the list, so tout(2)=3 alone counts as no list.
TEST_F(ReadParams, OutputSchedule) {
  // Usable as a marker because no case expects a negative time.
  const double H = -1;
  // The table limit is tested from both sides: 999 entries and aend make 1000 and pass, while 999
  // entries with both ends would make 1001 and are refused, leaving noutput at 999.
  const ScheduleCase cases[] = {
      {"", true, "", 1, {H}, {H}},
      {"tout=1,2,3 tend=5", true, "", 4, {1, 2, 3, 5}, {H, H, H, H}},
      {"tout=1,2,3 tend=2.5", false,
       " Error: Inconsistent tend. Should be larger or equal to last tout.\n", 4, {1, 2, 3, 2.5}, {H, H, H, H}},
      {"tout=2,1", false, " Error: tout list not increasing.\n", 2, {2, 1}, {H, H}},
      {"aout=0.5,0.2", false, " Error: aout list not increasing.\n", 2, {H, H}, {0.5, 0.2}},
      {"tout=1,1,2", true, "", 3, {1, 1, 2}, {H, H, H}},
      {"tout=1,2,3 aout=0.1,0.2,0.3,0.4,0.5", true, "", 5, {1, 2, 3, H, H}, {0.1, 0.2, 0.3, 0.4, 0.5}},
      {"tend=4 aend=0.9", true, "", 2, {4, H}, {H, 0.9}},
      {"aout=0.5 aend=0.2", false,
       " Error: Inconsistent aend. Should be larger or equal to last aout.\n", 2, {H, H}, {0.5, 0.2}},
      {"tout(2)=3", true, "", 1, {H}, {H}},
      {"noutput=3 tout=1", true, " Deprecated parameter \"noutput\" ignored.\n", 1, {1}, {H}},
      {"tout=1000*1.0 tend=2", false,
       " Error: tout and aout hold 1000 entries, which leaves no room for tend and aend (at most "
       "1000 entries)\n", 1000, {}, {}},
      {"tout=999*1.0 tend=2 aend=0.5", false,
       " Error: tout and aout hold 999 entries, which leaves no room for tend and aend (at most "
       "1000 entries)\n", 999, {}, {}},
      {"aout=999*0.5 aend=0.6", true, "", 1000, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output_group);
    std::string out;
    const bool ok = read(std::string(minimal) + "&OUTPUT_PARAMS " + c.output_group + " /", &out);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(noutput, c.noutput);
    // The bound is the length of c.tout, so c.aout must be just as long in every case. The long
    // schedules leave both empty and have only their count checked.
    for (std::size_t i = 0; i < c.tout.size(); ++i) {
      EXPECT_EQ(tout(static_cast<int>(i) + 1), c.tout[i] == H ? huge_real : c.tout[i]) << i;
      EXPECT_EQ(aout(static_cast<int>(i) + 1), c.aout[i] == H ? huge_real : c.aout[i]) << i;
    }
  }
  ASSERT_TRUE(read(std::string(minimal) + "&OUTPUT_PARAMS delta_tout=0.1 delta_aout=0.05 /"));
  // The first output on each clock is due one interval after 0.
  EXPECT_EQ(tout_next, 0.1);
  EXPECT_EQ(aout_next, 0.05);
}

TEST_F(ReadParams, PerLevelArraysMoveToLevelmin) {
  // Lists are written starting from levelmin, so entry i means level i+6 here. The read leaves
  // them at elements 1, 2, ...; moving them is a separate step.
  ASSERT_TRUE(read("&RUN_PARAMS nsubcycle=1,1,2 /\n"
                   "&AMR_PARAMS levelmin=7 levelmax=12 ngridmax=10 nexpand=3,4 /"));
  // initfile and r_refine belong to groups that read() does not cover, so they are filled by hand
  // as if they had been read.
  initfile.fill("");
  initfile(1) = "ic_7";
  initfile(2) = "ic_8";
  r_refine.fill(-1.0);
  r_refine(1) = 0.5;
  shift_level_arrays();
  for (int l = 1; l <= 6; ++l) {
    // Levels below levelmin get 1 here, not the 2 that an nsubcycle element has when the file does
    // not give it.
    EXPECT_EQ(nsubcycle(l), 1) << l;
    EXPECT_EQ(nexpand(l), 1) << l;
    EXPECT_EQ(initfile(l), "") << l;
    EXPECT_EQ(r_refine(l), -1.0) << l;
    EXPECT_EQ(exp_refine(l), 2.0) << l;
  }
  EXPECT_EQ(nsubcycle(7), 1);
  EXPECT_EQ(nsubcycle(8), 1);
  EXPECT_EQ(nsubcycle(9), 2);
  // These levels take elements 4 to 6, which the file does not give, so they carry the default of
  // 2.
  for (int l = 10; l <= 12; ++l) EXPECT_EQ(nsubcycle(l), 2);
  EXPECT_EQ(nexpand(7), 3);
  EXPECT_EQ(nexpand(8), 4);
  EXPECT_EQ(nexpand(9), 1);
  EXPECT_EQ(initfile(7), "ic_7");
  EXPECT_EQ(initfile(8), "ic_8");
  EXPECT_EQ(r_refine(7), 0.5);
}

TEST(RestartSearch, NearestEarlierSnapshotWithAnInfoFile) {
  test::ScratchDirectory dir("restart");
  dir.write("output_00001/info_00001.txt", "");
  dir.write("output_00002/info_00002.txt", "");
  dir.write("output_00004/amr_00004.out00001", "");  // no info file: not a snapshot to restart from
  struct Case {
    int requested, found;
    bool ok;
  };
  // The search goes down from the requested number: from 7 it passes 4, whose directory has no
  // info file, and stops at 2. A request that has an info file is kept as it is.
  const Case cases[] = {{7, 2, true}, {2, 2, true}, {4, 2, true}, {1, 1, true}};
  for (const auto& c : cases) {
    // The argument is both the request and the answer, so each case works on its own variable.
    int n = c.requested;
    EXPECT_EQ(find_restart(n, dir.path().string()), c.ok);
    EXPECT_EQ(n, c.found);
  }
  test::ScratchDirectory empty("restart_empty");
  int n = 4;
  EXPECT_FALSE(find_restart(n, empty.path().string()));
  // The number ends at 1 although there is no snapshot 1, so only the returned flag tells whether
  // something was found.
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace orvane
