#include "decomposition/hilbert.hpp"

#include <array>
#include <cstdio>

#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// The 3-D curve: for each of the 12 states and each octant digit d = 4*xbit + 2*ybit + zbit, the
// next state and the Hilbert digit of that octant.
constexpr int state3d_next[12][8] = {
    {1, 2, 3, 2, 4, 5, 3, 5},   {2, 6, 0, 7, 8, 8, 0, 7},  {0, 9, 10, 9, 1, 1, 11, 11},
    {6, 0, 6, 11, 9, 0, 9, 8},  {11, 11, 0, 7, 5, 9, 0, 7}, {4, 4, 8, 8, 0, 6, 10, 6},
    {5, 7, 5, 3, 1, 1, 11, 11}, {6, 1, 6, 10, 9, 4, 9, 10}, {10, 3, 1, 1, 10, 3, 5, 9},
    {4, 4, 8, 8, 2, 7, 2, 3},   {7, 2, 11, 2, 7, 5, 8, 5},  {10, 3, 2, 6, 10, 3, 4, 4}};
constexpr int state3d_digit[12][8] = {
    {0, 1, 3, 2, 7, 6, 4, 5}, {0, 7, 1, 6, 3, 4, 2, 5}, {0, 3, 7, 4, 1, 2, 6, 5},
    {2, 3, 1, 0, 5, 4, 6, 7}, {4, 3, 5, 2, 7, 0, 6, 1}, {6, 5, 1, 2, 7, 4, 0, 3},
    {4, 7, 3, 0, 5, 6, 2, 1}, {6, 7, 5, 4, 1, 0, 2, 3}, {2, 5, 3, 4, 1, 6, 0, 7},
    {2, 1, 5, 6, 3, 0, 4, 7}, {4, 5, 7, 6, 3, 2, 0, 1}, {6, 1, 7, 0, 5, 2, 4, 3}};

// The 2-D curve: 4 states by quadrant digit d = 2*xbit + ybit.
constexpr int state2d_next[4][4] = {{1, 0, 2, 0}, {0, 3, 1, 1}, {2, 2, 0, 3}, {3, 1, 3, 2}};
constexpr int state2d_digit[4][4] = {{0, 1, 3, 2}, {0, 3, 1, 2}, {2, 1, 3, 0}, {2, 3, 1, 0}};

// One byte per (state, digit): next state times 8 plus the Hilbert digit, indexed 8*state + d.
constexpr std::array<std::uint8_t, 96> make_table3d() {
  std::array<std::uint8_t, 96> t{};
  for (int s = 0; s < 12; ++s)
    for (int d = 0; d < 8; ++d)
      t[8 * s + d] = static_cast<std::uint8_t>(8 * state3d_next[s][d] + state3d_digit[s][d]);
  return t;
}
constexpr std::array<std::uint8_t, 96> table3d = make_table3d();

// Two levels at a time: for each state and pair of octant digits (coarser digit first), the next
// state times 64 plus the two Hilbert digits, indexed 64*state + 8*d_coarse + d_fine.
constexpr std::array<std::uint16_t, 768> make_table3d_pairs() {
  std::array<std::uint16_t, 768> t{};
  for (int s = 0; s < 12; ++s)
    for (int d1 = 0; d1 < 8; ++d1)
      for (int d2 = 0; d2 < 8; ++d2) {
        const int s1 = state3d_next[s][d1];
        t[64 * s + 8 * d1 + d2] = static_cast<std::uint16_t>(
            64 * state3d_next[s1][d2] + 8 * state3d_digit[s][d1] + state3d_digit[s1][d2]);
      }
  return t;
}
constexpr std::array<std::uint16_t, 768> table3d_pairs = make_table3d_pairs();

void check_bit_length(int bit_length, const char* routine) {
  if (bit_length <= hilbert_max_bit_length) return;
  std::printf(" Maximum bit length=%s\n", fmt_i(hilbert_max_bit_length, 12).c_str());
  std::printf(" stop in %s\n", routine);
  clean_stop();
}

// Exact keys of points 0..n-1 (n <= chunk); the coarsest level gives the most significant octal
// digit. The level loop is outermost so that the points' state chains run side by side.
constexpr int chunk = 32;

template <typename Key>
inline void keys3d_in(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z, int n,
                      int bit_length, Key* key) {
  std::uint8_t state[chunk];
  for (int i = 0; i < n; ++i) {
    key[i] = 0;
    state[i] = 0;
  }
  auto digit = [&](int i, int l) {
    return (((static_cast<std::uint32_t>(x[i]) >> l) & 1u) << 2) |
           (((static_cast<std::uint32_t>(y[i]) >> l) & 1u) << 1) |
           ((static_cast<std::uint32_t>(z[i]) >> l) & 1u);
  };
  int l = bit_length - 1;
  if (bit_length % 2 == 1) {  // the top level alone, then pairs of levels
    for (int i = 0; i < n; ++i) {
      const unsigned e = table3d[8u * state[i] + digit(i, l)];
      key[i] = (key[i] << 3) | (e & 7u);
      state[i] = static_cast<std::uint8_t>(e >> 3);
    }
    --l;
  }
  for (; l >= 1; l -= 2)
    for (int i = 0; i < n; ++i) {
      const unsigned e = table3d_pairs[64u * state[i] + 8u * digit(i, l) + digit(i, l - 1)];
      key[i] = (key[i] << 6) | (e & 63u);
      state[i] = static_cast<std::uint8_t>(e >> 6);
    }
}

// Keys of up to 63 bits (bit lengths up to 21) are formed in 64-bit arithmetic.
template <typename Out, typename Convert>
void hilbert3d_batches(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z,
                       Out* order, int bit_length, int npoint, Convert convert) {
  for (int first = 0; first < npoint; first += chunk) {
    const int n = npoint - first < chunk ? npoint - first : chunk;
    if (bit_length <= 21) {
      std::uint64_t key[chunk];
      keys3d_in(x + first, y + first, z + first, n, bit_length, key);
      for (int i = 0; i < n; ++i) order[first + i] = convert(key[i]);
    } else {
      hilbert_key key[chunk];
      keys3d_in(x + first, y + first, z + first, n, bit_length, key);
      for (int i = 0; i < n; ++i) order[first + i] = convert(key[i]);
    }
  }
}

}  // namespace

void hilbert3d(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z,
               hilbert_key* order, int bit_length, int npoint) {
  check_bit_length(bit_length, "hilbert3d");
  hilbert3d_batches(x, y, z, order, bit_length, npoint,
                    [](hilbert_key k) { return k; });
}

void hilbert3d(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z, double* order,
               int bit_length, int npoint) {
  check_bit_length(bit_length, "hilbert3d");
  hilbert3d_batches(x, y, z, order, bit_length, npoint,
                    [](hilbert_key k) { return key_to_real(k); });
}

void hilbert2d(const std::int32_t* x, const std::int32_t* y, double* order, int bit_length,
               int npoint) {
  check_bit_length(bit_length, "hilbert2d");
  for (int i = 0; i < npoint; ++i) {
    const auto ux = static_cast<std::uint32_t>(x[i]), uy = static_cast<std::uint32_t>(y[i]);
    std::uint64_t key = 0;
    int state = 0;
    for (int l = bit_length - 1; l >= 0; --l) {
      const int d = static_cast<int>((((ux >> l) & 1u) << 1) | ((uy >> l) & 1u));
      key = (key << 2) | static_cast<std::uint64_t>(state2d_digit[state][d]);
      state = state2d_next[state][d];
    }
    order[i] = static_cast<double>(key);
  }
}

void hilbert1d(const std::int32_t* x, double* order, int npoint) {
  for (int i = 0; i < npoint; ++i) order[i] = static_cast<double>(x[i]);
}

}  // namespace orvane
