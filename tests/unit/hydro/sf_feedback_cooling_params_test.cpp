// The star-formation, feedback and cooling groups: every key read back, the defaults of a group
// left out, the checks and switches derived from them, and the passive-variable numbers.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "amr/amr_parameters.hpp"
#include "common/run_program.hpp"
#include "hydro/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/sf_parameters.hpp"
#include "unit/hydro/parameter_table.hpp"

namespace orvane::test {
namespace {

using StarFormationAndCooling = FluidReaderTest;

// Both groups are present but empty, so this text alone is a complete input that leaves every key
// at its default. Its final newline lets a test append further groups directly.
const char* const base = "&INIT_PARAMS /\n&HYDRO_PARAMS /\n";

// Groups that set every key; the keys this build refuses print their errors.
struct GroupCase {
  const char* group;
  // Each entry holds the key's name, the variable it is read into, the value the group sets and
  // the default. The two values differ in every row, so a key that was never read cannot pass for
  // one that was.
  std::vector<Key> keys;
  // The complete expected output in order, so an extra message fails the test as much as a missing
  // one.
  std::vector<std::string> lines;
};

// Each group sets at least one key this build refuses, so all three reads are expected to fail.
// The cooling group turns on `isothermal` together with `barotropic_eos`, which is why the
// replacement warning is absent from its lines.
std::vector<GroupCase> group_cases() {
  return {
      {"SF_PARAMS",
       {
           {"m_star", m_star, 1.0, -1.0},
           {"n_star", n_star, 10.0, 0.1},
           {"t2_star", t2_star, 1e4, 0.0},
           {"g_star", g_star, 2.0, 1.6},
           {"del_star", del_star, 100.0, 200.0},
           {"eps_star", eps_star, 0.01, 0.0},
           {"jeans_ncells", jeans_ncells, 4.0, -1.0},
           {"sf_virial", sf_virial, true, false},
           {"sf_trelax", sf_trelax, 1.0, 0.0},
           {"sf_tdiss", sf_tdiss, 2.0, 0.0},
           {"sf_model", sf_model, 6, 3},
           {"sf_log_properties", sf_log_properties, true, false},
           {"sf_imf", sf_imf, true, false},
           {"sf_compressive", sf_compressive, true, false},
           {"randomize_sf", randomize_sf, false, true},
           {"poissmeanmult", poissmeanmult, 2.0, 1.0},
       },
       {" Error: sf_virial needs passive variables (nvar >= nhydro+1), which this build does "
        "not hold"}},
      {"FEEDBACK_PARAMS",
       {
           {"eta_sn", eta_sn, 0.1, 0.0},
           {"eta_ssn", eta_ssn, 0.5, 0.95},
           {"yield", yield, 0.02, 0.0},
           {"rbubble", rbubble, 2.0, 0.0},
           {"f_ek", f_ek, 0.5, 1.0},
           {"ndebris", ndebris, 4, 1},
           {"f_w", f_w, 1.0, 0.0},
           {"f_esn", f_esn, 0.5, 1.0},
           {"mass_gmc", mass_gmc, 1e4, -1.0},
           {"kappa_ir", kappa_ir, 5.0, 0.0},
           {"delayed_cooling", delayed_cooling, true, false},
           {"momentum_feedback", momentum_feedback, 2, 0},
           {"ir_feedback", ir_feedback, true, false},
           {"ir_eff", ir_eff, 0.5, 0.75},
           {"t_diss", t_diss, 10.0, 20.0},
           {"t_sne", t_sne, 5.0, 10.0},
           {"mass_star_max", mass_star_max, 100.0, 120.0},
           {"mass_sne_min", mass_sne_min, 8.0, 10.0},
       },
       {" Error: delayed_cooling needs a passive variable (nvar >= nhydro+1), which this build "
        "does not hold"}},
      {"COOLING_PARAMS",
       {
           {"cooling", cooling, true, false},
           {"metal", metal, true, false},
           {"isothermal", isothermal, true, false},
           {"haardt_madau", haardt_madau, true, false},
           {"j21", j21, 0.1, 0.0},
           {"barotropic_eos", barotropic_eos, true, false},
           {"barotropic_eos_form", barotropic_eos_form, "double_polytrope", "legacy"},
           {"polytrope_rho(2)", polytrope_rho(2), 1e-20, 1e50},
           {"polytrope_index(5)", polytrope_index(5), 1.4, 1.0},
           {"t_eos", t_eos, 20.0, 10.0},
           {"mu_gas", mu_gas, 2.5, 1.0},
           {"a_spec", a_spec, 2.0, 1.0},
           {"self_shielding", self_shielding, true, false},
           {"z_ave", z_ave, 0.1, 0.0},
           {"z_reion", z_reion, 10.0, 8.5},
           {"ind_rsink", ind_rsink, 2.0, 4.0},
           {"t2max", t2max, 1e8, std::numeric_limits<double>::max()},
           {"neq_chem", neq_chem, true, false},
           {"cooling_ism", cooling_ism, true, false},
           {"x", x, 0.7, 0.76},
           {"y", y, 0.3, 0.24},
       },
       {" Error: metals need nvar >= nhydro+1", " Modify hydro_parameters and recompile",
        " Error: non-equilibrium chemistry unavailable", " Recompile with RT=True (or -DRT)"}},
  };
}

TEST_F(StarFormationAndCooling, EveryKeyReadBackAndDefaults) {
  for (const GroupCase& c : group_cases()) {
    SCOPED_TRACE(c.group);
    expect_distinct(c.keys);
    std::string out;
    // A refused key fails the read as a whole, yet the values are still stored; the check of the
    // set values below depends on that.
    EXPECT_FALSE(read_fluid_groups(base + group_setting(c.group, c.keys), &out));
    EXPECT_EQ(lines_of(out), c.lines);
    expect_values(c.keys, true);
    // Left out: every default, and nothing to report.
    EXPECT_TRUE(read_fluid_groups(base, &out));
    // This second read follows one that changed every key of the group, so it also shows that a
    // read restores the defaults instead of keeping earlier values.
    EXPECT_EQ(out, "");
    expect_values(c.keys, false);
    // The group sets only element 2 of `polytrope_rho` and element 5 of `polytrope_index`; element
    // 1 stands for those no key touched.
    EXPECT_EQ(polytrope_rho(1), 1e50);
    EXPECT_EQ(polytrope_index(1), 1.0);
  }
}

// The switches and values derived from the groups, and the checks that reject a value.
TEST_F(StarFormationAndCooling, DerivedValuesAndChecks) {
  struct Case {
    const char* groups;
    // Expected return value of the read. A warning alone leaves it true.
    bool ok;
    std::vector<std::string> lines;
    // A positive `eps_star` turns on `star`, which in turn turns on `pic`; a negative one turns on
    // neither.
    bool star, pic, barotropic_eos;
    // Equal to `t_eos / mu_gas` in every row, whether or not the barotropic switch is on: 30 / 2 =
    // 15, 50 / 1 = 50 and 50 / 5 = 10.
    double t2_eos;
  };
  // Expected only where `isothermal` is set without `barotropic_eos`. The read then turns
  // `barotropic_eos` on itself and still succeeds; with both keys set nothing is printed.
  const std::string warning =
      " WARNING: The isothermal keyword is replaced by \"barotropic_eos\". Running with "
      "barotropic_eos=.true.";
  // `ind_rsink` has to be above 0, as both 0 and -1 are refused, while `f_w` may be 0, its
  // default. In the last row the derived switches are expected even though the read fails.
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
    // The reader turns `pic` on but does not clear it, as the end of this test shows. Without this
    // reset the true left by the `eps_star=0.01` row would fail the row after it.
    pic = false;
    std::string out;
    // The conversion to `std::string` is needed because two character pointers cannot be added.
    EXPECT_EQ(read_fluid_groups(base + std::string(c.groups) + "\n", &out), c.ok);
    EXPECT_EQ(lines_of(out), c.lines);
    EXPECT_EQ(star, c.star);
    EXPECT_EQ(pic, c.pic);
    EXPECT_EQ(barotropic_eos, c.barotropic_eos);
    EXPECT_EQ(t2_eos, c.t2_eos);
  }
  // pic set by the run group stays set.
  pic = true;
  // No star-formation group is given here, so `star` ends up false and cannot be what keeps `pic`
  // true.
  ASSERT_TRUE(read_fluid_groups(base));
  EXPECT_TRUE(pic);
  EXPECT_FALSE(star);
}

// The numbers run on from one another: a variable that is switched on takes the next number, and
// one that is off leaves its number to the one after it.
TEST_F(StarFormationAndCooling, PassiveVariableNumbers) {
  struct Case {
    const char* groups;
    // Set directly by the test, not through a group. It reserves the `iscalar_xion` number, moving
    // `iscalar_next` one further, as from 6 to 7 in the second row.
    bool ravit;
    std::array<int, 5> numbers;  // iscalar_delay, _vir1, _vir2, _xion, _next
  };
  // Numbering starts at 6, or at 7 with `metal`. `sf_compressive` counts only together with
  // `sf_virial`. In the last row everything is on: metals take 6, delayed cooling 7, the two
  // virial variables 8 and 9, `iscalar_xion` is 10 and the next free number 11.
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
    // Has to precede the read, which derives the numbers from it, and is assigned for every row so
    // that no earlier value carries over.
    ravit = c.ravit;
    // The result is not checked, because this build refuses several of these switches; the numbers
    // are worked out even when the read fails.
    read_fluid_groups(base + std::string(c.groups) + "\n");
    const std::array<int, 5> numbers = {iscalar_delay, iscalar_vir1, iscalar_vir2, iscalar_xion,
                                        iscalar_next};
    EXPECT_EQ(numbers, c.numbers);
  }
}

}  // namespace
}  // namespace orvane::test
