// Saddles between peak patches: for every pair of patches that touch on this process, the
// largest mean density of two touching cells of the two patches, stored in the saddle matrix
// in both orders. One thread per process; nothing here communicates, but a foreign peak seen
// for the first time becomes a ghost of the peak table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "clump/cell_lookup.hpp"
#include "clump/density_field.hpp"
#include "clump/peak_search.hpp"

namespace orvane {

// The saddle candidates of one search, gathered while the test cells are visited grid by grid
// and stored at the end. Pairs of peaks of this process keep their largest mean density in a
// hash table (the largest value does not depend on the order of the offers). A pair naming a
// foreign peak is kept with the test cell that offered it and stored in the densest-first order
// of the cells (test_cell_order), offers of one cell in probe order: foreign peaks then become
// ghosts of the peak table in the same order, with the same local ids, as in a densest-first
// search.
class SaddleCandidates {
 public:
  // Reads the id range of this process's peaks, which the offers compare against.
  SaddleCandidates();
  // Pairs of local peaks are kept inline: a pair offered lately (a cell where several patches
  // meet offers a few pairs in turn) updates its place in the table without the hash.
  void offer(std::int32_t test_cell, std::int32_t own_id, std::int32_t other_id, double s) {
    if (own_id > first_ && own_id <= last_ && other_id > first_ && other_id <= last_) {
      // An entry starts from 0: only a positive mean is ever stored.
      if (!(s > 0.0)) return;
      const std::uint64_t i = std::uint64_t(own_id - first_), j = std::uint64_t(other_id - first_);
      const std::uint64_t key = i < j ? i << 32 | j : j << 32 | i;
      Recent& recent = recent_[(i ^ j) % recent_pairs];
      if (key == recent.key) {
        if (s > values_[recent.place]) values_[recent.place] = s;
        return;
      }
      recent.place = keep_largest(key, s);
      recent.key = key;
      return;
    }
    offer_foreign(test_cell, own_id, other_id, s);
  }
  // Every candidate into peak_saddle_mat, each entry (i, j) and (j, i) kept when above the
  // stored value.
  void store();

 private:
  struct Foreign {
    std::int32_t rank, own_id, other_id;
    double s;
  };
  std::vector<std::uint64_t> keys_;  // (smaller local id) << 32 | larger local id; 0 empty
  std::vector<double> values_;
  std::size_t used_ = 0;
  // Pairs of recent offers and their places in the table, by the low bits of i ^ j (for the
  // offers of one cell, by the other peak); a key of 0 is no pair. Neighbouring cells mostly
  // offer the same few pairs.
  struct Recent {
    std::uint64_t key = 0;
    std::size_t place = 0;
  };
  static constexpr std::size_t recent_pairs = 16;
  std::array<Recent, recent_pairs> recent_{};
  std::vector<Foreign> foreign_;
  std::vector<std::int32_t> rank_;  // position of each test cell in test_cell_order
  std::int32_t first_ = 0, last_ = 0;  // this process's peaks are first_+1 .. last_
  // The foreign pairs into peak_saddle_mat, in rank order.
  void store_foreign();
  // Returns the place of the key in the table; a table that grows forgets the recent pairs.
  std::size_t keep_largest(std::uint64_t key, double s);
  void offer_foreign(std::int32_t test_cell, std::int32_t own_id, std::int32_t other_id, double s);
};

// The saddle action of the neighbour search over all test cells (flag2 must hold the peak ids,
// ghost cells included).
void saddlepoint_search(const CellDensity& xx);

// Batch cell i (test cell `test_cell`, cell `cell`) with peak id `own_id` and its probes:
// every accepted probe of another, non-zero peak id offers the mean of the two densities for
// the entries (own, other) and (other, own).
void saddlecheck(const CellDensity& xx, std::int32_t cell, std::int32_t test_cell,
                 StencilPoints& points, int i, std::int32_t own_id,
                 SaddleCandidates& candidates);

}  // namespace orvane
