// Parallel loops over the grids of a list, cut into batches of `nvector` grids; each thread
// takes one contiguous block of batches.
#pragma once

#include <algorithm>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "support/batch_array.hpp"

namespace orvane {

// Runs `work`(ind_grid, n) -> count over the batches of `nvector` grids of a list in a parallel
// loop (each thread one contiguous block of batches) and returns the sum of the counts.
template <typename Work>
std::int64_t sum_over_batches(const Communicator& list, Work work) {
  const std::int32_t ngrid = list.ngrid;
  const std::int32_t nbatch = (ngrid + nvector - 1) / nvector;
  std::int64_t total = 0;
  // A list of one batch runs on the calling thread: waking the threads would cost more.
#pragma omp parallel for schedule(static) reduction(+ : total) if (nbatch > 1)
  for (std::int32_t b = 0; b < nbatch; ++b) {
    BatchVector<std::int32_t> ind_grid;
    const int n = static_cast<int>(std::min<std::int32_t>(nvector, ngrid - b * nvector));
    for (int i = 1; i <= n; ++i) ind_grid(i) = list.igrid(b * nvector + i);
    total += work(ind_grid, n);
  }
  return total;
}

// The same loop for work that counts nothing.
template <typename Work>
void for_each_batch(const Communicator& list, Work work) {
  sum_over_batches(list, [&work](const BatchVector<std::int32_t>& ind_grid, int n) {
    work(ind_grid, n);
    return std::int64_t{0};
  });
}

}  // namespace orvane
