// The star-formation, feedback and cooling groups: every key read back, the defaults of a group
// left out, the checks and switches derived from them, and the passive-variable numbers.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "common/run_program.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "starformation/sf_parameters.hpp"
#include "unit/hydro/fluid_key_tables.hpp"
#include "unit/hydro/parameter_table.hpp"

namespace orvane::test {
namespace {

using StarFormationAndCooling = FluidReaderTest;

// Both groups are left empty, so a test that reads this text alone sees defaults. It ends in a
// newline so that the next group starts on its own line, and since it is a plain pointer, one
// operand of each concatenation has to be a std::string.
const char* const base = "&INIT_PARAMS /\n&HYDRO_PARAMS /\n";

// Groups that set every key; the keys this build refuses print their errors.
struct GroupCase {
  const char* group;
  // The same table writes the group's text and supplies the expected values, so a key added to it
  // is both set and checked.
  std::vector<Key> keys;
  // Compared as a whole vector, so the number and the order of the printed lines matter as well as
  // their wording.
  std::vector<std::string> lines;
};

// The expected errors follow from the values in the key tables: changing a value there, such as
// m_star, can change the lines listed here.
std::vector<GroupCase> group_cases() {
  return {
      {"SF_PARAMS",
       sf_keys(),
       {" Error: sf_virial needs passive variables (nvar >= nhydro+1), which this build does "
        "not hold",
        // m_star = 1 with eps_star > 0 and no mass_sph: stars of zero mass.
        " Error in the namelist: m_star=1 with mass_sph=0 gives star particles no mass: m_star "
        "should be positive with a positive mass_sph, or negative for the mass of n_star in a "
        "finest cell"}},
      {"FEEDBACK_PARAMS",
       feedback_keys(),
       {" Error: delayed_cooling needs a passive variable (nvar >= nhydro+1), which this build "
        "does not hold"}},
      {"COOLING_PARAMS",
       cooling_keys(),
       {" Error: metals need nvar >= nhydro+1", " Modify hydro_parameters and recompile",
        " Error: non-equilibrium chemistry unavailable", " Recompile with RT=True (or -DRT)"}},
  };
}

// Each group is read twice, first with every key set and then left out. The second read also shows
// that nothing from the first survives: the reader has to put the defaults back itself.
TEST_F(StarFormationAndCooling, EveryKeyReadBackAndDefaults) {
  for (const GroupCase& c : group_cases()) {
    SCOPED_TRACE(c.group);
    expect_distinct(c.keys);
    std::string out;
    // Each of the three groups holds at least one refused key, so the read returns false for all
    // of them. The values are still checked below, because a refusal must not keep the other keys
    // from being stored.
    EXPECT_FALSE(read_fluid_groups(base + group_setting(c.group, c.keys), &out));
    EXPECT_EQ(lines_of(out), c.lines);
    expect_values(c.keys, true);
    // Left out: every default, and nothing to report.
    EXPECT_TRUE(read_fluid_groups(base, &out));
    // The string still holds the errors of the first read at the second call, so this passes only
    // if the reader replaces the text instead of appending to it.
    EXPECT_EQ(out, "");
    expect_values(c.keys, false);
    // Indices start at 1, as in the namelist key polytrope_rho(1). The two defaults are checked
    // after every group, not just after the cooling one.
    EXPECT_EQ(polytrope_rho(1), 1e50);
    EXPECT_EQ(polytrope_index(1), 1.0);
  }
}

// The switches and values derived from the groups, and the checks that reject a value.
TEST_F(StarFormationAndCooling, DerivedValuesAndChecks) {
  // The switches and t2_eos are compared on refused rows too: the last row fails and still expects
  // star, pic and barotropic_eos to be true.
  struct Case {
    const char* groups;
    bool ok;
    std::vector<std::string> lines;
    bool star, pic, barotropic_eos;
    // Equals t_eos / mu_gas, whether or not the equation of state is on: 30 / 2 = 15, and 50 / 5 =
    // 10 with barotropic_eos off. The plain default is also 10, so the rows giving 15 and 50 are
    // the ones that tell a computed value from an untouched one.
    double t2_eos;
  };
  // Expected when isothermal=T comes without barotropic_eos=T; a row that sets both prints
  // nothing. It is a warning, so alone it leaves the read successful.
  const std::string warning =
      " WARNING: The isothermal keyword is replaced by \"barotropic_eos\". Running with "
      "barotropic_eos=.true.";
  // star needs eps_star above zero, so -0.01 leaves it off, and pic is switched on along with it.
  // In the last row the warning falls between the metal and chemistry errors because the lines
  // appear in the order the checks run.
  const Case cases[] = {
      {"", true, {}, false, false, false, 10.0},
      {"&SF_PARAMS eps_star=0.01 /", true, {}, true, true, false, 10.0},
      {"&SF_PARAMS eps_star=-0.01 /", true, {}, false, false, false, 10.0},
      {"&COOLING_PARAMS isothermal=T t_eos=20 mu_gas=2 /", true, {warning}, false, false, true,
       10.0},
      {"&COOLING_PARAMS isothermal=T barotropic_eos=T t_eos=30 mu_gas=2 /", true, {}, false, false,
       true, 15.0},
      {"&COOLING_PARAMS barotropic_eos=T t_eos=50 /", true, {}, false, false, true, 50.0},
      {"&COOLING_PARAMS t_eos=50 mu_gas=5 /", true, {}, false, false, false, 10.0},
      {"&COOLING_PARAMS ind_rsink=0 /", false, {" Error in the namelist", " Check ind_rsink"},
       false, false, false, 10.0},
      {"&COOLING_PARAMS ind_rsink=-1 /", false, {" Error in the namelist", " Check ind_rsink"},
       false, false, false, 10.0},
      {"&FEEDBACK_PARAMS f_w=-0.5 /", false,
       {" Error in the namelist: f_w=-0.5 should not be negative (0 thermal feedback, > 0 "
        "kinetic feedback)"},
       false, false, false, 10.0},
      // The checks run in their order, each error reported.
      {"&SF_PARAMS eps_star=0.1 /\n&COOLING_PARAMS metal=T isothermal=T neq_chem=T ind_rsink=0 /",
       false,
       {" Error: metals need nvar >= nhydro+1", " Modify hydro_parameters and recompile", warning,
        " Error: non-equilibrium chemistry unavailable", " Recompile with RT=True (or -DRT)",
        " Error in the namelist", " Check ind_rsink"},
       true, true, true, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    // The reader can switch pic on but does not switch it off, so without this reset the second
    // row's true would carry into the third, which expects false.
    pic = false;
    std::string out;
    EXPECT_EQ(read_fluid_groups(base + std::string(c.groups) + "\n", &out), c.ok);
    EXPECT_EQ(lines_of(out), c.lines);
    EXPECT_EQ(star, c.star);
    EXPECT_EQ(pic, c.pic);
    EXPECT_EQ(barotropic_eos, c.barotropic_eos);
    EXPECT_EQ(t2_eos, c.t2_eos);
  }
  // pic set by the run group stays set.
  pic = true;
  // The last row left star true, so the false expected below shows that star is worked out afresh
  // on each read, whereas pic keeps what it had.
  ASSERT_TRUE(read_fluid_groups(base));
  EXPECT_TRUE(pic);
  EXPECT_FALSE(star);
}

// The settings the cooling step reads cell by cell, refused before anything is written.
TEST_F(StarFormationAndCooling, EquationOfStateAndCoolingSettingsRefused) {
  struct Case {
    // Holds the settings that go inside COOLING_PARAMS, not a whole group; the loop adds the name
    // and the closing slash.
    const char* group;
    std::vector<std::string> lines;  // empty: accepted
  };
  // Starts with the quote that closes the echoed value, so each row supplies the text up to the
  // end of its own value.
  const std::string forms = "' (legacy, custom, 2nd_collapse, double_polytrope, polytrope or isothermal)";
  // Names match by case, and a leading blank counts while trailing blanks do not. A density is
  // checked only where the form uses it: polytrope refuses a bad polytrope_rho(1) but ignores
  // polytrope_rho(2), and 2nd_collapse looks at polytrope_rho(3). t_eos=0 passes while nothing
  // uses it, but t2max is checked with no switch set.
  const Case cases[] = {
      {"barotropic_eos=T barotropic_eos_form='Custom'",
       {" unknown barotropic eos form: barotropic_eos_form='Custom" + forms}},
      {"barotropic_eos=T barotropic_eos_form=' polytrope'",
       {" unknown barotropic eos form: barotropic_eos_form=' polytrope" + forms}},
      {"isothermal=T barotropic_eos_form='iso'",
       {" WARNING: The isothermal keyword is replaced by \"barotropic_eos\". Running with "
        "barotropic_eos=.true.",
        " unknown barotropic eos form: barotropic_eos_form='iso" + forms}},
      {"barotropic_eos_form='iso'", {}},  // not used without the equation of state
      {"barotropic_eos=T barotropic_eos_form='polytrope   '", {}},
      {"barotropic_eos=T barotropic_eos_form='polytrope' polytrope_rho(1)=0",
       {" Error in the namelist: polytrope_rho(1)=0 should be positive"}},
      {"barotropic_eos=T barotropic_eos_form='polytrope' polytrope_rho(2)=-1", {}},
      {"barotropic_eos=T barotropic_eos_form='2nd_collapse' polytrope_rho(3)=-1",
       {" Error in the namelist: polytrope_rho(3)=-1 should be positive"}},
      {"barotropic_eos=T barotropic_eos_form='isothermal' polytrope_rho(1)=-1", {}},
      {"barotropic_eos=T polytrope_rho(1)=0", {}},  // legacy reads no transition density
      {"barotropic_eos=T t_eos=0", {" Error in the namelist: t_eos=0 should be positive"}},
      {"cooling=T cooling_ism=T t_eos=-5", {" Error in the namelist: t_eos=-5 should be positive"}},
      {"t_eos=0", {}},
      {"cooling_ism=T mu_gas=0", {" Error in the namelist: mu_gas=0 should be positive"}},
      {"t2max=0", {" Error in the namelist: t2max=0 should be positive"}},
      {"t2max=-1e6", {" Error in the namelist: t2max=-1000000 should be positive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    std::string out;
    // Success is inferred from an empty list, so a row that is accepted with a warning cannot be
    // written in this table.
    EXPECT_EQ(read_fluid_groups(base + std::string("&COOLING_PARAMS ") + c.group + " /\n", &out),
              c.lines.empty());
    EXPECT_EQ(lines_of(out), c.lines);
  }
}

// Stars count in units of mass_sph on every level whose mass criterion reads the count.
TEST_F(StarFormationAndCooling, StarCountNeedsMassSph) {
  struct Case {
    const char* groups;
    bool ok;
    std::vector<std::string> lines;
  };
  // One level above -1 is enough: in the second row -1 switches the first level off, but -0.5 on
  // the next still triggers the check. With both at -1, or without star formation, mass_sph may
  // stay at zero.
  const Case cases[] = {
      {"&SF_PARAMS eps_star=0.01 /\n&REFINE_PARAMS m_refine=8,8 /", false,
       {" Error in the namelist: eps_star=0.01 with mass_sph=0 and m_refine > -1: stars count in "
        "units of mass_sph, which must be positive"}},
      {"&SF_PARAMS eps_star=0.01 /\n&REFINE_PARAMS m_refine=-1,-0.5 mass_sph=-1 /", false,
       {" Error in the namelist: eps_star=0.01 with mass_sph=-1 and m_refine > -1: stars count in "
        "units of mass_sph, which must be positive"}},
      {"&SF_PARAMS eps_star=0.01 /\n&REFINE_PARAMS m_refine=8,8 mass_sph=1e-5 /", true, {}},
      {"&SF_PARAMS eps_star=0.01 /\n&REFINE_PARAMS m_refine=-1,-1 /", true, {}},
      {"&REFINE_PARAMS m_refine=8,8 /", true, {}},
  };
  // With a single level the refinement group is not read, and m_refine and mass_sph would have no
  // effect.
  levelmin = 1;
  nlevelmax = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    std::string out;
    EXPECT_EQ(read_fluid_groups(base + std::string(c.groups) + "\n", &out), c.ok);
    EXPECT_EQ(lines_of(out), c.lines);
  }
  // The level range is global, so it goes back to one level for whatever runs next. The loop uses
  // EXPECT checks, so a failing row still reaches this line.
  nlevelmax = 1;
}

// A star-particle unit mass of zero, and feedback settings outside their domains, refused
// naming the key.
TEST_F(StarFormationAndCooling, UnitMassAndFeedbackSettingsRefused) {
  struct Case {
    const char* groups;
    std::vector<std::string> lines;  // empty: accepted
  };
  const std::string no_mass =
      " gives star particles no mass: m_star should be positive with a positive mass_sph, or "
      "negative for the mass of n_star in a finest cell";
  // n_star matters only while m_star is negative, which is its default: n_star=0 is refused alone,
  // yet n_star=-1 passes with m_star=2. The unit mass is checked only with star formation on, but
  // the feedback ranges and poissmeanmult are checked without it. Limits are included, so eta_sn
  // and f_ek accept both 0 and 1.
  const Case cases[] = {
      {"&SF_PARAMS eps_star=0.01 m_star=0 /\n&REFINE_PARAMS mass_sph=1 /",
       {" Error in the namelist: m_star=0 with mass_sph=1" + no_mass}},
      {"&SF_PARAMS eps_star=0.01 m_star=1 /", {" Error in the namelist: m_star=1 with mass_sph=0" + no_mass}},
      {"&SF_PARAMS eps_star=0.01 m_star=1 /\n&REFINE_PARAMS mass_sph=-2 /",
       {" Error in the namelist: m_star=1 with mass_sph=-2" + no_mass}},
      {"&SF_PARAMS eps_star=0.01 m_star=1 /\n&REFINE_PARAMS mass_sph=1e-6 /", {}},
      {"&SF_PARAMS m_star=0 /", {}},  // no star formation: no unit mass
      {"&SF_PARAMS eps_star=0.01 n_star=0 /",
       {" Error in the namelist: n_star=0 should be positive when m_star < 0"}},
      {"&SF_PARAMS eps_star=0.01 n_star=-1 m_star=2 /\n&REFINE_PARAMS mass_sph=1 /", {}},
      {"&FEEDBACK_PARAMS eta_sn=1 /", {}},
      {"&FEEDBACK_PARAMS eta_sn=0 /", {}},
      {"&FEEDBACK_PARAMS eta_sn=1.5 /", {" Error in the namelist: eta_sn=1.5 should be between 0 and 1"}},
      {"&FEEDBACK_PARAMS eta_sn=-0.1 /", {" Error in the namelist: eta_sn=-0.1 should be between 0 and 1"}},
      {"&FEEDBACK_PARAMS t_sne=-1 /", {" Error in the namelist: t_sne=-1 should be at least 0 (Myr)"}},
      {"&FEEDBACK_PARAMS t_sne=0 /", {}},
      {"&FEEDBACK_PARAMS f_ek=0 rbubble=0 /", {}},
      {"&FEEDBACK_PARAMS f_ek=1 rbubble=50 /", {}},
      {"&FEEDBACK_PARAMS f_ek=-0.5 /", {" Error in the namelist: f_ek=-0.5 should be between 0 and 1"}},
      {"&FEEDBACK_PARAMS f_ek=1.5 /", {" Error in the namelist: f_ek=1.5 should be between 0 and 1"}},
      {"&FEEDBACK_PARAMS rbubble=-2 /", {" Error in the namelist: rbubble=-2 should be at least 0 (pc)"}},
      {"&FEEDBACK_PARAMS kappa_ir=-1 /",
       {" Error in the namelist: kappa_ir=-1 should be at least 0 (0 for no infrared boost)"}},
      {"&SF_PARAMS poissmeanmult=-2 /", {" Error in the namelist: poissmeanmult=-2 should be at least 0"}},
  };
  // Two levels, so that the refinement group (which holds mass_sph) is read.
  levelmin = 1;
  nlevelmax = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    const std::string groups = c.groups;
    // Rows without a refinement group get an empty one, so each text holds it exactly once. The
    // second row relies on mass_sph returning to its default of 0 after the first row set it to 1.
    const std::string refine = groups.find("REFINE_PARAMS") == std::string::npos ? "\n&REFINE_PARAMS /" : "";
    std::string out;
    EXPECT_EQ(read_fluid_groups(base + groups + refine + "\n", &out), c.lines.empty());
    EXPECT_EQ(lines_of(out), c.lines);
  }
  nlevelmax = 1;
}

// The mass fractions: y = 1 would divide by zero in the helium abundance, x = 0 in the
// densities of the cooling.
TEST_F(StarFormationAndCooling, MassFractionsInTheirRanges) {
  struct Case {
    const char* setting;
    // A regular expression, hence the escaped brackets; the backslashes are doubled for the C++
    // literal.
    const char* message;
  };
  // Each fraction is tried at its open end and beyond: x may be 1 but not 0, y may be 0 but not 1.
  const Case refused[] = {
      {"x=0", "Error in the namelist: x=0 should lie in \\(0, 1\\]"},
      {"x=-0.5", "Error in the namelist: x=-0.5 should lie in \\(0, 1\\]"},
      {"x=1.5", "Error in the namelist: x=1.5 should lie in \\(0, 1\\]"},
      {"y=1", "Error in the namelist: y=1 should lie in \\[0, 1\\)"},
      {"y=-0.1", "Error in the namelist: y=-0.1 should lie in \\[0, 1\\)"},
  };
  myid = ncpu = 1;  // process 1 prints the errors
  for (const Case& c : refused) {
    SCOPED_TRACE(c.setting);
    NamelistFile file;
    file.path = "test.nml";
    file.text = std::string("&COOLING_PARAMS ") + c.setting + " /\n";
    bool ok = true;
    // These errors stop the run instead of clearing ok and carrying on like the checks above, so
    // the reader is called directly and the stop itself is expected.
    ORVANE_EXPECT_STOP(read_cooling_params(file, ok), c.message);
  }
  // The closed ends of both ranges are accepted, in one read that returns normally so that the
  // values can be compared.
  EXPECT_TRUE(read_fluid_groups(base + std::string("&COOLING_PARAMS x=1 y=0 /\n")));
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(y, 0.0);
}

// Numbering starts at 6 and each active feature moves the later numbers up by one, so an inactive
// one shares its number with the next. With metal, delayed_cooling, sf_virial, sf_compressive and
// ravit all on, delay is 7 (after the metal), then 8, 9, 10 and 11. sf_compressive counts only
// together with sf_virial: alone it leaves all five at 6.
TEST_F(StarFormationAndCooling, PassiveVariableNumbers) {
  struct Case {
    const char* groups;
    bool ravit;
    std::array<int, 5> numbers;  // iscalar_delay, _vir1, _vir2, _xion, _next
  };
  const Case cases[] = {
      {"", false, {6, 6, 6, 6, 6}},
      {"", true, {6, 6, 6, 6, 7}},
      {"&SF_PARAMS sf_compressive=T /", false, {6, 6, 6, 6, 6}},
      {"&FEEDBACK_PARAMS delayed_cooling=T /\n&SF_PARAMS sf_virial=T /", false, {6, 7, 7, 8, 8}},
      {"&SF_PARAMS sf_virial=T sf_compressive=T /", true, {6, 6, 7, 8, 9}},
      {"&COOLING_PARAMS metal=T /", false, {7, 7, 7, 7, 7}},
      {"&COOLING_PARAMS metal=T /\n&FEEDBACK_PARAMS delayed_cooling=T /\n"
       "&SF_PARAMS sf_virial=T sf_compressive=T /",
       true, {7, 8, 9, 10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    // Set directly and before the read, because the numbers are worked out during it. It adds one
    // after iscalar_xion, which moves only iscalar_next.
    ravit = c.ravit;
    // The result is ignored on purpose: this build refuses metal, delayed_cooling and sf_virial,
    // but the numbers are assigned all the same.
    read_fluid_groups(base + std::string(c.groups) + "\n");
    const std::array<int, 5> numbers = {iscalar_delay, iscalar_vir1, iscalar_vir2, iscalar_xion,
                                        iscalar_next};
    EXPECT_EQ(numbers, c.numbers);
  }
}

}  // namespace
}  // namespace orvane::test
