/*
 * Draws uniform, normal and Poisson deviates from a state the caller holds, and splits one
 * sequence into streams. Each draw goes through ranf, which reads the state first and then
 * advances it with ranfmodmult; gaussdev and poissdev differ only in how they turn those uniforms
 * into deviates. The saved normal deviate lives outside the states, so a call may return the
 * second half of a pair drawn from another seed. For the streams, rans chains ranfk, ranfkbinary
 * and ranfatok to get one jump multiplier, then applies it row by row.
 */
#include "support/random.hpp"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr std::int64_t digit_base = 4096;

// 2^-48, 2^-36, 2^-24, 2^-12: the weights of the four digits in a uniform number.
constexpr double scale1 = 1.0 / 281474976710656.0;
constexpr double scale2 = 1.0 / 68719476736.0;
constexpr double scale3 = 1.0 / 16777216.0;
constexpr double scale4 = 1.0 / 4096.0;

// Exact for digits in 0..4095: the sum then has at most 48 significant bits, which a double holds,
// and stays below 1.
double uniform_of(const RandomState& s) {
  return static_cast<double>(s[0]) * scale1 + static_cast<double>(s[1]) * scale2 +
         static_cast<double>(s[2]) * scale3 + static_cast<double>(s[3]) * scale4;
}

}  // namespace

// Schoolbook product of two four-digit numbers, keeping the four low digits. The partial
// products are formed in 64 bits, so a digit outside 0..4095 (a seed taken from user input,
// for example) cannot overflow them; the result digits are always in 0..4095.
void ranfmodmult(const RandomState& a, const RandomState& b, RandomState& c) {
  const std::int64_t a1 = a[0], a2 = a[1], a3 = a[2], a4 = a[3];
  const std::int64_t b1 = b[0], b2 = b[1], b3 = b[2], b4 = b[3];
  const std::int64_t p1 = a1 * b1;
  // Each column adds the carry of the one below, and the carry out of p4 is dropped, which is the
  // reduction mod 2^48. Squaring {4095,0,0,0} gives p1 = 16769025, digit 1 and carry 4094, so c =
  // {1,4094,0,0}.
  const std::int64_t p2 = a1 * b2 + a2 * b1 + p1 / digit_base;
  const std::int64_t p3 = a1 * b3 + a2 * b2 + a3 * b1 + p2 / digit_base;
  const std::int64_t p4 = a1 * b4 + a2 * b3 + a3 * b2 + a4 * b1 + p3 / digit_base;
  c = {static_cast<std::int32_t>(p1 % digit_base), static_cast<std::int32_t>(p2 % digit_base),
       static_cast<std::int32_t>(p3 % digit_base), static_cast<std::int32_t>(p4 % digit_base)};
}

void ranf(RandomState& seed, double& x) {
  x = uniform_of(seed);
  RandomState next;
  ranfmodmult(seed, ranf_multiplier, next);
  seed = next;
}

void gaussdev(RandomState& seed, double& g) {
  // The saved half is returned without touching the seed, so the number of steps a call advances
  // the state varies.
  if (gauss_saved_valid) {
    g = gauss_saved;
    gauss_saved_valid = false;
    return;
  }
  double w1, w2, r;
  do {
    double x1, x2;
    ranf(seed, x1);
    ranf(seed, x2);
    w1 = 2.0 * x1 - 1.0;
    w2 = 2.0 * x2 - 1.0;
    r = w1 * w1 + w2 * w2;
  } while (!(r > 0.0 && r < 1.0));
  const double f = std::sqrt(-2.0 * std::log(r) / r);
  gauss_saved = f * w1;
  gauss_saved_valid = true;
  g = f * w2;
}

void poissdev(RandomState& seed, double mean, std::int32_t& n) {
  std::int64_t wide;
  poissdev(seed, mean, wide);
  n = static_cast<std::int32_t>(wide);
}

void poissdev(RandomState& seed, double mean, std::int64_t& n) {
  if (mean > 10.0) {
    double g;
    gaussdev(seed, g);
    // With mean 25 and g = 0.5 this is 25 + 2.5 - 0.5 = 27.
    double y = mean + (g * std::sqrt(mean) - 0.5);
    if (y < 0.0) y = 0.0;
    // Beyond 2^62 the count saturates there rather than overflow.
    n = y < 4.611686018427388e18 ? static_cast<std::int64_t>(std::round(y)) : (std::int64_t{1} << 62);
    return;
  }
  const double limit = std::exp(-mean);
  double x;
  ranf(seed, x);
  if (limit > x) {
    n = 0;
    return;
  }
  // Inverts the cumulative distribution with the single uniform x. For mean 2, limit is 0.135; x =
  // 0.5 passes k = 1 (0.406) and stops at k = 2 (0.677), giving n = 2.
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 100; ++k) {
    term = mean * (term / k);
    sum += term;
    if (x < limit * sum) {
      n = k;
      return;
    }
  }
  n = 101;
}

// Compared with 0 rather than 1 because the remainder of a negative odd n is -1.
bool iranfodd(std::int32_t n) { return n % 2 != 0; }
bool iranfeven(std::int32_t n) { return n % 2 == 0; }

// Long division, highest digit first: 1024 in the top digit is 2^46. For n = 3 the digits come out
// as 341, 1365, 1365, 1365.
void ranfk(std::int32_t n, RandomState& k) {
  const std::int64_t d = n;
  std::int64_t r = 1024;
  const std::int64_t k4 = r / d;
  r = (r - d * k4) * digit_base;
  const std::int64_t k3 = r / d;
  r = (r - d * k3) * digit_base;
  const std::int64_t k2 = r / d;
  r = (r - d * k2) * digit_base;
  const std::int64_t k1 = r / d;
  k = {static_cast<std::int32_t>(k1), static_cast<std::int32_t>(k2),
       static_cast<std::int32_t>(k3), static_cast<std::int32_t>(k4)};
}

void ranfkbinary(const RandomState& k, std::array<std::int32_t, 48>& kbits) {
  for (int digit = 0; digit < 4; ++digit) {
    std::int32_t value = k[digit];
    for (int bit = 0; bit < 12; ++bit) {
      kbits[digit * 12 + bit] = value % 2;
      value /= 2;
    }
  }
}

void ranfatok(const RandomState& a, const std::array<std::int32_t, 48>& kbits, RandomState& ak) {
  RandomState power = a;
  ak = {1, 0, 0, 0};
  // Square and multiply: at pass i, power is a^(2^i). For k = 5, bits 0 and 2 multiply a and a^4
  // into ak.
  for (int i = 0; i < 45; ++i) {
    RandomState product;
    if (kbits[i] == 1) {
      ranfmodmult(ak, power, product);
      ak = product;
    }
    ranfmodmult(power, power, product);
    power = product;
  }
}

void rans(std::int32_t nstreams, std::int32_t iseed, std::vector<RandomState>& seeds) {
  if (static_cast<std::int64_t>(seeds.size()) < std::max<std::int32_t>(nstreams, 1))
    seeds.resize(static_cast<std::size_t>(std::max<std::int32_t>(nstreams, 1)));
  if (iseed != 0) {
    // |iseed| as a 48-bit number in proper digits: the same value S, and so the same stream,
    // as one low digit holding |iseed|, without digits outside 0..4095.
    std::int64_t s = iseed < 0 ? -static_cast<std::int64_t>(iseed) : iseed;
    // A seed of 10000 becomes {1808,2,0,0}.
    for (int digit = 0; digit < 4; ++digit) {
      seeds[0][digit] = static_cast<std::int32_t>(s % digit_base);
      s /= digit_base;
    }
  } else {
    seeds[0] = ranf_default_state;
  }
  if (nstreams <= 1) return;
  // Makes n at least 3, so K stays below 2^45 and fits the 45 bits ranfatok reads.
  const std::int32_t n = iranfeven(nstreams) ? nstreams + 1 : nstreams;
  RandomState k, jump;
  std::array<std::int32_t, 48> kbits;
  ranfk(n, k);
  ranfkbinary(k, kbits);
  ranfatok(ranf_multiplier, kbits, jump);
  // One ranf step multiplies by M, so multiplying by jump = M^K advances K steps. Rows must be
  // filled in ascending order.
  for (int i = 1; i < nstreams; ++i) ranfmodmult(seeds[i - 1], jump, seeds[i]);
}

}  // namespace orvane
