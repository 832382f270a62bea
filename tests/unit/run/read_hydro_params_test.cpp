// The initial-condition, refinement, fluid-solver and units groups: every key read back, the
// defaults of a group left out, the checks and their messages, the fatal stops, and the Jeans
// numbers moved to their levels.
#include "hydro/hydro_parameters.hpp"

#include <gtest/gtest.h>

#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "common/run_program.hpp"
#include "unit/hydro/fluid_key_tables.hpp"
#include "unit/hydro/parameter_table.hpp"

namespace orvane::test {
namespace {

// Three levels from level 1: the refinement group is read.
class FluidGroups : public FluidReaderTest {
 protected:
  void SetUp() override {
    FluidReaderTest::SetUp();
    nlevelmax = 3;
  }
};

const char* const empty_refine_and_hydro = "&REFINE_PARAMS /\n&HYDRO_PARAMS /\n";

TEST_F(FluidGroups, InitParamsKeysAndDefaults) {
  const auto keys = init_keys();
  expect_distinct(keys);
  std::string out;
  EXPECT_TRUE(read_fluid_groups(group_setting("INIT_PARAMS", keys) + empty_refine_and_hydro, &out));
  EXPECT_EQ(out, "");
  expect_values(keys, true);
  // Left out: the group is required, and every key keeps (or gets back) its default.
  EXPECT_FALSE(read_fluid_groups(empty_refine_and_hydro, &out));
  EXPECT_EQ(out, " You need to set up namelist &INIT_PARAMS in parameter file.\n");
  expect_values(keys, false);
  EXPECT_EQ(initfile(100), "");
  EXPECT_EQ(exp_region(100), 2.0);
  // Without the fluid the baryon fraction is 0 whatever the file says.
  hydro = false;
  EXPECT_TRUE(read_fluid_groups("&INIT_PARAMS omega_b=0.05 /\n&REFINE_PARAMS /\n"));
  EXPECT_EQ(omega_b, 0.0);
}

TEST_F(FluidGroups, RefineParamsKeysAndDefaults) {
  const auto keys = refine_keys();
  expect_distinct(keys);
  std::string out;
  EXPECT_TRUE(read_fluid_groups("&INIT_PARAMS /\n" + group_setting("REFINE_PARAMS", keys) +
                                    "&HYDRO_PARAMS /\n",
                                &out));
  EXPECT_EQ(out, "");
  expect_values(keys, true);
  // Read only when the mesh can refine: with levelmin = levelmax a present group is ignored.
  levelmin = 3;
  EXPECT_TRUE(read_fluid_groups("&INIT_PARAMS /\n" + group_setting("REFINE_PARAMS", keys) +
                                "&HYDRO_PARAMS /\n"));
  expect_values(keys, false);
  EXPECT_EQ(r_refine(100), -1.0);
  EXPECT_EQ(jeans_refine(100), -1.0);
}

TEST_F(FluidGroups, HydroParamsKeysAndDefaults) {
  const auto keys = hydro_keys();
  expect_distinct(keys);
  std::string out;
  EXPECT_TRUE(read_fluid_groups("&INIT_PARAMS /\n&REFINE_PARAMS /\n" +
                                    group_setting("HYDRO_PARAMS", keys),
                                &out));
  EXPECT_EQ(out, "");
  expect_values(keys, true);
  // Without the fluid the group is not read, even when present.
  hydro = false;
  EXPECT_TRUE(read_fluid_groups("&INIT_PARAMS /\n&REFINE_PARAMS /\n" +
                                group_setting("HYDRO_PARAMS", keys)));
  expect_values(keys, false);
  // The scheme is compared as a blank-padded field.
  hydro = true;
  EXPECT_TRUE(read_fluid_groups("&INIT_PARAMS /\n&REFINE_PARAMS /\n"
                                "&HYDRO_PARAMS scheme='plmde   ' riemann='exact ' /\n"));
}

TEST_F(FluidGroups, UnitsParamsKeysAndDefaults) {
  const auto keys = units_keys();
  expect_distinct(keys);
  const std::string base = "&INIT_PARAMS /\n&REFINE_PARAMS /\n&HYDRO_PARAMS /\n";
  EXPECT_TRUE(read_fluid_groups(base + group_setting("UNITS_PARAMS", keys)));
  expect_values(keys, true);
  EXPECT_TRUE(read_fluid_groups(base));
  expect_values(keys, false);
}

// Each check clears ok and prints its lines, and reading goes on.
TEST_F(FluidGroups, ChecksRejectBadValues) {
  struct Case {
    const char* init;    // body of INIT_PARAMS
    const char* refine;  // body of REFINE_PARAMS
    const char* hydro;   // body of HYDRO_PARAMS
    const char* others;  // further groups
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nregion='a'", "", "", "",
       {" Error reading namelist &INIT_PARAMS. Check formatting.",
        " test.nml, line 1: value 'a' of key 'nregion' is not a 32-bit integer"}},
      {"", "", "scheme='MUSCL'", "",
       {" Error: unknown scheme, the hydro solver accepts muscl or plmde"}},
      {"", "", "scheme='ppm'", "",
       {" Error: unknown scheme, the hydro solver accepts muscl or plmde"}},
      {"", "", "riemann='roe'", "",
       {" Error in the namelist: riemann='roe' is not one of exact, acoustic, llf, hll, hllc"}},
      {"", "", "riemann='HLLC'", "",
       {" Error in the namelist: riemann='HLLC' is not one of exact, acoustic, llf, hll, hllc"}},
      {"nregion=101", "", "", "",
       {" Error in the namelist: nregion=101 is more than the 100 regions the region keys hold"}},
      {"nregion=1 exp_region(1)=0 d_region=1 p_region=1", "", "", "",
       {" Error in the namelist: exp_region(1)=0 should be positive"}},
      {"nregion=2 exp_region(2)=-2 d_region=2*1 p_region=2*1", "", "", "",
       {" Error in the namelist: exp_region(2)=-2 should be positive"}},
      {"nregion=2 length_y(2)=0 d_region=2*1 p_region=2*1", "", "", "",
       {" Error in the namelist: length_y(2)=0 should be positive (the full width of square "
        "region 2)"}},
      {"nregion=1 length_x=-0.5 length_z=0 d_region=1 p_region=1", "", "", "",
       {" Error in the namelist: length_x(1)=-0.5 should be positive (the full width of square "
        "region 1)",
        " Error in the namelist: length_z(1)=0 should be positive (the full width of square "
        "region 1)"}},
      // Region states: a square region replaces the state of its cells, so its density and
      // pressure must be positive (a key left out is 0); point regions add amounts, which may be
      // 0 but not negative (the reader itself refuses numbers out of range).
      {"nregion=1", "", "", "",
       {" Error in the namelist: d_region(1)=0 should be positive (the density of square region 1)",
        " Error in the namelist: p_region(1)=0 should be positive (the pressure of square region 1)"}},
      {"nregion=2 d_region=1,-1 p_region=1,1e-300", "", "", "",
       {" Error in the namelist: d_region(2)=-1 should be positive (the density of square region 2)"}},
      {"nregion=1 region_type='point' d_region=-1 p_region=0", "", "", "",
       {" Error in the namelist: d_region(1)=-1 should not be negative (the density of point region "
        "1)"}},
      {"", "ivar_refine=6", "", "",
       {" Error in the namelist: ivar_refine=6 names no fluid variable (1 to 5, or below 1 for no "
        "test)"}},
  };
  auto text_of = [](const Case& c) {
    return std::string("&INIT_PARAMS ") + c.init + " /\n&REFINE_PARAMS " + c.refine +
           " /\n&HYDRO_PARAMS " + c.hydro + " /\n" + c.others;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text_of(c));
    std::string out;
    EXPECT_FALSE(read_fluid_groups(text_of(c), &out));
    EXPECT_EQ(lines_of(out), c.lines);
  }
  // Values the checks let pass: regions past nregion, point regions (they use neither
  // exponent nor widths), every solver name, ivar_refine 0 (the initial refinement map).
  const Case good[] = {
      {"nregion=1 exp_region(2)=0 length_x(2)=0 d_region=1 p_region=1", "", "", "", {}},
      {"nregion=1 region_type='point' exp_region=0 length_x=0", "", "", "", {}},
      {"nregion=100 exp_region=100*0.5 length_z=100*1e-3 d_region=100*1 p_region=100*1", "", "", "", {}},
      {"nregion=2 region_type='square','point' d_region=1,0 p_region=1,0.5", "", "", "", {}},
      {"nregion=1 region_type='ring' d_region=-1", "", "", "", {}},
      {"", "ivar_refine=0", "riemann='acoustic'", "", {}},
      {"", "ivar_refine=1", "riemann='hll'", "", {}},
      {"", "", "scheme='muscl' riemann='llf'", "", {}},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(text_of(c));
    std::string out;
    EXPECT_TRUE(read_fluid_groups(text_of(c), &out));
    EXPECT_EQ(out, "");
  }
}

// Missing required groups, malformed groups, the obsolete group and too many boundary regions
// stop the run at once.
TEST_F(FluidGroups, FatalStops) {
  const std::string init = "&INIT_PARAMS /\n";
  const std::string complete = init + "&REFINE_PARAMS /\n&HYDRO_PARAMS /\n";
  struct Case {
    std::string text;
    const char* message;  // a regular expression
  };
  const Case cases[] = {
      {complete + "&PHYSICS_PARAMS /\n",
       "ERROR: the namelist contains the old physics_params\\. It has been depreciated in favor "
       "of the sections feedback_, cooling_, sf_ and units_params\\."},
      {complete + "&PHYSICS_PARAMS dummy=.true. /\n", "the old physics_params"},
      {init + "&HYDRO_PARAMS /\n", "You need to set up namelist &REFINE_PARAMS in parameter file\\."},
      {init + "&REFINE_PARAMS /\n", "You need to set up namelist &HYDRO_PARAMS in parameter file\\."},
      {init + "&REFINE_PARAMS levelmin=2 /\n&HYDRO_PARAMS /\n",
       "Error reading namelist &REFINE_PARAMS\\. Check formatting\\.\n"
       " test\\.nml, line 2: unknown key 'levelmin'"},
      {init + "&REFINE_PARAMS /\n&HYDRO_PARAMS gamma=.true. /\n",
       "Error reading namelist &HYDRO_PARAMS\\. Check formatting\\."},
      {complete + "&BOUNDARY_PARAMS nboundary=1.5 /\n",
       "Error reading namelist &BOUNDARY_PARAMS\\. Check formatting\\."},
      {complete + "&FEEDBACK_PARAMS eta_sn=x /\n",
       "Error reading namelist &FEEDBACK_PARAMS\\. Check formatting\\."},
      {complete + "&COOLING_PARAMS cooling=1 /\n",
       "Error reading namelist &COOLING_PARAMS\\. Check formatting\\."},
      {complete + "&SF_PARAMS eps_star=0.1\n",
       "Error reading namelist &SF_PARAMS\\. Check formatting\\."},
      {complete + "&UNITS_PARAMS units_mass=1 /\n",
       "Error reading namelist &UNITS_PARAMS\\. Check formatting\\."},
      {complete + "&BOUNDARY_PARAMS nboundary=101 /\n", "Error: nboundary>MAXBOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ORVANE_EXPECT_STOP(
        {
          bool ok = true;
          NamelistFile file;
          file.path = "test.nml";
          file.text = c.text;
          myid = 1;
          read_hydro_params(file, ok);
        },
        c.message);
  }
  // A hundred regions are within the table.
  EXPECT_TRUE(read_fluid_groups(complete + "&BOUNDARY_PARAMS nboundary=100 /\n"));
}

// Entry i of jeans_refine applies to level levelmin+i-1; the levels below levelmin get -1, the
// entries above levelmax stay as read.
TEST_F(FluidGroups, JeansNumbersMovedToTheirLevels) {
  struct Case {
    int levelmin, levelmax;
    const char* values;
    std::vector<double> by_level;  // levels 1, 2, ...
  };
  const Case cases[] = {
      {7, 10, "4,8", {-1, -1, -1, -1, -1, -1, 4, 8, -1, -1}},
      {3, 6, "1,2,3,4,5,6,7", {-1, -1, 1, 2, 3, 4, 7}},
      {1, 4, "5,6,7", {5, 6, 7, -1}},
      {2, 3, "9", {-1, 9, -1}},
      // Not read when the mesh cannot refine: every level -1.
      {4, 4, "9,9,9,9,9", {-1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    levelmin = c.levelmin;
    nlevelmax = c.levelmax;
    ASSERT_TRUE(read_fluid_groups(std::string("&INIT_PARAMS /\n&REFINE_PARAMS jeans_refine=") +
                                  c.values + " /\n&HYDRO_PARAMS /\n"));
    for (std::size_t l = 1; l <= c.by_level.size(); ++l)
      EXPECT_EQ(jeans_refine(static_cast<int>(l)), c.by_level[l - 1]) << "level " << l;
  }
}

}  // namespace
}  // namespace orvane::test
