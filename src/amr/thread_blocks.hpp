// Work sharing of the fluid loops: inside a parallel region every thread takes one contiguous
// block of ceil(n/threads) items, in thread order, so that sums combined in thread order are
// the same in every run with the same thread count.
#pragma once

#include <algorithm>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "support/batch_array.hpp"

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

// Whether a loop over the grids of a list is worth a parallel region: a list of one batch is
// not (waking the threads costs about as much as the batch), so that it runs on the calling
// thread alone. Used as `#pragma omp parallel if (threads_pay(list))`.
inline bool threads_pay(const Communicator& list) { return list.ngrid > nvector; }

// The number of batches of nvector grids of a list.
inline std::int64_t batch_count(const Communicator& list) { return (list.ngrid + nvector - 1) / nvector; }

// Items first..last (1-based, empty when first > last) of the calling thread among 1..n.
inline void thread_block(std::int64_t n, std::int64_t& first, std::int64_t& last) {
  const std::int64_t nt = thread_count(), id = thread_number();
  const std::int64_t chunk = (n + nt - 1) / nt;
  first = id * chunk + 1;
  last = std::min(n, first + chunk - 1);
}

// Inside a parallel region: visit(ind_grid, ngrid) for the batches of nvector grids of `list`
// that make up the calling thread's contiguous block of batches.
template <typename Visit>
void for_thread_batches(const Communicator& list, Visit visit) {
  const std::int64_t nbatch = batch_count(list);
  std::int64_t first, last;
  thread_block(nbatch, first, last);
  for (std::int64_t b = first; b <= last; ++b) {
    const std::int64_t start = (b - 1) * nvector;
    const int ngrid = static_cast<int>(std::min<std::int64_t>(nvector, list.ngrid - start));
    BatchVector<std::int32_t> ind_grid;
    for (int i = 1; i <= ngrid; ++i) ind_grid(i) = list.igrid(start + i);
    visit(ind_grid, ngrid);
  }
}

// Inside a parallel region: visit(b, ind_grid, ngrid) for the batches b = 1.. of nvector grids of
// `list` handed out to the threads as they become free (for loops whose result does not depend
// on which thread takes which batch, and whose batches differ in cost). A long list goes out in
// runs of up to four consecutive batches: a thread then finds much of the next batch's stencil
// in its own cache, and fewer of the cache lines it writes are shared with the batch another
// thread updates at the same time. Short lists go out one batch at a time, so that the threads
// still end together.
template <typename Visit>
void for_shared_batches(const Communicator& list, Visit visit) {
  const std::int64_t nbatch = batch_count(list);
  const std::int64_t run = std::clamp<std::int64_t>(nbatch / (32 * thread_count()), 1, 4);
#pragma omp for schedule(dynamic, run) nowait
  for (std::int64_t b = 1; b <= nbatch; ++b) {
    const std::int64_t start = (b - 1) * nvector;
    const int ngrid = static_cast<int>(std::min<std::int64_t>(nvector, list.ngrid - start));
    BatchVector<std::int32_t> ind_grid;
    for (int i = 1; i <= ngrid; ++i) ind_grid(i) = list.igrid(start + i);
    visit(b, ind_grid, ngrid);
  }
}

}  // namespace orvane
