// Work sharing of the fluid loops: inside a parallel region every thread takes one contiguous
// block of ceil(n/threads) items, in thread order, so that sums combined in thread order are
// the same in every run with the same thread count.
#pragma once

#include <algorithm>
#include <cstdint>

#ifdef ORVANE_THREADED
#include <omp.h>
#endif

namespace orvane {

// Number and count of the threads of the enclosing parallel region (0 and 1 outside one).
inline int thread_number() {
#ifdef ORVANE_THREADED
  return omp_get_thread_num();
#else
  return 0;
#endif
}
inline int thread_count() {
#ifdef ORVANE_THREADED
  return omp_get_num_threads();
#else
  return 1;
#endif
}
// Threads a parallel region started here would have.
inline int threads_available() {
#ifdef ORVANE_THREADED
  return omp_get_max_threads();
#else
  return 1;
#endif
}

// Items first..last (1-based, empty when first > last) of the calling thread among 1..n.
inline void thread_block(std::int64_t n, std::int64_t& first, std::int64_t& last) {
  const std::int64_t nt = thread_count(), id = thread_number();
  const std::int64_t chunk = (n + nt - 1) / nt;
  first = id * chunk + 1;
  last = std::min(n, first + chunk - 1);
}

}  // namespace orvane
