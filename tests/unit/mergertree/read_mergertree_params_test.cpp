// MERGERTREE_PARAMS and its place among the groups of the clump finder: defaults, the switch-on
// of the unbinding before UNBINDING_PARAMS is read, and the stops on a malformed group, a
// negative nmost_bound and merger trees without the clump finder.
#include <gtest/gtest.h>

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "common/death.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "run/read_params.hpp"

namespace orvane {
namespace {

// Runs the merger-tree namelist reader on in-memory namelist texts and checks the settings it
// leaves in global variables, the messages it prints and the settings it stops on. The fixture
// puts those globals into a known state before each test and resets them afterwards, because they
// outlive a test. Most tests pass their text straight to read_mergertree_params; one goes through
// read_sink_and_clump_groups to cover the order in which the groups are read.
class ReadMergertreeParams : public testing::Test {
 protected:
  void SetUp() override {
    myid = 1;
    ncpu = 1;
    mergertree_params_defaults();
    unbinding_params_defaults();
    make_mergertree = clumpfind = pic = true;
    // Starts off, so a test that finds it true knows that the reader switched it on.
    unbind = false;
  }
  void TearDown() override {
    mergertree_params_defaults();
    unbinding_params_defaults();
    make_mergertree = clumpfind = pic = unbind = false;
  }
  static NamelistFile file_of(const std::string& text) {
    NamelistFile file;
    file.path = "test.nml";
    file.text = text;
    return file;
  }
  // Returns what the reader printed; the settings themselves are checked through the globals.
  static std::string read(const std::string& text) {
    const NamelistFile file = file_of(text);
    testing::internal::CaptureStdout();
    read_mergertree_params(file);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(ReadMergertreeParams, MissingGroupKeepsTheDefaultsAndSwitchesTheUnbindingOn) {
  // Values unlike the defaults, so the checks below fail unless the reader itself restores 200 and
  // true.
  nmost_bound = 7;
  use_exclusive_mass = false;
  const std::string out = read("&RUN_PARAMS /\n");
  EXPECT_EQ(out,
            " You did not set up namelist &MERGERTREE_PARAMS in parameter file.\n"
            " You set make_mergertree=.true., but not unbind=.true.\n"
            " I am setting unbind=.true.\n");
  EXPECT_TRUE(unbind);
  EXPECT_EQ(nmost_bound, 200);
  EXPECT_EQ(max_past_snapshots, 0);
  EXPECT_TRUE(use_exclusive_mass);
  EXPECT_TRUE(make_mock_galaxies);
}

TEST_F(ReadMergertreeParams, KeysOfTheGroup) {
  // With the unbinding already on and the group present, neither message is due and the output
  // must be empty.
  unbind = true;
  const std::string out = read(
      "&MERGERTREE_PARAMS nmost_bound=0 max_past_snapshots=-3 use_exclusive_mass=F "
      "make_mock_galaxies=.false. /\n");
  EXPECT_EQ(out, "");
  // Zero is the lowest accepted value; BadSettingsStop covers -1.
  EXPECT_EQ(nmost_bound, 0);
  EXPECT_EQ(max_past_snapshots, -3);
  EXPECT_FALSE(use_exclusive_mass);
  EXPECT_FALSE(make_mock_galaxies);
}

TEST_F(ReadMergertreeParams, UnbindingGroupIsReadAfterTheSwitchOn) {
  const NamelistFile file = file_of(
      "&RUN_PARAMS /\n&CLUMPFIND_PARAMS ivar_clump=0 density_threshold=3.0 /\n"
      "&UNBINDING_PARAMS nmassbins=7 saddle_pot=F /\n&MERGERTREE_PARAMS nmost_bound=9 /\n");
  // Set only around the call and put back by hand, since TearDown does not reset it.
  poisson = true;
  testing::internal::CaptureStdout();
  read_sink_and_clump_groups(file);
  testing::internal::GetCapturedStdout();
  poisson = false;
  EXPECT_TRUE(unbind);
  EXPECT_EQ(nmost_bound, 9);
  // UNBINDING_PARAMS takes effect although unbind was off at the start and its group precedes
  // MERGERTREE_PARAMS in the text.
  EXPECT_EQ(nmassbins, 7);
  EXPECT_FALSE(saddle_pot);
}

TEST_F(ReadMergertreeParams, BadSettingsStop) {
  struct Case {
    const char* text;
    bool clumpfind;
    const char* line;
  };
  const Case cases[] = {
      {"&MERGERTREE_PARAMS nmost_bound=-1 /\n", true,
       "Error in the namelist: nmost_bound=-1 should be at least 0"},
      {"&MERGERTREE_PARAMS nmost_bound=.true. /\n", true, "MERGERTREE_PARAMS"},
      {"&MERGERTREE_PARAMS nmost_bound=5 no_such_key=1 /\n", true, "MERGERTREE_PARAMS"},
      {"&MERGERTREE_PARAMS /\n", false, "make_mergertree=.true. needs the clump finder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Replaces the true from SetUp; only the last case turns the clump finder off.
    clumpfind = c.clumpfind;
    const NamelistFile file = file_of(c.text);
    ORVANE_EXPECT_STOP(read_mergertree_params(file), c.line);
  }
}

}  // namespace
}  // namespace orvane
