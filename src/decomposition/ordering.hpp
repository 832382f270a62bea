// Ordering keys and process maps: how positions of the box become ordering keys, cells become
// key ranges, and positions become domains and owner processes.
//
// For the orderings 'hilbert', 'planar' and 'angular' every position has an ordering key and the
// key axis is cut into `ndomain` half-open intervals, the domains [bound_key(d-1), bound_key(d)),
// dealt to the processes in turn (domain d belongs to process mod(d-1, ncpu)+1); a key outside
// every interval counts as domain `ndomain`. For 'bisection' the tree of bisection.hpp names the
// owner of a position directly.
//
// Exact keys. A Hilbert key on the lattice of 2^(nlevelmax+1) steps per coarse cell has
// 3*(nlevelmax+1) bits, more than a real (64-bit) holds from nlevelmax = 17 on: rounded keys of
// points near the top of a cell's range land on the range's upper end, which may be the next
// domain's bound. So the key comparisons of these routines use `OrderingKey`, a key held without
// rounding as the sum of a real and a small correction, and compare it exactly with the real
// bounds. The real (64-bit) values (`cmp_ordering`, `cmp_minmaxorder`) are the exact keys rounded
// to the nearest real; they are what the load balancer stores as bounds, and every such bound is
// still a boundary between the key ranges of the cells it came from.
//
// Positions are box coordinates in [0, boxlen], passed as x(i, j) = coordinate j of point i,
// i = 1..n, in an array of at least n rows (the batch arrays have `nvector` rows). The routines
// write only their outputs and per-call work arrays on the stack: they may run on several threads
// at once, and allocate nothing.
#pragma once

#include <array>
#include <cstdint>

#include "decomposition/hilbert.hpp"
#include "support/farray.hpp"

namespace orvane {

// ---- Shared state of the key orderings --------------------------------------------------------
// Set up by the mesh start-up (fresh run: equal intervals between key_all_min and key_all_max;
// restart: read back from the mesh snapshot) and replaced at each load balance by bound_key_new.
inline std::int32_t ndomain = 0;           // ncpu * overload domains
inline FArray<double, 1> bound_key;        // (0:ndomain), non-decreasing key bounds of the domains
inline FArray<double, 1> bound_key_new;    // (0:ndomain), the bounds the next load balance computes
inline double key_all_min = 0.0;           // smallest key of the coarse cells of the box
inline double key_all_max = 0.0;           // largest key of the coarse cells of the box

// ---- Exact keys ----------------------------------------------------------------------------
// An ordering key without rounding: value = hi + lo exactly, hi the nearest real to the value.
// Planar and angular keys are reals already (lo = 0).
struct OrderingKey {
  double hi = 0.0;
  double lo = 0.0;
};

// The exact key of a Hilbert key.
inline OrderingKey exact_key(hilbert_key k) {
  if ((k >> 63) == 0) {
    const auto v = static_cast<std::uint64_t>(k);
    const double hi = static_cast<double>(v);
    const auto diff = static_cast<std::int64_t>(v - static_cast<std::uint64_t>(hi));
    return {hi, static_cast<double>(diff)};
  }
  const double hi = static_cast<double>(k);
  const auto diff = static_cast<__int128>(k - static_cast<hilbert_key>(hi));
  return {hi, static_cast<double>(diff)};
}

// Exact comparisons of a key with a real bound (false whenever either is not a number).
inline bool key_below(const OrderingKey& k, double b) { return k.hi < b || (k.hi == b && k.lo < 0); }
inline bool key_above(const OrderingKey& k, double b) { return k.hi > b || (k.hi == b && k.lo > 0); }
inline bool key_at_or_above(const OrderingKey& k, double b) {
  return k.hi > b || (k.hi == b && k.lo >= 0);
}
// Whether the key lies in the half-open interval [lower, upper).
inline bool key_in_interval(const OrderingKey& k, double lower, double upper) {
  return key_at_or_above(k, lower) && key_below(k, upper);
}
inline bool operator<(const OrderingKey& a, const OrderingKey& b) {
  return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}
inline bool operator==(const OrderingKey& a, const OrderingKey& b) {
  return a.hi == b.hi && a.lo == b.lo;
}

// ---- Routines ---------------------------------------------------------------------------------
// Whether the run's `ordering` is `name` (compared as blank-padded text).
bool ordering_is(const char* name);

// The size of a coarse cell in box units: boxlen / nx_loc, nx_loc = coarse_imax - coarse_imin + 1.
double coarse_cell_size();

// Bit length of a code: the number of halvings that bring ncode to 1 or less (at least 1, at
// most 32 counted; 33 when the count runs out). A count of exactly 32 prints
// "Error in cmp_minmaxorder" and stops the run.
int code_bit_length(std::int64_t ncode);

// order(i) = ordering key of point i (the exact key rounded to the nearest real).
void cmp_ordering(const FArray<double, 2>& x, FArray<double, 1>& order, int n);
// key[i-1] = exact ordering key of point i.
void cmp_ordering_key(const FArray<double, 2>& x, OrderingKey* key, int n);

// For n cells of size dx centred at x(i, :), the key interval [order_min(i), order_max(i)] that
// the cell covers; every point inside the cell has its key in [order_min, order_max).
// Under 'bisection' nothing is written.
void cmp_minmaxorder(const FArray<double, 2>& x, FArray<double, 1>& order_min,
                     FArray<double, 1>& order_max, double dx, int n);
// The same interval held exactly: key_min[i-1], key_max[i-1].
void cmp_minmaxorder_key(const FArray<double, 2>& x, OrderingKey* key_min, OrderingKey* key_max,
                         double dx, int n);

// dom(i) = domain (1..ndomain) of point i under `bound_key`; key orderings only.
void cmp_dommap(const FArray<double, 2>& x, FArray<std::int32_t, 1>& dom, int n);
// The same under another set of bounds (0:ndomain), e.g. bound_key_new.
void cmp_dommap(const FArray<double, 2>& x, FArray<std::int32_t, 1>& dom, int n,
                const FArray<double, 1>& bounds);

// c(i) = owner process (1..ncpu) of point i, for every ordering.
void cmp_cpumap(const FArray<double, 2>& x, FArray<std::int32_t, 1>& c, int n);

// As cmp_cpumap, with the domain `guess` tested first (0 for none) and then the domains of
// `candidates` in order up to the first entry 0; the result equals that of cmp_cpumap.
constexpr int ncandidates = 125;
void cmp_cpumap_modified(const FArray<double, 2>& x, FArray<std::int32_t, 1>& c, int n,
                         std::int32_t guess,
                         const std::array<std::int32_t, ncandidates>& candidates);

}  // namespace orvane
