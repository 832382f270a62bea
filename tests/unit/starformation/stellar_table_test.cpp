// STELLAR_PARAMS and the stellar-object table file: the four checks in their order, the
// lifetime range and the signs of vdisp, sn_p_ref and sn_e_ref, the switch-off without a group
// or with nstellarmax 0, the unit conversions; the exact rows of the file, a table written and
// read back bit for bit and written again byte for byte, a file of its two headers only, and
// the restart files that stop the run naming the file and the line; the host renaming of a
// sink merge and the report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/death.hpp"
#include "common/run_program.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "starformation/stellar_table.hpp"

namespace orvane {
namespace {

using test::file_bytes;
using test::ScratchDirectory;

// Puts the run into a known state before parsing: one rank, and stellar set to true on each call
// because read_stellar_params may switch it off. A caller that checks stellar afterwards therefore
// sees the effect of this text alone, not of an earlier one. With with_sinks false, the same text
// meets a run that has no sinks.
void read_text(const std::string& text, bool with_sinks = true) {
  myid = 1;
  ncpu = 1;
  stellar = true;
  sink = with_sinks;
  NamelistFile file;
  file.path = "test.nml";
  file.text = text;
  read_stellar_params(file);
}

// A group that passes all the checks. It has to end in exactly space, slash and newline, because
// the bad-settings test cuts off its last three characters to add more keys before the slash.
const std::string good =
    "&STELLAR_PARAMS nstellarmax=10 imf_index=-2.35 imf_low=8 imf_high=120 stellar_msink_th=100 /\n";

TEST(StellarParams, SwitchedOffWithoutTableSpace) {
  // A group that is absent, a zero and a negative table size must all end in the switch-off. The
  // second text also holds imf_index=0, which stops the run when the table has space, so the size
  // has to be looked at before the other settings are checked.
  for (const char* text : {"&RUN_PARAMS /\n", "&STELLAR_PARAMS nstellarmax=0 imf_index=0 /\n",
                           "&STELLAR_PARAMS nstellarmax=-3 /\n"}) {
    SCOPED_TRACE(text);
    testing::internal::CaptureStdout();
    read_text(text);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(stellar);
    EXPECT_NE(out.find(" nstellarmax <= 0: stellar objects are switched off (stellar=.false.)"), std::string::npos);
    // Both sides are booleans: the output mentions "STELLAR_PARAMS:" exactly when the text has no
    // such group, as in the first case. A group that is present but asks for no space gets the
    // switch-off line without it.
    EXPECT_EQ(out.find("STELLAR_PARAMS:") != std::string::npos, std::string(text).find("STELLAR") == std::string::npos);
  }
}

TEST(StellarParams, BadSettingsStopNamingThem) {
  struct Case {
    const char* keys;
    const char* line;
  };
  // Each entry overrides keys of the good group and gives the expected message as a regular
  // expression, hence the escaped parentheses and plus sign. The bounds are strict where the text
  // says so: imf_low=8 with imf_high=8 fails, as does a stellar_msink_th of 0. The strategy name
  // is compared with its case, so 'Local' is refused.
  const Case cases[] = {
      {"imf_index=-1", " imf_alpha should be lower than -1"},
      {"imf_index=0 imf_low=0", " imf_alpha should be lower than -1"},  // the first failure only
      {"imf_low=8 imf_high=8", " 0 < imf_low < imf_high has to be respected"},
      {"imf_low=0", " 0 < imf_low < imf_high has to be respected"},
      {"stellar_msink_th=0", " stellar_msink_th should be positive"},
      {"stellar_strategy='Local'", " stellar_strategy should be local or global"},
      {"imf_high=150", " Error in the namelist: imf_high=150 should be at most lt_m0=148.158972 \\(no lifetime above lt_m0\\)"},
      {"mstellarini(3)=149", " Error in the namelist: mstellarini\\(3\\)=149 should be between 0 and lt_m0=148.158972"},
      {"mstellarini(2)=-1", " Error in the namelist: mstellarini\\(2\\)=-1 should be between 0 and lt_m0"},
      {"vdisp=-1", " Error in the namelist: vdisp=-1 should be at least 0"},
      {"sn_p_ref=-4e43", " Error in the namelist: sn_p_ref=-4e\\+43 should be at least 0"},
      {"sn_e_ref=-1", " Error in the namelist: sn_e_ref=-1 should be at least 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // The extra keys follow the good ones inside the same group, so a key given twice takes its
    // later value: imf_index=-1 replaces -2.35.
    const std::string text = good.substr(0, good.size() - 3) + " " + c.keys + " /\n";
    ORVANE_EXPECT_STOP(read_text(text), c.line);
  }
  read_text(good + "stellar_strategy='global'");
  EXPECT_TRUE(stellar);
  // Stellar objects are made from sinks.
  ORVANE_EXPECT_STOP(read_text(good, false), " stellar=.true. needs sink=.true.");
}

TEST(StellarParams, UnitsAfterReading) {
  read_text("&STELLAR_PARAMS nstellarmax=10 imf_index=-2.35 imf_low=8 imf_high=120 stellar_msink_th=100 "
            "mstellarini(1)=20 lt_t0=3 hii_t=2 vsat=10 vdisp=2 sn_p_ref=4e43 sn_e_ref=1e51 tsat=1e6 "
            "sn_r_sat=5 iseed=-7 /\n");
  double l, tt, d, v, nH, T2;
  units(l, tt, d, v, nH, T2);
  // The code unit of mass is d*l^3, so a solar mass in grams is divided by it; 3.15576e13 is the
  // number of seconds in a million years of 365.25 days.
  const double msun = 1.9891e33 / (d * l * l * l), myr = 3.15576e13 / tt;
  EXPECT_DOUBLE_EQ(imf_low, 8 * msun);
  EXPECT_DOUBLE_EQ(imf_high, 120 * msun);
  EXPECT_DOUBLE_EQ(stellar_msink_th, 100 * msun);
  // lt_m0 is not in the text, so this is its default, converted like the masses that were given.
  EXPECT_DOUBLE_EQ(lt_m0, 148.158972 * msun);
  EXPECT_DOUBLE_EQ(mstellarini(1), 20 * msun);
  EXPECT_EQ(mstellarini(2), 0.0);
  EXPECT_DOUBLE_EQ(lt_t0, 3 * myr);
  EXPECT_DOUBLE_EQ(hii_t, 2 * myr);
  // Velocities are given in km/s: 10 becomes 10e5 cm/s before the division by the velocity unit.
  EXPECT_DOUBLE_EQ(vsat, 10e5 / v);
  EXPECT_DOUBLE_EQ(vdisp, 2e5 / v);
  // Momentum is divided by mass times velocity units, and the energy below by one more factor of
  // v. The three values after them, tsat, sn_r_sat and iseed, keep the numbers of the namelist.
  EXPECT_DOUBLE_EQ(sn_p_ref, 4e43 / (d * l * l * l * v));
  EXPECT_DOUBLE_EQ(sn_e_ref, 1e51 / (d * l * l * l * v * v));
  EXPECT_EQ(tsat, 1e6);
  EXPECT_EQ(sn_r_sat, 5.0);
  EXPECT_EQ(iseed, -7);
  stellar_params_defaults();
}

// A table of three objects with values that use all 17 digits.
void fill_table() {
  // Three objects in a table of four leave one slot free; the restart case with five rows goes
  // past this limit.
  nstellarmax = 4;
  init_stellar();
  const double m[3] = {1.0 / 3.0, 5e-300, 123456.789};
  for (int i = 1; i <= 3; ++i) {
    stellar_id(i) = i == 2 ? -12 : 1000000000 + i;
    mstellar(i) = m[i - 1];
    // The neighbour of 2/3 differs from it in the last bit only, so a file with too few digits
    // would not give it back. The mass 5e-300 and the lifetime near 1e199 likewise need a
    // three-digit exponent.
    stellar_tform(i) = std::nextafter(2.0 / 3.0, 1.0) * i;
    stellar_tlife(i) = i == 3 ? 0.0 : 1e200 / 7.0;
  }
  stellar_count = 3;
}

TEST(StellarTableFile, RowsWrittenReadBackAndRewritten) {
  myid = ncpu = 1;
  stellar = true;
  nrestart = 0;
  fill_table();
  EXPECT_EQ(stellar_csv_row(1),
            "1000000001,  3.3333333333333331E-001,  6.6666666666666674E-001,  1.4285714285714286E+199");
  // 36 characters are the id in 10 places, a comma and one number in 25. A whole row is 10 + 3 *
  // 26 = 88.
  EXPECT_EQ(stellar_csv_row(2).substr(0, 36), "       -12,  5.0000000000000000E-300");
  ScratchDirectory dir("stellar_table_file");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directory("output_00007");
  output_stellar_csv("output_00007/stellar_00007.csv");
  const std::string bytes = file_bytes("output_00007/stellar_00007.csv");
  const std::vector<std::string> lines = test::lines_of(bytes);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], " # id,mstellar,tform,tlife ");
  EXPECT_EQ(lines[1], " # 1,m,t,t");
  for (int i = 2; i < 5; ++i) EXPECT_EQ(lines[i].size(), 88u);
  // Kept before release_stellar, so that the values read back can be compared with those that were
  // written.
  const FArray<double, 1> m = mstellar, tf = stellar_tform, tl = stellar_tlife;
  const FArray<std::int32_t, 1> id = stellar_id;
  release_stellar();
  // With a restart number, init_stellar fills the table from output_00007/stellar_00007.csv,
  // relative to the current directory, which is why the test moves into its scratch directory
  // first.
  nrestart = 7;
  init_stellar();
  ASSERT_EQ(stellar_count, 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(stellar_id(i), id(i));
    // Comparing the eight bytes is stricter than ==, which would take 0.0 and -0.0 for equal.
    EXPECT_EQ(std::memcmp(&mstellar(i), &m(i), 8), 0);
    EXPECT_EQ(std::memcmp(&stellar_tform(i), &tf(i), 8), 0);
    EXPECT_EQ(std::memcmp(&stellar_tlife(i), &tl(i), 8), 0);
  }
  output_stellar_csv("output_00007/stellar_00007.csv");
  EXPECT_EQ(file_bytes("output_00007/stellar_00007.csv"), bytes);

  // Host renaming of a merge.
  rename_stellar_host(-12, 5);
  EXPECT_EQ(stellar_id(2), 5);
  EXPECT_EQ(stellar_id(1), 1000000001);

  // Two header lines only: an empty table.
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // init_stellar reads it.
    std::ofstream("output_00007/stellar_00007.csv") << " # id,mstellar,tform,tlife \n # 1,m,t,t\n";
  }
  init_stellar();
  EXPECT_EQ(stellar_count, 0);

  // Restart files that stop the run.
  const std::string row = lines[2] + "\n";
  struct Case {
    const char* name;
    std::string text;
    const char* line;
  };
  const Case cases[] = {
      {"one header line", " # id,mstellar,tform,tlife \n",
       "Error in stellar object file output_00007/stellar_00007.csv: it ends before its two header lines"},
      {"more rows than nstellarmax", lines[0] + "\n" + lines[1] + "\n" + row + row + row + row + row,
       "stellar_00007.csv, line 7: more stellar objects than nstellarmax=4"},
      {"a letter in a mass", lines[0] + "\n" + lines[1] + "\n" + row.substr(0, 15) + "x" + row.substr(16),
       "stellar_00007.csv, line 3: column 2 is not a number"},
      {"a row cut short", lines[0] + "\n" + lines[1] + "\n" + row + row.substr(0, 40) + "\n",
       "stellar_00007.csv, line 4: the row has 40 characters, not 88"},
      {"an id with a point", lines[0] + "\n" + lines[1] + "\n" + "       1.5" + row.substr(10),
       "stellar_00007.csv, line 3: the id is not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream("output_00007/stellar_00007.csv", std::ios::binary) << c.text;
    ORVANE_EXPECT_STOP(init_stellar(), c.line);
  }
  std::filesystem::remove("output_00007/stellar_00007.csv");
  ORVANE_EXPECT_STOP(init_stellar(), "stellar_00007.csv: cannot be opened");
  std::filesystem::current_path(previous);
  release_stellar();
  nrestart = 0;
}

TEST(StellarTableFile, ReportOnControlSteps) {
  myid = ncpu = 1;
  stellar = true;
  nrestart = 0;
  fill_table();
  ncontrol = 5;
  t = 1.0;
  // With ncontrol 5, step 4 is silent and step 5 reports.
  for (int step : {4, 5}) {
    nstep_coarse = step;
    testing::internal::CaptureStdout();
    print_stellar_properties();
    const std::vector<std::string> lines = test::lines_of(testing::internal::GetCapturedStdout());
    if (step == 4) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // The count, a star line, the headings, a second star line, three objects and a closing star
    // line make eight.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], " Number of stellar objects =            3");
    EXPECT_EQ(lines[1], std::string(47, '*'));
    EXPECT_EQ(lines[2], "   id    mass[Msol]     age[yr]    lifetime[yr]");
    EXPECT_EQ(lines[3], std::string(47, '*'));
    EXPECT_EQ(lines[5].substr(0, 5), "  -12");
    // An id of 5 places and three columns of 14 make 47, the length of the star lines.
    EXPECT_EQ(lines[5].size(), 5u + 3 * 14);
    EXPECT_EQ(lines[7], std::string(47, '*'));
  }
  // Step 5 is a control step, so only the empty table can keep the report silent here.
  stellar_count = 0;
  nstep_coarse = 5;
  testing::internal::CaptureStdout();
  print_stellar_properties();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  release_stellar();
  nstep_coarse = 0;
  t = 0.0;
}

}  // namespace
}  // namespace orvane
