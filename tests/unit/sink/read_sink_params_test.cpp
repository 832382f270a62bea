// The values the sink and clump-finder readers leave: the sink level clamp, the threshold from
// each kind of key, the scheme flags, and the clump-finder threshold derived from them.
#include <gtest/gtest.h>

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "clump/clfind_commons.hpp"
#include "sink/sink_parameters.hpp"
#include "starformation/sf_parameters.hpp"

namespace orvane {
namespace {

// A run of levels 3 to 5 with the fluid on, in a box of one coarse cell of length 1.
void set_run() {
  myid = 1;
  ncpu = 1;
  cosmo = false;
  hydro = true;
  sink = true;
  levelmin = 3;
  nlevelmax = 5;
  boxlen = 1.0;
  coarse_imin = coarse_imax = 0;
  t2_star = 100.0;
}

// Reads both groups from `text`, as the parameter reader does with `sink` set.
std::string read_both(const std::string& text) {
  NamelistFile file;
  file.path = "test.nml";
  file.text = text;
  testing::internal::CaptureStdout();
  read_sink_params(file);
  read_clumpfind_params(file);
  return testing::internal::GetCapturedStdout();
}

double scale(int which) {
  double s[6];
  units(s[0], s[1], s[2], s[3], s[4], s[5]);
  return s[which];
}

TEST(ReadSinkParams, SinkLevelClamp) {
  struct Case {
    int given, expected;
  };
  for (const Case c : {Case{0, 5}, Case{-2, 5}, Case{6, 5}, Case{1, 1}, Case{4, 4}, Case{5, 5}}) {
    set_run();
    read_both("&SINK_PARAMS mass_sink_seed=1 nlevelmax_sink=" + std::to_string(c.given) + " /\n");
    EXPECT_EQ(nlevelmax_sink, c.expected) << c.given;
  }
}

TEST(ReadSinkParams, ThresholdFromEachKey) {
  const double scale_d = scale(2), scale_nH = scale(4), scale_T2 = scale(5);
  struct Case {
    const char* keys;
    double d_sink;
  };
  const Case cases[] = {
      {"n_sink=1e5", 1e5 / scale_nH},
      {"rho_sink=1e-20", 1e-20 / scale_d},
      {"d_sink=7", 7.0},
      // Exactly 0 is neither given nor not given: the Jeans value, at level nlevelmax_sink.
      {"d_sink=7 n_sink=0", 0.196349540625 * (100.0 / scale_T2) * 32.0 * 32.0},
      {"nlevelmax_sink=4", 0.196349540625 * (100.0 / scale_T2) * 16.0 * 16.0},
  };
  for (const Case& c : cases) {
    set_run();
    read_both(std::string("&SINK_PARAMS accretion_scheme='threshold' mass_sink_seed=1 ") + c.keys +
              " /\n");
    EXPECT_DOUBLE_EQ(d_sink, c.d_sink) << c.keys;
    EXPECT_TRUE(threshold_accretion);
    EXPECT_FALSE(bondi_accretion);
    // Without the clump-finder group the finder works at a tenth of the sink threshold.
    EXPECT_DOUBLE_EQ(density_threshold, d_sink / 10.0) << c.keys;
  }
}

TEST(ReadSinkParams, NoAccretionKeepsTheKeysAndNeedsNoFluid) {
  set_run();
  hydro = false;
  read_both("&SINK_PARAMS mass_sink_seed=1 n_sink=3 /\n");
  EXPECT_EQ(d_sink, -1.0);
  EXPECT_EQ(n_sink, 3.0);
  EXPECT_FALSE(bondi_accretion || threshold_accretion);
  set_run();
  cosmo = true;
  read_both("&SINK_PARAMS mass_sink_seed=1 accretion_scheme='bondi' n_sink=3 /\n"
            "&CLUMPFIND_PARAMS density_threshold=2 /\n");
  EXPECT_EQ(d_sink, -1.0);  // a cosmological run derives nothing
  EXPECT_TRUE(bondi_accretion);
  cosmo = false;
}

TEST(ReadClumpfindParams, Threshold) {
  const double scale_d = scale(2), scale_nH = scale(4);
  struct Case {
    const char* keys;
    double density_threshold;
  };
  const Case cases[] = {
      {"density_threshold=5 n_clfind=100", 5.0},
      {"n_clfind=100", 100.0 / scale_nH},
      {"n_clfind=100 rho_clfind=0", 100.0 / scale_nH},
      {"rho_clfind=1e-22", 1e-22 / scale_d},
      {"n_clfind=0", -1.0},  // neither given nor missing: every positive density is tested
  };
  for (const Case& c : cases) {
    set_run();
    sink = false;
    clumpfind = true;
    NamelistFile file;
    file.text = std::string("&CLUMPFIND_PARAMS ") + c.keys + " /\n";
    testing::internal::CaptureStdout();
    read_clumpfind_params(file);
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(density_threshold, c.density_threshold) << c.keys;
  }
  clumpfind = false;
}

TEST(ReadClumpfindParams, SharedBlockDefaults) {
  EXPECT_EQ(conv_limit, static_cast<double>(0.01f));
  EXPECT_EQ(peak_primes.size(), 31u);
  for (std::size_t k = 1; k < peak_primes.size(); ++k) {
    EXPECT_GT(peak_primes[k], peak_primes[k - 1]);
    for (std::int64_t f = 2; f * f <= peak_primes[k]; ++f) ASSERT_NE(peak_primes[k] % f, 0);
  }
}

}  // namespace
}  // namespace orvane
