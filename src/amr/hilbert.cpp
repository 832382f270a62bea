#include "amr/hilbert.hpp"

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

void check_bit_length(int bit_length, const char* routine) {
  if (bit_length <= hilbert_max_bit_length) return;
  std::printf(" Maximum bit length=%s\n", fmt_i(hilbert_max_bit_length, 12).c_str());
  std::printf(" stop in %s\n", routine);
  clean_stop();
}

// Exact key of one point; the coarsest level gives the most significant octal digit.
template <typename Key>
inline Key key3d_in(std::uint32_t x, std::uint32_t y, std::uint32_t z, int bit_length) {
  Key key = 0;
  unsigned state = 0;
  for (int l = bit_length - 1; l >= 0; --l) {
    const unsigned d = (((x >> l) & 1u) << 2) | (((y >> l) & 1u) << 1) | ((z >> l) & 1u);
    const unsigned e = table3d[8 * state + d];
    key = (key << 3) | (e & 7u);
    state = e >> 3;
  }
  return key;
}

// Keys of up to 63 bits (bit lengths up to 21) are formed in 64-bit arithmetic.
inline hilbert_key key3d(std::uint32_t x, std::uint32_t y, std::uint32_t z, int bit_length) {
  if (bit_length <= 21) return key3d_in<std::uint64_t>(x, y, z, bit_length);
  return key3d_in<hilbert_key>(x, y, z, bit_length);
}

}  // namespace

void hilbert3d(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z,
               hilbert_key* order, int bit_length, int npoint) {
  check_bit_length(bit_length, "hilbert3d");
  for (int i = 0; i < npoint; ++i)
    order[i] = key3d(static_cast<std::uint32_t>(x[i]), static_cast<std::uint32_t>(y[i]),
                     static_cast<std::uint32_t>(z[i]), bit_length);
}

void hilbert3d(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z, double* order,
               int bit_length, int npoint) {
  check_bit_length(bit_length, "hilbert3d");
  for (int i = 0; i < npoint; ++i)
    order[i] = key_to_real(key3d(static_cast<std::uint32_t>(x[i]), static_cast<std::uint32_t>(y[i]),
                                 static_cast<std::uint32_t>(z[i]), bit_length));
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
