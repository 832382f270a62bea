#include "clump/saddle_search.hpp"

#include <algorithm>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_search.hpp"
#include "clump/peak_table.hpp"

namespace orvane {

std::size_t SaddleCandidates::keep_largest(std::uint64_t key, double s) {
  if (2 * (used_ + 1) > keys_.size()) {
    // Twice the size, every pair placed again.
    std::vector<std::uint64_t> keys(std::max<std::size_t>(1024, 2 * keys_.size()), 0);
    std::vector<double> values(keys.size(), 0.0);
    keys.swap(keys_);
    values.swap(values_);
    used_ = 0;
    recent_.fill(Recent{});
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (keys[k] != 0) keep_largest(keys[k], values[k]);
  }
  // The place from the high bits of the product (Fibonacci hashing), which all bits of both ids
  // reach. Bits 20 and up, as taken before, saw the smaller id (the high word of the key) only
  // through a few low bits of its product: the pairs of a peak piled up into long runs.
  const std::size_t mask = keys_.size() - 1;
  const int shift = 64 - __builtin_ctzll(keys_.size());
  for (std::size_t h = (key * 0x9E3779B97F4A7C15ull) >> shift;; h = (h + 1) & mask) {
    if (keys_[h] == 0) {
      keys_[h] = key;
      values_[h] = s;
      ++used_;
    } else if (keys_[h] != key) {
      continue;
    } else if (s > values_[h]) {
      values_[h] = s;
    }
    return h;
  }
}

SaddleCandidates::SaddleCandidates()
    : first_(first_peak_id_per_cpu(myid)), last_(first_ + peak_count_per_cpu(myid)) {}

void SaddleCandidates::offer_foreign(std::int32_t test_cell, std::int32_t own_id,
                                     std::int32_t other_id, double s) {
  if (rank_.empty()) {
    rank_.assign(static_cast<std::size_t>(test_cell_count) + 1, 0);
    for (std::int32_t k = 1; k <= test_cell_count; ++k)
      rank_[static_cast<std::size_t>(test_cell_order(k))] = k;
  }
  const std::int32_t rank = rank_[static_cast<std::size_t>(test_cell)];
  // Offers of one pair following each other from one cell stay together through the store,
  // which keeps them once with their largest value: that entry takes them at once.
  if (!foreign_.empty()) {
    Foreign& last = foreign_.back();
    if (last.rank == rank && last.own_id == own_id && last.other_id == other_id) {
      if (s > last.s || last.s != last.s) last.s = s;
      return;
    }
  }
  foreign_.push_back({rank, own_id, other_id, s});
}

namespace {

// Entries (i, j) and (j, i) of the saddle matrix, each raised to s where s is above it.
void keep_larger(std::int32_t i, std::int32_t j, double s) {
  raise_value(i, j, s, peak_saddle_mat);
  raise_value(j, i, s, peak_saddle_mat);
}

}  // namespace

void SaddleCandidates::store() {
  for (std::size_t h = 0; h < keys_.size(); ++h)
    if (keys_[h] != 0)
      keep_larger(static_cast<std::int32_t>(keys_[h] >> 32),
                  static_cast<std::int32_t>(keys_[h] & 0xffffffffu), values_[h]);
  // A single process, or one whose patches stay inside it, has no foreign pairs: the counting
  // sort's table of every rank is then not set up.
  if (!foreign_.empty()) store_foreign();
  keys_.clear();
  values_.clear();
  used_ = 0;
  recent_.fill(Recent{});
  foreign_.clear();
}

void SaddleCandidates::store_foreign() {
  // The foreign pairs in the order of their cells' ranks, offers of one cell in the order made:
  // a counting sort by rank (ranks are 1..test_cell_count), which keeps that order.
  std::vector<std::int32_t> place(static_cast<std::size_t>(test_cell_count) + 2, 0);
  for (const Foreign& f : foreign_) ++place[static_cast<std::size_t>(f.rank) + 1];
  for (std::size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
  std::vector<Foreign> ranked(foreign_.size());
  for (const Foreign& f : foreign_) ranked[static_cast<std::size_t>(place[static_cast<std::size_t>(f.rank)]++)] = f;
  // An id looked up just before is not looked up again (it names the same peak, and a ghost is
  // made only at the first look-up); a run of offers of one pair is kept once, with its largest
  // value that is a number, which leaves the matrix as keeping them one by one does.
  std::int32_t own_id = 0, other_id = 0, i = 0, j = 0;
  bool pending = false;
  double largest = 0.0;
  for (const Foreign& f : ranked) {
    const std::int32_t last_i = i, last_j = j;
    if (f.own_id != own_id) i = get_local_peak_id(own_id = f.own_id);
    if (f.other_id != other_id) j = get_local_peak_id(other_id = f.other_id);
    if (pending && i == last_i && j == last_j) {
      if (f.s > largest || largest != largest) largest = f.s;
      continue;
    }
    if (pending) keep_larger(last_i, last_j, largest);
    pending = true;
    largest = f.s;
  }
  if (pending) keep_larger(i, j, largest);
}

void saddlecheck(const CellDensity& xx, std::int32_t cell, std::int32_t test_cell,
                 StencilPoints& points, int i, std::int32_t own_id,
                 SaddleCandidates& candidates) {
  if (own_id == 0) return;
  const double own_density = xx(cell);
  if (points.whole_grid(i)) {
    points.for_each_other_label(i, xx, own_id, [&](std::int32_t other, double d) {
      candidates.offer(test_cell, own_id, other, (own_density + d) * 0.5);
    });
    return;
  }
  points.for_each_probe(i, [&](int, std::int32_t probe_cell, bool accepted) {
    if (!accepted) return;
    const std::int32_t other = flag2(probe_cell);
    if (other == 0 || other == own_id) return;
    candidates.offer(test_cell, own_id, other, (own_density + xx(probe_cell)) * 0.5);
  });
}

void saddlepoint_search(const CellDensity& xx) {
  SaddleCandidates candidates;
  GridBatches batches;
  StencilLattice lattice;
  batches.for_each([&](const BatchVector<std::int32_t>& cells,
                       const BatchVector<std::int32_t>& numbers, int n, int level) {
    lattice.prepare(level, xx);
    StencilPoints points(cells, n, level, lattice);
    for (int i = 1; i <= n; ++i)
      saddlecheck(xx, cells(i), numbers(i), points, i, flag2(cells(i)), candidates);
  });
  candidates.store();
}

}  // namespace orvane
