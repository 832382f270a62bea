// The clump finder's brute force over the leaf cells of a periodic box of one base cell: the
// leaves touching a leaf (levels l-1, l, l+1, across faces, edges and corners, in the order of the
// finder's stencil), the test cells above a threshold, their peaks (no touching leaf denser by
// the dominance factor 1.0001; first in stencil order on ties), the patch of every test cell
// by steepest ascent and the saddle of every touching pair of patches (the largest mean density
// of a touching pair of their cells).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace orvane::test {

using Key = std::array<long, 4>;  // level, lattice position along x, y, z

struct BruteForce {
  long test_cells = 0, peaks = 0;
  std::map<Key, Key> patch;                  // test cell -> its peak (level 0 key: none)
  std::map<std::pair<Key, Key>, double> saddle;  // ordered pairs of peaks
};

// The leaves touching leaf k (itself included) at levels l-1, l, l+1, each with its sort key in
// the stencil's order: coarser before same before finer, then z, y, x of the offset.
inline std::vector<std::pair<std::array<double, 4>, Key>> touching(const std::map<Key, double>& leaves,
                                                                   const Key& k, int lmin, int lmax) {
  std::vector<std::pair<std::array<double, 4>, Key>> found;
  const long l = k[0];
  for (long L = l - 1; L <= l + 1; ++L) {
    if (L < lmin || L > lmax) continue;
    const long n = 1L << L;
    // The lattice range of level L touching the cell, in units of level L.
    long lo[3], hi[3];
    for (int d = 0; d < 3; ++d) {
      const long i = k[d + 1];
      if (L == l) {
        lo[d] = i - 1;
        hi[d] = i + 1;
      } else if (L == l + 1) {
        lo[d] = 2 * i - 1;
        hi[d] = 2 * i + 2;
      } else {
        lo[d] = (i - 1) >> 1;  // floor division
        hi[d] = (i + 1) >> 1;
      }
    }
    for (long c = lo[2]; c <= hi[2]; ++c)
      for (long b = lo[1]; b <= hi[1]; ++b)
        for (long a = lo[0]; a <= hi[0]; ++a) {
          const Key q = {L, ((a % n) + n) % n, ((b % n) + n) % n, ((c % n) + n) % n};
          const auto it = leaves.find(q);
          if (it == leaves.end()) continue;
          // Offset of the centres in units of the finer of the two levels.
          const double hl = std::ldexp(1.0, -int(l)), hL = std::ldexp(1.0, -int(L));
          const double off[3] = {(a + 0.5) * hL - (k[1] + 0.5) * hl, (b + 0.5) * hL - (k[2] + 0.5) * hl,
                                 (c + 0.5) * hL - (k[3] + 0.5) * hl};
          found.push_back({{double(L - l), off[2], off[1], off[0]}, q});
        }
  }
  std::sort(found.begin(), found.end());
  return found;
}

inline BruteForce brute_force(const std::map<Key, double>& leaves, double threshold, int lmin, int lmax) {
  BruteForce b;
  std::map<Key, Key> up;  // densest dominating neighbour; the cell itself for a peak
  std::map<Key, std::vector<Key>> nbors;
  for (const auto& [k, d] : leaves) {
    if (!(d > threshold)) continue;
    ++b.test_cells;
    double best = 1.0001 * d;
    Key densest = k;
    std::vector<Key>& nb = nbors[k];
    for (const auto& [order, q] : touching(leaves, k, lmin, lmax)) {
      nb.push_back(q);
      if (leaves.at(q) > best) {
        best = leaves.at(q);
        densest = q;
      }
    }
    up[k] = densest;
    if (densest == k) ++b.peaks;
  }
  for (const auto& [k, u] : up) {
    Key p = k;
    while (up.count(p) && up.at(p) != p) p = up.at(p);
    b.patch[k] = up.count(p) ? p : Key{0, 0, 0, 0};
  }
  for (const auto& [k, nb] : nbors)
    for (const Key& q : nb) {
      if (!b.patch.count(q)) continue;
      const Key pk = b.patch.at(k), pq = b.patch.at(q);
      if (pk[0] == 0 || pq[0] == 0 || pk == pq) continue;
      double& s = b.saddle[{pk, pq}];
      s = std::max(s, (leaves.at(k) + leaves.at(q)) * 0.5);
    }
  return b;
}

}  // namespace orvane::test
