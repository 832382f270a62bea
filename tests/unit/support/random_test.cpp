// The 48-bit generator: exact values, jump-ahead against an independent 64-bit computation,
// and the moments of the Gaussian and Poisson draws.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "support/random.hpp"

using namespace orvane;

namespace {

constexpr std::uint64_t mask48 = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t multiplier = 44485709377909ULL;

std::uint64_t value_of(const RandomState& s) {
  return static_cast<std::uint64_t>(s[0]) + (static_cast<std::uint64_t>(s[1]) << 12) +
         (static_cast<std::uint64_t>(s[2]) << 24) + (static_cast<std::uint64_t>(s[3]) << 36);
}

// Products modulo 2^64 keep the low 48 bits exact, so this is an independent reference.
std::uint64_t mulmod48(std::uint64_t a, std::uint64_t b) { return (a * b) & mask48; }

std::uint64_t powmod48(std::uint64_t a, std::uint64_t k) {
  std::uint64_t r = 1;
  while (k) {
    if (k & 1) r = mulmod48(r, a);
    a = mulmod48(a, a);
    k >>= 1;
  }
  return r;
}

void expect_digits_in_range(const RandomState& s) {
  for (int d = 0; d < 4; ++d) {
    EXPECT_GE(s[d], 0);
    EXPECT_LT(s[d], 4096);
  }
}

}  // namespace

TEST(Random, ConstantsAreTheStatedNumbers) {
  EXPECT_EQ(value_of(ranf_multiplier), multiplier);
  EXPECT_EQ(value_of(ranf_default_state), 163287475723473ULL);
}

TEST(Random, RanfFromTheDefaultStateGivesTheKnownSequence) {
  RandomState s = ranf_default_state;
  const double expected[] = {0.5801136485795872, 0.9505127349807658, 0.7863714253306036};
  std::uint64_t reference = value_of(ranf_default_state);
  for (double e : expected) {
    double x;
    ranf(s, x);
    EXPECT_EQ(x, e);
    EXPECT_EQ(x, std::ldexp(static_cast<double>(reference), -48));
    reference = mulmod48(reference, multiplier);
    EXPECT_EQ(value_of(s), reference);
    expect_digits_in_range(s);
  }
}

TEST(Random, RanfFromOneReturnsTheSmallestNumberAndTheMultiplier) {
  RandomState s = {1, 0, 0, 0};
  double x;
  ranf(s, x);
  EXPECT_EQ(x, std::ldexp(1.0, -48));
  EXPECT_EQ(s, ranf_multiplier);
}

TEST(Random, DigitProductAgreesWithSixtyFourBitArithmetic) {
  // A spread of operands, including all-ones digits (the largest partial products).
  const RandomState operands[] = {{0, 0, 0, 0},       {1, 0, 0, 0},         {4095, 4095, 4095, 4095},
                                  {373, 3707, 1442, 647}, {3281, 4041, 595, 2376}, {17, 0, 4000, 1}};
  for (const auto& a : operands)
    for (const auto& b : operands) {
      RandomState c;
      ranfmodmult(a, b, c);
      EXPECT_EQ(value_of(c), mulmod48(value_of(a), value_of(b)));
      expect_digits_in_range(c);
    }
}

TEST(Random, JumpDistances) {
  struct Case {
    std::int32_t n;
    std::uint64_t k;
  };
  for (const Case& c : {Case{3, 23456248059221ULL}, Case{5, 14073748835532ULL},
                        Case{7, (std::uint64_t{1} << 46) / 7}, Case{1001, (std::uint64_t{1} << 46) / 1001}}) {
    RandomState k;
    ranfk(c.n, k);
    EXPECT_EQ(value_of(k), c.k) << "n=" << c.n;
    std::array<std::int32_t, 48> bits;
    ranfkbinary(k, bits);
    std::uint64_t rebuilt = 0;
    for (int i = 0; i < 48; ++i) rebuilt |= static_cast<std::uint64_t>(bits[i]) << i;
    EXPECT_EQ(rebuilt, c.k);
  }
}

TEST(Random, PowerByBitsEqualsRepeatedSteps) {
  // M^k applied to a state is k steps of ranf.
  for (std::uint64_t k : {0ULL, 1ULL, 2ULL, 5ULL, 37ULL, 1000ULL}) {
    std::array<std::int32_t, 48> bits{};
    for (int i = 0; i < 48; ++i) bits[i] = static_cast<std::int32_t>((k >> i) & 1);
    RandomState ak;
    ranfatok(ranf_multiplier, bits, ak);
    RandomState jumped;
    ranfmodmult(ranf_default_state, ak, jumped);
    RandomState stepped = ranf_default_state;
    double x;
    for (std::uint64_t i = 0; i < k; ++i) ranf(stepped, x);
    EXPECT_EQ(jumped, stepped) << "k=" << k;
  }
}

TEST(Random, StreamsAreJumpsOfTheFirstRow) {
  struct Case {
    std::int32_t nstreams, iseed;
    std::uint64_t first, k;
  };
  const std::uint64_t k3 = 23456248059221ULL, k5 = 14073748835532ULL;
  const Case cases[] = {
      {1, 0, 163287475723473ULL, 0},     {2, 0, 163287475723473ULL, k3},
      {3, 0, 163287475723473ULL, k3},    {4, 12, 12, k5},
      {4, -7, 7, k5},                    {5, 4095, 4095, k5},
      // Seeds beyond one digit are the same 48-bit value in proper digits.
      {4, 123456789, 123456789, k5},     {2, INT_MAX, 2147483647ULL, k3},
      {2, INT_MIN, 2147483648ULL, k3},
  };
  for (const Case& c : cases) {
    std::vector<RandomState> seeds;
    rans(c.nstreams, c.iseed, seeds);
    ASSERT_GE(static_cast<int>(seeds.size()), c.nstreams);
    EXPECT_EQ(value_of(seeds[0]), c.first) << "iseed=" << c.iseed;
    for (int i = 1; i < c.nstreams; ++i) {
      const std::uint64_t expected =
          mulmod48(c.first, powmod48(multiplier, static_cast<std::uint64_t>(i) * c.k));
      EXPECT_EQ(value_of(seeds[i]), expected) << "row " << i + 1 << " iseed=" << c.iseed;
      expect_digits_in_range(seeds[i]);
    }
    for (int i = 0; i < c.nstreams; ++i) expect_digits_in_range(seeds[i]);
  }
}

TEST(Random, LargeSeedDrawsStayExact) {
  // The first draws from the largest seed follow S*M mod 2^48 exactly.
  std::vector<RandomState> seeds;
  rans(1, INT_MAX, seeds);
  RandomState s = seeds[0];
  std::uint64_t reference = 2147483647ULL;
  for (int i = 0; i < 5; ++i) {
    double x;
    ranf(s, x);
    EXPECT_EQ(x, std::ldexp(static_cast<double>(reference), -48));
    reference = mulmod48(reference, multiplier);
  }
}

TEST(Random, GaussianDeviatesComeInPairs) {
  gauss_saved_valid = false;
  RandomState s = ranf_default_state;
  RandomState replay = s;
  double g1, g2;
  gaussdev(s, g1);
  const RandomState after_first = s;
  gaussdev(s, g2);
  EXPECT_EQ(s, after_first);  // the second deviate is the saved one
  EXPECT_FALSE(gauss_saved_valid);
  // The pair, recomputed by the polar method from the same draws.
  double w1, w2, r;
  do {
    double x1, x2;
    ranf(replay, x1);
    ranf(replay, x2);
    w1 = 2 * x1 - 1;
    w2 = 2 * x2 - 1;
    r = w1 * w1 + w2 * w2;
  } while (!(r > 0 && r < 1));
  const double f = std::sqrt(-2 * std::log(r) / r);
  EXPECT_EQ(g1, f * w2);
  EXPECT_EQ(g2, f * w1);
  EXPECT_EQ(replay, after_first);
}

TEST(Random, GaussianMoments) {
  gauss_saved_valid = false;
  RandomState s = {12, 0, 0, 0};
  const int n = 1000000;
  double m1 = 0, m2 = 0, m3 = 0, m4 = 0;
  for (int i = 0; i < n; ++i) {
    double g;
    gaussdev(s, g);
    m1 += g;
    m2 += g * g;
    m3 += g * g * g;
    m4 += g * g * g * g;
  }
  m1 /= n;
  m2 /= n;
  m3 /= n;
  m4 /= n;
  // Standard errors over 10^6 draws: 0.001 (mean), 0.0014 (variance), 0.0025 (third), 0.01
  // (fourth); the tolerances are about five of them.
  EXPECT_NEAR(m1, 0.0, 0.005);
  EXPECT_NEAR(m2, 1.0, 0.007);
  EXPECT_NEAR(m3, 0.0, 0.015);
  EXPECT_NEAR(m4, 3.0, 0.05);
}

TEST(Random, PoissonSmallMeansFollowThePoissonLaw) {
  for (double mean : {0.3, 3.7, 10.0}) {
    RandomState s = {77, 0, 0, 0};
    const int n = 400000;
    std::vector<int> counts(102, 0);
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
      std::int32_t k;
      poissdev(s, mean, k);
      ASSERT_GE(k, 0);
      ASSERT_LE(k, 101);
      ++counts[k];
      sum += k;
      sum2 += static_cast<double>(k) * k;
    }
    const double avg = sum / n, var = sum2 / n - avg * avg;
    EXPECT_NEAR(avg, mean, 5 * std::sqrt(mean / n)) << "mean " << mean;
    EXPECT_NEAR(var, mean, 5 * std::sqrt((2 * mean * mean + mean) / n)) << "mean " << mean;
    // Each frequency against the probability, within five binomial standard errors.
    double p = std::exp(-mean);
    for (int k = 0; k <= 20; ++k) {
      const double sigma = std::sqrt(n * p * (1 - p));
      EXPECT_NEAR(counts[k], n * p, 5 * sigma + 1) << "mean " << mean << " k " << k;
      p *= mean / (k + 1);
    }
  }
}

TEST(Random, PoissonLargeMeansUseTheShiftedNormalApproximation) {
  // Above a mean of 10 the deviate is the nearest integer to max(0, m - 0.5 + g*sqrt(m)):
  // its mean is m - 0.5 and its variance m + 1/12 (the rounding).
  for (double mean : {10.0001, 50.0, 1000.0}) {
    gauss_saved_valid = false;
    RandomState s = {5, 0, 0, 0};
    const int n = 400000;
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
      std::int32_t k;
      poissdev(s, mean, k);
      ASSERT_GE(k, 0);
      sum += k;
      sum2 += static_cast<double>(k) * k;
    }
    const double avg = sum / n, var = sum2 / n - avg * avg;
    EXPECT_NEAR(avg, mean - 0.5, 5 * std::sqrt(mean / n) + 0.01) << "mean " << mean;
    EXPECT_NEAR(var / (mean + 1.0 / 12), 1.0, 5 * std::sqrt(2.0 / n) + 0.005) << "mean " << mean;
  }
}

TEST(Random, PoissonEdgeCases) {
  // A mean of zero or below is 0 and costs one draw.
  for (double mean : {0.0, -3.0}) {
    RandomState s = ranf_default_state, t = ranf_default_state;
    std::int32_t k = -1;
    poissdev(s, mean, k);
    double x;
    ranf(t, x);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(s, t);
  }
  // A mean of 10 counts (one draw), just above 10 takes the Gaussian branch (two draws).
  gauss_saved_valid = false;
  RandomState s = ranf_default_state, one = ranf_default_state;
  std::int32_t k;
  poissdev(s, 10.0, k);
  double x;
  ranf(one, x);
  EXPECT_EQ(s, one);
  gauss_saved_valid = false;
  RandomState g = ranf_default_state;
  poissdev(g, 10.0001, k);
  EXPECT_TRUE(gauss_saved_valid);
  EXPECT_NE(g, one);
}

TEST(Random, Parity) {
  for (std::int32_t n : {-3, -2, 0, 1, 2, 7, INT_MAX})
    EXPECT_NE(iranfodd(n), iranfeven(n)) << n;
  EXPECT_TRUE(iranfodd(3));
  EXPECT_TRUE(iranfeven(4));
  EXPECT_TRUE(iranfodd(-3));
}
