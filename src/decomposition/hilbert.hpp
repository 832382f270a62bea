// Hilbert keys: the position of a lattice point along a Hilbert space-filling curve.
//
// The key of a point of the cubic lattice of side 2^b (b = bit length) is an integer in
// [0, 8^b). Bit lengths go up to 32, so keys need up to 96 bits: `hilbert_key` holds them
// exactly. The real (64-bit) form is the exact key rounded to the nearest real; it is exact for
// bit lengths up to 17.
//
// Curve properties the domain decomposition relies on: the keys of the 8^b points are 0..8^b-1,
// points with consecutive keys are face neighbours, key 0 is (0,0,0) and key 8^b-1 is
// (2^b-1,0,0); and a prefix property: the key at bit length b+k of a point, divided by 8^k, is
// the key at bit length b of the point with each coordinate shifted right by k bits, so every
// cell of a coarser lattice holds one contiguous key interval.
//
// Coordinates are passed as arrays of npoint entries (point i is element i-1); only bits
// 0..b-1 of each coordinate are read. Nothing is allocated and no shared state is written: the
// routines may run on several threads at once.
#pragma once

#include <cstdint>

namespace orvane {

using hilbert_key = unsigned __int128;

// Largest accepted bit length (the bits of a 32-bit coordinate).
constexpr int hilbert_max_bit_length = 32;

// Exact keys of the points (x(i), y(i), z(i)) on the lattice of side 2^bit_length.
// A bit length above 32 prints "Maximum bit length=" and "stop in hilbert3d" and stops the run;
// a bit length of 0 or less gives key 0 for every point.
void hilbert3d(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z,
               hilbert_key* order, int bit_length, int npoint);

// The same keys as reals (64-bit), each the exact key rounded to the nearest real.
void hilbert3d(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z, double* order,
               int bit_length, int npoint);

// The 2-D curve on a square lattice of side 2^bit_length ("stop in hilbert2d" above 32 bits).
void hilbert2d(const std::int32_t* x, const std::int32_t* y, double* order, int bit_length,
               int npoint);

// The 1-D key is the coordinate itself.
void hilbert1d(const std::int32_t* x, double* order, int npoint);

// The nearest real (64-bit) to an exact key.
inline double key_to_real(hilbert_key k) {
  const std::uint64_t high = static_cast<std::uint64_t>(k >> 64);
  if (high == 0) return static_cast<double>(static_cast<std::uint64_t>(k));
  return static_cast<double>(k);
}

}  // namespace orvane
