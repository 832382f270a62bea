// Random numbers: a multiplicative linear congruential generator with modulus 2^48 and
// multiplier M = 44485709377909. A state (seed) is four 12-bit digits, lowest first, held in
// 32-bit integers; every operation on states is exact integer arithmetic. `rans` splits one
// sequence into disjoint stretches, one per process, by jumping ahead.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orvane {

// Four base-4096 digits, digit 1 (index 0) the least significant.
using RandomState = std::array<std::int32_t, 4>;

constexpr RandomState ranf_multiplier = {373, 3707, 1442, 647};
constexpr RandomState ranf_default_state = {3281, 4041, 595, 2376};

// The one saved Gaussian deviate of the process, shared by all states (the polar method
// produces deviates in pairs).
inline double gauss_saved = 0.0;
inline bool gauss_saved_valid = false;

// x := S/2^48 for the current state S, in [0, 1); then S := S*M mod 2^48.
void ranf(RandomState& seed, double& x);

// A standard normal deviate (polar method).
void gaussdev(RandomState& seed, double& g);

// A Poisson deviate of the given mean: counting for a mean up to 10, the normal approximation
// above.
void poissdev(RandomState& seed, double mean, std::int32_t& n);
// The same draw in 64 bits, for means beyond the 32-bit range (saturated at 2^62).
void poissdev(RandomState& seed, double mean, std::int64_t& n);

// Starting states of `nstreams` streams from the user seed `iseed` (0: the default state):
// seeds[i-1] is row i, the state reached from row 1 after (i-1)*K steps, K = 2^46 / n with n
// the odd number nstreams or nstreams+1. `seeds` is resized to hold at least nstreams rows.
void rans(std::int32_t nstreams, std::int32_t iseed, std::vector<RandomState>& seeds);

// c := a*b mod 2^48.
void ranfmodmult(const RandomState& a, const RandomState& b, RandomState& c);

// ak := a^k mod 2^48, k given by its 48 bits, least significant first (bits 1..45 are used).
void ranfatok(const RandomState& a, const std::array<std::int32_t, 48>& kbits, RandomState& ak);

// k := 2^46 / n, truncated, in four digits (n >= 3 odd in every use).
void ranfk(std::int32_t n, RandomState& k);

// The 48 bits of a state: 12 per digit, digit 1 first, each digit least significant bit first.
void ranfkbinary(const RandomState& k, std::array<std::int32_t, 48>& kbits);

bool iranfodd(std::int32_t n);
bool iranfeven(std::int32_t n);

}  // namespace orvane
