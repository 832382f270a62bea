// POISSON_PARAMS read in one process: every key, the defaults, the translation of the
// deprecated gravity switch and the checks.
#include <gtest/gtest.h>

#include <climits>

#include "common/group_reader_harness.hpp"
#include "amr/amr_parameters.hpp"
#include "common/run_program.hpp"
#include "poisson/poisson_parameters.hpp"
#include "unit/hydro/parameter_table.hpp"

namespace orvane::test {
namespace {

// The analytic density needs the gas; the runs here have it unless a case says otherwise.
bool read_poisson(const std::string& text, std::string* output = nullptr, bool with_gas = true) {
  // The reader's checks depend on the global hydro, so it must be set before the call. It goes
  // back to false afterwards, which keeps one case from affecting the next.
  hydro = with_gas;
  const bool ok = read_with(read_poisson_params, text, output);
  hydro = false;
  return ok;
}

// Kept in one place because the tests compare the output line by line, and this warning comes
// before any error in the same read.
const std::string deprecated =
    " Warning: gravity_type is now deprecated. Please use self_gravity, gravity_rho_ana_type and "
    "gravity_force_ana_type instead.";

// Adds one entry per array element, named as in the namelist with indices from 1, such as
// gravity_params(1). The value to write comes from set(i), and the expected default is 0.
template <int N, typename Set>
void add_elements(std::vector<Key>& keys, const std::string& name, FixedArray<double, N>& array, Set set) {
  for (int i = 1; i <= N; ++i) keys.emplace_back(name + "(" + std::to_string(i) + ")", array(i), set(i), 0.0);
}

TEST(PoissonParams, EveryKeyReadBackAndEveryDefaultKept) {
  // gravity_type is left at 0 here, since any other value overrides the newer keys (below); a
  // negative force type keeps the two analytic models from conflicting.
  std::vector<Key> keys = {
      {"epsilon", epsilon, 1e-7, 1e-4},
      {"cg_levelmin", cg_levelmin, 8, 999},
      {"cic_levelmax", cic_levelmax, 10, 0},
      {"self_gravity", self_gravity, false, true},
      {"gravity_rho_ana_type", gravity_rho_ana_type, 2, 0},
      {"gravity_force_ana_type", gravity_force_ana_type, -1, 0},
      {"mg_maxiter", mg_maxiter, 25, 10},
      {"mg_safe_mode_reset", mg_safe_mode_reset, 0, 10},
  };
  // None of the values written to the three arrays is 0, so an element that was not read differs
  // from its default. They also change with the index, so swapped elements within an array show
  // up.
  add_elements(keys, "gravity_params", gravity_params, [](int i) { return 1.0 * i; });
  add_elements(keys, "gravity_rho_ana_params", gravity_rho_ana_params, [](int i) { return 2.0 * i; });
  add_elements(keys, "gravity_force_ana_params", gravity_force_ana_params, [](int i) { return -3.0 * i; });
  expect_distinct(keys);
  std::string out;
  ASSERT_TRUE(read_poisson(group_setting("POISSON_PARAMS", keys), &out)) << out;
  EXPECT_EQ(out, "");
  expect_values(keys, true);
  EXPECT_EQ(gravity_type, 0);
  // This text has no POISSON_PARAMS group. The read must still succeed and bring back the
  // defaults, although the read before it left other values in the same globals.
  ASSERT_TRUE(read_poisson("&RUN_PARAMS poisson=T /\n", &out));
  EXPECT_EQ(out, "");
  expect_values(keys, false);
  EXPECT_EQ(gravity_type, 0);
}

// A negative gravity_type turns self-gravity on and becomes the density type with its sign
// dropped; a positive one turns self-gravity off and becomes the force type. gravity_params goes
// to the array of the chosen model.
TEST(PoissonParams, DeprecatedGravityType) {
  struct Case {
    const char* text;
    bool self;
    int rho, force;
    std::vector<double> rho_params, force_params;  // first two elements; the rest stay 0
  };
  // The old key wins over the newer ones. In the second case gravity_rho_ana_type=1 is cleared to
  // 0, but its parameter 7 stays, since only the array of the chosen model is overwritten. In the
  // third, self_gravity=F ends up true and the force type 3 becomes 0. The last case has no
  // positive counterpart in a 32-bit int, so the density type is limited to INT_MAX.
  const Case cases[] = {
      {"gravity_type=-3 gravity_params=1,2", true, 3, 0, {1, 2}, {0, 0}},
      {"gravity_type=2 gravity_params=4,5 gravity_rho_ana_type=1 gravity_rho_ana_params=7",
       false, 0, 2, {7, 0}, {4, 5}},
      {"gravity_type=-1 self_gravity=F gravity_force_ana_type=3 gravity_force_ana_params=9,9",
       true, 1, 0, {0, 0}, {9, 9}},
      {"gravity_type=-2147483648", true, INT_MAX, 0, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(read_poisson(std::string("&POISSON_PARAMS ") + c.text + " /\n", &out)) << c.text;
    // The warning must be the only line: using the old key is not an error.
    EXPECT_EQ(lines_of(out), std::vector<std::string>{deprecated}) << c.text;
    EXPECT_EQ(self_gravity, c.self) << c.text;
    EXPECT_EQ(gravity_rho_ana_type, c.rho) << c.text;
    EXPECT_EQ(gravity_force_ana_type, c.force) << c.text;
    // All ten elements are checked, so a copy that runs past the given values into the rest of the
    // array is noticed.
    for (int i = 1; i <= 10; ++i) {
      EXPECT_EQ(gravity_rho_ana_params(i), i <= 2 ? c.rho_params[i - 1] : 0.0) << c.text << " " << i;
      EXPECT_EQ(gravity_force_ana_params(i), i <= 2 ? c.force_params[i - 1] : 0.0) << c.text << " " << i;
    }
  }
}

TEST(PoissonParams, Checks) {
  // The lines are the complete expected output in order, so an extra, absent or reordered message
  // fails the case.
  struct Case {
    const char* text;
    std::vector<std::string> lines;
    bool ok;
  };
  const std::string both =
      " Error: you cannot have both gravity_rho_ana_type and gravity_force_ana_type > 0 at the "
      "same time.";
  // A value that cannot be parsed ends with the two reader lines, while range errors add up. The
  // last case reports three of them after the warning. Its gravity_type=-2 sets the density type
  // to 2 and clears the force type 4, so the conflict message does not appear, but the core radius
  // is still 0. The case with mg_maxiter=1 and mg_safe_mode_reset=0 sits on both lower limits and
  // passes.
  const Case cases[] = {
      {"&POISSON_PARAMS epsilon=small /",
       {" Error reading namelist &POISSON_PARAMS. Check formatting.",
        " test.nml, line 1: value 'small' of key 'epsilon' is not a real number"},
       false},
      {"&POISSON_PARAMS epsilon=0 /",
       {" Error in the namelist: epsilon=0 should be positive (the tolerance of the Poisson solvers)"},
       false},
      {"&POISSON_PARAMS epsilon=-0.5 /",
       {" Error in the namelist: epsilon=-0.5 should be positive (the tolerance of the Poisson solvers)"},
       false},
      {"&POISSON_PARAMS gravity_rho_ana_type=1 gravity_force_ana_type=1 /", {both}, false},
      {"&POISSON_PARAMS mg_maxiter=0 /", {" Error: mg_maxiter must be at least 1."}, false},
      {"&POISSON_PARAMS mg_safe_mode_reset=-1 /", {" Error: mg_safe_mode_reset must be >= 0."}, false},
      {"&POISSON_PARAMS mg_maxiter=1 mg_safe_mode_reset=0 /", {}, true},
      {"&POISSON_PARAMS gravity_type=-2 gravity_force_ana_type=4 mg_maxiter=-5 mg_safe_mode_reset=-5 /",
       {deprecated,
        " Error in the namelist: gravity_rho_ana_params(1)=0 (core radius of gravity_rho_ana_type=2) "
        "must be positive",
        " Error: mg_maxiter must be at least 1.", " Error: mg_safe_mode_reset must be >= 0."},
       false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(read_poisson(std::string(c.text) + "\n", &out), c.ok) << c.text;
    EXPECT_EQ(lines_of(out), c.lines) << c.text;
  }
}

// Models without a finite value and the analytic density of a run without gas are refused with
// the key and its value.
TEST(PoissonParams, AnalyticModelsRefused) {
  struct Case {
    const char* text;
    bool with_gas;
    std::vector<std::string> lines;
  };
  // The second case reaches the gas check through the old key, so the checks must run after the
  // translation. The softening is refused with and without gas. Numbers are printed from the
  // stored value, not copied from the input: -1e-3 comes back as -0.001.
  const Case cases[] = {
      {"gravity_rho_ana_type=3 gravity_rho_ana_params=1,1,1", false,
       {" Error in the namelist: gravity_rho_ana_type=3 adds the analytic density through the gas: "
        "it needs hydro=.true."}},
      {"gravity_type=-3 gravity_params=1,1,1", false,
       {deprecated, " Error in the namelist: gravity_rho_ana_type=3 adds the analytic density "
                    "through the gas: it needs hydro=.true."}},
      {"gravity_force_ana_type=2 gravity_force_ana_params=1,0", true,
       {" Error in the namelist: gravity_force_ana_params(2)=0 (softening of "
        "gravity_force_ana_type=2) must be positive"}},
      {"gravity_force_ana_type=2 gravity_force_ana_params=1,-0.5", false,
       {" Error in the namelist: gravity_force_ana_params(2)=-0.5 (softening of "
        "gravity_force_ana_type=2) must be positive"}},
      {"gravity_rho_ana_type=2 gravity_rho_ana_params=0", true,
       {" Error in the namelist: gravity_rho_ana_params(1)=0 (core radius of "
        "gravity_rho_ana_type=2) must be positive"}},
      {"gravity_rho_ana_type=2 gravity_rho_ana_params=-1e-3", true,
       {" Error in the namelist: gravity_rho_ana_params(1)=-0.001 (core radius of "
        "gravity_rho_ana_type=2) must be positive"}},
  };
  for (const Case& c : cases) {
    std::string out;
    // No case needs an ok flag as in the previous test, because each one must be refused.
    EXPECT_FALSE(read_poisson(std::string("&POISSON_PARAMS ") + c.text + " /\n", &out, c.with_gas)) << c.text;
    EXPECT_EQ(lines_of(out), c.lines) << c.text;
  }
  // The same models with their parameters in range, and the force models without gas.
  for (const char* text : {"gravity_force_ana_type=2 gravity_force_ana_params=1,1e-3",
                           "gravity_force_ana_type=3 gravity_force_ana_params=1,1,1"}) {
    std::string out;
    // Gas is switched off here because only the analytic density requires it; a force model must
    // be accepted without it.
    EXPECT_TRUE(read_poisson(std::string("&POISSON_PARAMS ") + text + " /\n", &out, false)) << text;
    EXPECT_EQ(out, "") << text;
  }
  std::string out;
  // Relies on the default with_gas = true. With gas present, a positive core radius is enough for
  // density type 2 to pass without a message.
  EXPECT_TRUE(read_poisson("&POISSON_PARAMS gravity_rho_ana_type=2 gravity_rho_ana_params=0.1 /\n", &out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace orvane::test
