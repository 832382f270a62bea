// processes: 1 2 3 4
// Stellar objects from the sinks' dmfsink, on a sink table without a mesh: the "local" rule
// (3.5 thresholds give 3 objects and keep 0.5; exactly one threshold gives none), the "global"
// rule (2.9 thresholds over three sinks give 2 objects on the two largest), batches of 1000,
// the shares of the draws and their gathering in process order, the fixed first mass of
// mstellarini, sn_direct, the same masses again from the same seed, the removal flagged on one
// process, the objects of merged sinks, the table identical on every process, and sample_powerlaw against its law
// (Kolmogorov-Smirnov).
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/mesh_fixture.hpp"
#include "common/run_program.hpp"
#include "common/sink_fixture.hpp"
#include "pm/pm_commons.hpp"
#include "sink/update_sink.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "starformation/stellar_objects.hpp"
#include "starformation/stellar_table.hpp"
#include "support/random.hpp"

namespace orvane::test {
namespace {

class StellarObjects : public testing::Test {
 protected:
  void SetUp() override {
    const int me = myid, all = ncpu;
    set_sink_table(8);
    myid = me;
    ncpu = all;
    hydro = stellar = true;
    stellar_params_defaults();
    double l, tt, d, v, nH, T2;
    units(l, tt, d, v, nH, T2);
    msun = 1.9891e33 / (d * l * l * l);
    nstellarmax = 3000;
    imf_index = -2.35;
    imf_low = 8 * msun;
    imf_high = 120 * msun;
    lt_m0 *= msun;
    lt_t0 *= 3.15576e13 / tt;
    stellar_msink_th = 100 * msun;
    stellar_info = false;
    iseed = -5;
    localseed = {-1, -1, -1, -1};
    t = 2.5;
    init_stellar();
  }
  void TearDown() override {
    release_stellar();
    stellar_params_defaults();
    hydro = stellar = false;
    localseed = {-1, -1, -1, -1};
    myid = rank + 1;
  }
  // Sinks with these dmfsink, in thresholds.
  static void sinks(std::initializer_list<double> thresholds) {
    for (double d : thresholds) dmfsink(add_sink(1.0, {0.5, 0.5, 0.5}, {0.0, 0.0, 0.0})) = d * stellar_msink_th;
  }
  // make_stellar_from_sinks and the "Created" lines of process 1.
  static std::vector<std::string> created() {
    testing::internal::CaptureStdout();
    make_stellar_from_sinks();
    std::vector<std::string> lines;
    for (const std::string& l : lines_of(testing::internal::GetCapturedStdout()))
      if (l.rfind("Created", 0) == 0) lines.push_back(l);
    return lines;
  }
  // The table is the same on every process, bit for bit.
  static void expect_same_table() {
    std::vector<double> mine;
    for (int i = 1; i <= stellar_count; ++i)
      for (double v : {static_cast<double>(stellar_id(i)), mstellar(i), stellar_tform(i), stellar_tlife(i)})
        mine.push_back(v);
    const std::vector<double> all = gather_all(mine);
    for (int p = 1; p < ncpu; ++p)
      EXPECT_TRUE(std::equal(mine.begin(), mine.end(), all.begin() + p * mine.size())) << "process " << p + 1;
  }
  double msun = 0.0;
  int rank = myid - 1;
};

TEST_F(StellarObjects, LocalStrategy) {
  sinks({3.5, 1.0, 0.5});
  const std::vector<std::string> lines = created();
  EXPECT_EQ(lines, myid == 1 ? std::vector<std::string>{"Created     3 stellar objects"} : std::vector<std::string>{});
  ASSERT_EQ(stellar_count, 3);
  EXPECT_NEAR(dmfsink(1), 0.5 * stellar_msink_th, 1e-12 * stellar_msink_th);
  EXPECT_EQ(dmfsink(2), stellar_msink_th);  // exactly one threshold: none
  EXPECT_EQ(dmfsink(3), 0.5 * stellar_msink_th);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(stellar_id(i), sink_id(1));
    EXPECT_EQ(stellar_tform(i), 2.5);
    EXPECT_GE(mstellar(i), imf_low);
    EXPECT_LE(mstellar(i), imf_high);
    const double life = lt_t0 * std::exp(lt_a * std::pow(std::log(lt_m0 / mstellar(i)), lt_b));
    EXPECT_NEAR(stellar_tlife(i), life, 1e-10 * life);
  }
  expect_same_table();
  // Nothing left above the threshold: no line, no object.
  EXPECT_TRUE(created().empty());
  EXPECT_EQ(stellar_count, 3);
}

TEST_F(StellarObjects, GlobalStrategy) {
  stellar_strategy = "global";
  sinks({1.0, 0.4, 1.5});
  dmfsink(nsink + 1) = 5.0 * stellar_msink_th;  // a slot past the live sinks counts for nothing
  created();
  ASSERT_EQ(stellar_count, 2);
  EXPECT_EQ(stellar_id(1), sink_id(1));  // the smaller of the two largest first
  EXPECT_EQ(stellar_id(2), sink_id(3));
  EXPECT_EQ(dmfsink(1), 0.0);
  EXPECT_EQ(dmfsink(2), 0.4 * stellar_msink_th);
  EXPECT_NEAR(dmfsink(3), 0.5 * stellar_msink_th, 1e-12 * stellar_msink_th);
  expect_same_table();
}

TEST_F(StellarObjects, BatchesOfAThousand) {
  sinks({2500.5});
  const std::vector<std::string> lines = created();
  const std::vector<std::string> batches = {"Created  1000 stellar objects", "Created  1000 stellar objects",
                                            "Created   500 stellar objects"};
  EXPECT_EQ(lines, myid == 1 ? batches : std::vector<std::string>{});
  EXPECT_EQ(stellar_count, 2500);
  expect_same_table();
}

// The draws of n objects: every process's share from its own stream, gathered in process
// order; the first table position takes mstellarini(1) whatever the draw, also in a table
// emptied again; the same seed gives the same masses.
TEST_F(StellarObjects, SharesFixedMassesAndSeeds) {
  const int n = 5;
  std::vector<double> expected;
  std::vector<RandomState> streams;
  rans(ncpu, iseed, streams);
  for (int p = 0; p < ncpu; ++p) {
    const int share = n / ncpu + (p < n % ncpu ? 1 : 0);
    for (int k = 0; k < share; ++k) {
      double u;
      ranf(streams[p], u);
      const double e = imf_index + 1.0;
      expected.push_back(std::pow(std::pow(imf_high, e) + u * (std::pow(imf_low, e) - std::pow(imf_high, e)), 1.0 / e));
    }
  }
  mstellarini(1) = 20 * msun;
  const std::vector<std::int32_t> hosts(n, 7);
  create_stellar(n, hosts);
  ASSERT_EQ(stellar_count, n);
  EXPECT_EQ(mstellar(1), 20 * msun);
  for (int i = 2; i <= n; ++i) EXPECT_EQ(mstellar(i), expected[i - 1]) << i;
  const double life20 = lt_t0 * std::exp(lt_a * std::pow(std::log(lt_m0 / (20 * msun)), lt_b));
  EXPECT_NEAR(stellar_tlife(1), life20, 1e-10 * life20);

  // All removed (flagged on the last process only), then a fresh first object: 20 again.
  std::vector<int> flags(n, myid == ncpu ? 1 : 0);
  delete_stellar(flags);
  EXPECT_EQ(stellar_count, 0);
  create_stellar(1, hosts);
  EXPECT_EQ(mstellar(1), 20 * msun);

  // The same seed again: the same draws.
  release_stellar();
  init_stellar();
  mstellarini(1) = 0.0;
  localseed = {-1, -1, -1, -1};
  sn_direct = true;
  create_stellar(n, hosts);
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(mstellar(i), expected[i - 1]) << i;
    EXPECT_EQ(stellar_tlife(i), 0.0);
  }
  expect_same_table();
}

TEST_F(StellarObjects, RemovalKeepsTheOrder) {
  create_stellar(4, {11, 12, 13, 14});
  std::vector<int> none(4, 0);
  delete_stellar(none);
  ASSERT_EQ(stellar_count, 4);
  std::vector<int> flags(4, 0);
  if (myid == ncpu) flags[1] = 1;
  if (myid == 1) flags[3] = 1;
  delete_stellar(flags);
  ASSERT_EQ(stellar_count, 2);
  EXPECT_EQ(stellar_id(1), 11);
  EXPECT_EQ(stellar_id(2), 13);
  expect_same_table();
}

// Two sinks merging: the objects of both belong to the sink that is left (the smaller
// identity), the others keep theirs.
TEST_F(StellarObjects, MergedSinksHandOverTheirObjects) {
  add_sink(1.0, {0.5, 0.5, 0.5}, {0.0, 0.0, 0.0});
  add_sink(1.0, {0.5 + 1.0 / 128, 0.5, 0.5}, {0.0, 0.0, 0.0});
  add_sink(1.0, {0.2, 0.2, 0.2}, {0.0, 0.0, 0.0});
  create_stellar(4, {sink_id(2), sink_id(1), sink_id(3), sink_id(2)});
  testing::internal::CaptureStdout();
  merge_sinks();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(msink(2), 0.0);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(stellar_id(i), i == 3 ? 3 : 1) << i;
}

TEST_F(StellarObjects, PowerLawAgainstItsDistribution) {
  const int n = 20000;
  std::vector<double> m;
  sample_powerlaw(m, imf_low, imf_high, imf_index, n);
  std::sort(m.begin(), m.end());
  const double e = imf_index + 1.0, lo = std::pow(imf_low, e), hi = std::pow(imf_high, e);
  double dmax = 0.0;
  for (int i = 0; i < n; ++i) {
    ASSERT_GE(m[i], imf_low);
    ASSERT_LE(m[i], imf_high);
    const double cdf = (std::pow(m[i], e) - lo) / (hi - lo);
    dmax = std::max({dmax, std::fabs(cdf - static_cast<double>(i) / n), std::fabs(cdf - (i + 1.0) / n)});
  }
  EXPECT_LT(dmax, 1.63 / std::sqrt(n));  // the 1% level
  EXPECT_GT(dmax, 0.0);
}

}  // namespace
}  // namespace orvane::test
