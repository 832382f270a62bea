// The cooling model set-up: the floor of the background and the start temperatures against an
// independent evaluation, the settings it writes, its errors in their order, and the definite
// result of an integration with nothing to integrate.
#include <gtest/gtest.h>

#include <cmath>

#include "common/death.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "unit/cooling/cooling_settings.hpp"

namespace orvane {
namespace {

// The fixed cosmology of runs without one, as the start-up passes it.
constexpr double h = double(0.7f), omegab = double(0.04f), omega0 = double(0.3f),
                 omegaL = double(0.7f);

class CoolingModel : public testing::Test {
 protected:
  void SetUp() override { cooling_module_defaults(); }
  // set_model with the start-up's arguments (model 2, J0 = 0, realistic_ne = 2).
  double start_up(double astart_sim) {
    double t2;
    set_model(2, 0.0, -1.0, 1.0, -1.0, 8.5, -1, 2, h, omegab, omega0, omegaL, astart_sim, t2);
    return t2;
  }
};

TEST_F(CoolingModel, FloorAndStartTemperatures) {
  struct Case {
    double astart_sim, t2;
  };
  // At a = 0.002 the gas is still held near the microwave background (2.2353/a = 1118 K).
  for (const Case& c : {Case{0.002, 1.09e3}, Case{0.01, 137.0}, Case{0.02, 41.6}}) {
    SCOPED_TRACE(c.astart_sim);
    cooling_work = {};
    const double t2 = start_up(c.astart_sim);
    EXPECT_NEAR(t2 / c.t2, 1.0, 0.01) << t2;
    EXPECT_NEAR(j0min_found / 2.91e-25, 1.0, 0.01) << j0min_found;
    EXPECT_GT(cooling_work.j0min_trials, 10);
    EXPECT_TRUE(uv_model_2 && !uv_model_6);
    EXPECT_EQ(j0_norm, 0.0);
    EXPECT_TRUE(realistic_ne_flag);
    EXPECT_EQ(astart_onezone, 1e-4);
  }
}

TEST_F(CoolingModel, SettingsChosen) {
  double t2;
  // Nmodel -1 keeps the model; negative values keep J0, the reionisation redshift, alpha and the
  // factor; correct_cooling 0 and realistic_ne 0 with a floor given.
  set_model(-1, -1.0, 3e-26, -1.0, -1.0, -1.0, 0, 0, h, omegab, omega0, omegaL, 5e-4, t2);
  EXPECT_TRUE(uv_model_6);
  EXPECT_EQ(j0_norm, 1e-22);
  EXPECT_EQ(z_reion_cool, 8.5);
  EXPECT_EQ(uv_alpha, 1.0);
  EXPECT_EQ(j0_norm_factor, 0.74627);
  EXPECT_EQ(cc_mode, 1.0);
  EXPECT_EQ(cc_factor, 1.0);
  EXPECT_FALSE(realistic_ne_flag);
  EXPECT_EQ(j0min, 3e-26);
  // Nothing to integrate (astart_sim equals the start): the parcel at the microwave
  // background, in equilibrium.
  EXPECT_EQ(t2, 2.235342353423534 / 5e-4);
  // Every model with rates; realistic_ne 1 takes the floor at astart_onezone as given.
  for (int model : {1, 2, 3, 5, 6}) {
    set_model(model, 2e-22, 4e-25, 1.5, 0.5, 7.0, 1, 1, h, omegab, omega0, omegaL, 1e-4, t2);
    EXPECT_EQ(uv_model_1 + uv_model_2 + uv_model_3 + uv_model_5 + uv_model_6, 1);
    EXPECT_TRUE((model == 1 && uv_model_1) || (model == 2 && uv_model_2) ||
                (model == 3 && uv_model_3) || (model == 5 && uv_model_5) ||
                (model == 6 && uv_model_6));
    EXPECT_EQ(j0_norm, 2e-22);
    EXPECT_EQ(z_reion_cool, 7.0);
    EXPECT_EQ(uv_alpha, 1.5);
    EXPECT_EQ(j0_norm_factor, 0.5);
    EXPECT_EQ(cc_mode, 2.0);
    EXPECT_EQ(cc_factor, 0.75);
    EXPECT_EQ(j0min_found, 4e-25);
    EXPECT_EQ(t2, 2.235342353423534 / 1e-4);
  }
}

TEST_F(CoolingModel, SearchWithNothingToIntegrate) {
  // A reionisation redshift so high that the search ends before it starts: every trial gives
  // the equilibrium at the start, and the search still ends on a definite floor.
  double t2;
  set_model(2, 0.0, -1.0, 1.0, -1.0, 5000.0, -1, 2, h, omegab, omega0, omegaL, 2e-4, t2);
  EXPECT_TRUE(std::isfinite(j0min_found));
  EXPECT_GE(j0min_found, 1e-30);
  EXPECT_LE(j0min_found, 1e-20);
  EXPECT_TRUE(std::isfinite(t2));
  EXPECT_GT(t2, 0.0);
}

// The errors, each with its lines, in the order of the checks.
TEST_F(CoolingModel, ErrorsInTheirOrder) {
  struct Case {
    int nmodel, correct_cooling, realistic_ne;
    double astart_sim;
    const char* lines;
  };
  const Case cases[] = {
      {4, 0, 0, 1.0, " ERROR in set_model : wrong value of Nmodel\n Nmodel = 4\n"},
      {0, 0, 0, 1.0, " ERROR in set_model : wrong value of Nmodel\n Nmodel = 0\n"},
      {7, 5, 9, 0.0, " ERROR in set_model : wrong value of Nmodel\n Nmodel = 7\n"},
      {2, 2, 9, 0.0,
       " ERROR in set_model : wrong value of correct_cooling\n correct_cooling = 2\n"},
      {-1, -1, 3, 0.0, " ERROR in set_model : wrong value of realistic_ne\n realistic_ne = 3\n"},
      {2, 1, 0, 4e-4,
       " ERROR in set_model : astart_sim is too small.\n astart     = 0.0005\n"
       " astart_sim = 0.0004\n"},
      {2, 1, 1, 5e-5,
       " ERROR in set_model : astart_sim is too small.\n astart     = 0.0001\n"
       " astart_sim = 5e-05\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    double t2;
    ORVANE_EXPECT_STOP(set_model(c.nmodel, 0.0, -1.0, 1.0, -1.0, 8.5, c.correct_cooling,
                                 c.realistic_ne, h, omegab, omega0, omegaL, c.astart_sim, t2),
                       c.lines);
  }
}

}  // namespace
}  // namespace orvane
