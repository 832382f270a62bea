// Sort routines: an in-place quicksort of keys into ascending order that carries a companion
// integer index through the same exchanges, so that afterwards the index tells where each key came
// from (or carries any tag the caller attached to it). Not stable: the order of equal keys is the
// one the partition steps produce.
//
// Arrays hold n entries; position p (1..n) is element p-1. Nothing is allocated; the recursion
// depth is bounded by log2(n) (the smaller segment is sorted first).
#pragma once

#include <cstdint>

namespace orvane {

// Set order(p) = p, then sort; on return order(p) is the position the key now at p held on entry.
void quick_sort(double* list, std::int32_t* order, std::int32_t n);
void quick_sort_dp(double* list, std::int32_t* order, std::int32_t n);

// Sort, moving the caller's order(1..n) with the keys.
void quick_sort_real_int(double* list, std::int32_t* order, std::int32_t n);
void quick_sort_int_int(std::int32_t* list, std::int32_t* order, std::int32_t n);

}  // namespace orvane
