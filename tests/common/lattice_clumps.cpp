/*
 * Finds clumps on a periodic lattice of n^3 cells held whole in memory, apart from the program's
 * own mesh and tables. Cells above the threshold climb to a density peak, the highest contact
 * between two patches becomes their saddle, and peaks of low relevance merge into denser
 * neighbours. Clump totals are then summed over the cells, and a positive saddle threshold starts
 * a second merge that joins clumps into haloes. Both merges work on one saddle table, which the
 * first leaves reduced to the surviving peaks.
 */
#include "common/lattice_clumps.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace orvane::test {

namespace {

using Saddles = std::map<long, std::map<long, double>>;

// Holds a reference to the densities, so the vector must outlive it. Cell (i, j, k) has the index
// i + n * (j + n * k).
struct Lattice {
  const std::vector<double>& rho;
  int n;
  long wrap(long i, long j, long k) const {
    // The added n handles negative values, whose remainder is negative in C++: with n = 32, -1
    // gives -1, then 31.
    auto w = [this](long v) { return ((v % n) + n) % n; };
    return w(i) + n * (w(j) + n * w(k));
  }
  // The 27 cells around c, z slowest, x fastest.
  std::vector<long> around(long c) const {
    const long i = c % n, j = (c / n) % n, k = c / (long(n) * n);
    std::vector<long> out;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) out.push_back(wrap(i + dx, j + dy, k + dz));
    return out;
  }
};

// The partial Newton step from the 27 values around the peak (spacing h).
std::array<double, 3> refined_position(const Lattice& L, long c, double h) {
  const std::vector<long> s = L.around(c);
  // Relies on the order of around(): offset (0, 0, 0) is entry 1 + 3 + 9 = 13.
  auto f = [&](int dx, int dy, int dz) { return L.rho[s[(dx + 1) + 3 * (dy + 1) + 9 * (dz + 1)]]; };
  std::array<double, 3> x = {(c % L.n + 0.5) * h, ((c / L.n) % L.n + 0.5) * h, (c / (long(L.n) * L.n) + 0.5) * h};
  auto unit = [](int a, int s) {
    std::array<int, 3> e = {0, 0, 0};
    e[a] = s;
    return e;
  };
  auto fv = [&](std::array<int, 3> e) { return f(e[0], e[1], e[2]); };
  double g[3], H[3][3];
  double gmax = 0;
  for (int a = 0; a < 3; ++a) {
    g[a] = (fv(unit(a, 1)) - fv(unit(a, -1))) / (2 * h);
    gmax = std::max(gmax, std::fabs(g[a]));
    H[a][a] = (fv(unit(a, 1)) + fv(unit(a, -1)) - 2 * f(0, 0, 0)) / (h * h);
  }
  // With no slope along any axis the cell centre is the answer.
  if (gmax == 0) return x;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      if (a == b) continue;
      auto d = [&](int sa, int sb) {
        std::array<int, 3> e = {0, 0, 0};
        e[a] = sa;
        e[b] = sb;
        return fv(e);
      };
      H[a][b] = (d(1, 1) + d(-1, -1) - d(1, -1) - d(-1, 1)) / (4 * h * h);
    }
  // Cofactor matrix of H (symmetric) and its determinant.
  double C[3][3];
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 3; ++q) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, q1 = (q + 1) % 3, q2 = (q + 2) % 3;
      // Cyclic indices give each cofactor its sign, so no factor of -1 is needed.
      C[r][q] = H[r1][q1] * H[r2][q2] - H[r1][q2] * H[r2][q1];
    }
  const double det = H[0][2] * C[0][2] + H[1][2] * C[1][2] + H[2][2] * C[2][2];
  double step[3] = {0, 0, 0};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      const double t = g[k] * C[k][j];
      // Only positive products count, which makes the step partial. The tiny term keeps the
      // divisor from being zero when det is 0; the huge step that results is cut back below.
      if (t > 0) step[j] -= t / (det + 1e-100 * t);
    }
  const double m = std::max({std::fabs(step[0]), std::fabs(step[1]), std::fabs(step[2])});
  // Keeps the position inside the peak's cell by scaling the whole step, so its direction is kept:
  // (h, -0.5h, 0) becomes about (0.5h, -0.25h, 0).
  for (int a = 0; a < 3; ++a) x[a] += m > 0.4999989867210388 * h ? h * (step[a] / m) * 0.499999 : step[a];
  return x;
}

// One merging pass over the peaks in `alive`, level by level; target[p] the peak p merged
// into, level[p] the level at which it did. Returns the number of levels with merges.
long merge_pass(std::map<long, LatticePeak>& peaks, Saddles& s, std::set<long> alive,
                const std::function<bool(long, double)>& merges, std::map<long, long>& target,
                std::map<long, long>& died) {
  for (auto& [p, q] : peaks) target[p] = p;
  long level = 0, moves = 0;
  auto row_max = [&](long p, long& col) {
    double best = 0.0;
    col = -1;
    for (const auto& [k, v] : s[p])
      if (v > best) {
        best = v;
        col = k;
      }
    return best;
  };
  do {
    std::vector<long> order(alive.begin(), alive.end());
    // The least dense peaks go first. With densities 3, 5 and 9 in a chain, 3 takes the target 5,
    // then 5 takes 9; the second sweep moves 3 on to 9 and the third changes nothing.
    std::sort(order.begin(), order.end(), [&](long a, long b) { return peaks[a].density > peaks[b].density; });
    bool changed;
    do {
      changed = false;
      for (long p : order) {
        long col;
        const double m = row_max(p, col);
        if (!merges(p, m) || col < 0) continue;
        // Only a strictly denser neighbour can absorb a peak, so merges cannot run in a circle and
        // equal peaks stay apart.
        if (peaks[col].density > peaks[p].density && target[p] != target[col]) {
          target[p] = target[col];
          changed = true;
        }
      }
    } while (changed);
    std::vector<long> dead;
    for (long p : alive)
      if (target[p] != p) dead.push_back(p);
    for (long p : dead) {
      const long q = target[p];
      // Hands the saddles of p to its target, keeping the higher value and both directions of the
      // table. If k dies at this level too, the entry written to its row or column lets the link
      // reach its own target, whichever is handled first. Walking a copy keeps the inserts out of
      // the loop.
      for (const auto& [k, v] : std::map<long, double>(s[p]))
        if (v > s[q][k]) s[q][k] = s[k][q] = v;
      s[q][q] = 0.0;
    }
    for (long p : dead) {
      alive.erase(p);
      died[p] = level;
    }
    for (auto& [p, row] : s)
      for (auto& [k, v] : row)
        if (!alive.count(p) || !alive.count(k)) v = 0.0;
    moves = long(dead.size());
    ++level;
  } while (moves > 0);
  // The last round has no merges, so this is the last level that had some: merges at levels 0 and
  // 1 return 1, and none at all returns -1.
  return level - 2;
}

// Each peak's target followed to the peak that outlived the chain.
std::map<long, long> resolved(std::map<long, long> target) {
  // Ends because each link leads to a denser peak, and the last one is its own target.
  for (auto& [p, t] : target)
    while (target[t] != t) t = target[t];
  return target;
}

}  // namespace

LatticeClumps lattice_clumps(const std::vector<double>& rho, int n, double boxlen, double threshold,
                             double relevance_threshold, double saddle_threshold) {
  const Lattice L{rho, n};
  const long ncells = long(n) * n * n;
  const double h = boxlen / n, vol = h * h * h;
  LatticeClumps out;
  std::vector<long> up(ncells, -1);
  for (long c = 0; c < ncells; ++c) {
    if (!(rho[c] > threshold)) continue;
    // A neighbour must be denser by more than 0.01 percent to be climbed to: for a density of 10
    // it needs over 10.001. Otherwise the cell counts as a peak itself.
    double best = 1.0001 * rho[c];
    up[c] = c;
    for (long q : L.around(c))
      if (rho[q] > best) {
        best = rho[q];
        up[c] = q;
      }
    if (up[c] == c) out.peaks[c].density = rho[c];
  }
  std::vector<long> patch(ncells, -1);
  for (long c = 0; c < ncells; ++c) {
    if (up[c] < 0) continue;
    long p = c;
    while (up[p] != p) p = up[p];
    patch[c] = p;
  }
  Saddles s;
  for (long c = 0; c < ncells; ++c) {
    if (patch[c] < 0) continue;
    for (long q : L.around(c))
      if (patch[q] >= 0 && patch[q] != patch[c]) {
        double& v = s[patch[c]][patch[q]];
        // The saddle of two patches is the highest mean over their touching cell pairs; densities
        // 8 and 6 offer 7. Each pair is met from both sides, which keeps the table symmetric.
        v = std::max(v, 0.5 * (rho[c] + rho[q]));
      }
  }

  std::set<long> all;
  for (auto& [p, q] : out.peaks) all.insert(p);
  std::map<long, long> target, died;
  out.merge_levels = merge_pass(out.peaks, s, all, [&](long p, double m) {
    // With a relevance threshold of 2 and a saddle of 7, a peak of 12 (ratio 1.71) merges and one
    // of 15 (2.14) stays. A peak without a saddle has no neighbour to join and survives whatever
    // its ratio.
    return out.peaks[p].density / (m > 0 ? m : threshold) < relevance_threshold;
  }, target, died);
  std::set<long> relevant;
  const std::map<long, long> clump_of = resolved(target);
  for (auto& [p, q] : out.peaks) {
    q.clump = clump_of.at(p);
    q.level = died.count(p) ? died[p] : 0;
    q.parent = p;
    if (died.count(p)) continue;
    double best = 0;
    for (const auto& [k, v] : s[p]) best = std::max(best, v);
    q.relevance = q.density / (best > 0 ? best : threshold);
    // Counts every survivor, while the set filled next takes only those above the threshold.
    ++out.relevant;
    if (q.relevance > relevance_threshold) relevant.insert(p);
  }
  out.label.assign(ncells, -1);
  for (long c = 0; c < ncells; ++c)
    if (patch[c] >= 0) out.label[c] = out.peaks[patch[c]].clump;
  // Starts at the largest double; peaks merged away own no cells and keep it.
  for (auto& [p, q] : out.peaks) q.min_density = 1.7976931348623157e308;
  for (long c = 0; c < ncells; ++c) {
    if (out.label[c] < 0) continue;
    LatticePeak& q = out.peaks[out.label[c]];
    ++q.ncell;
    q.min_density = std::min(q.min_density, rho[c]);
    q.mass += rho[c] * vol;
    q.volume += vol;
  }
  for (auto& [p, q] : out.peaks) {
    q.position = refined_position(L, p, h);
    q.halo_mass = q.mass;
  }
  if (saddle_threshold <= 0) return out;

  std::map<long, long> parent, halo_died;
  // Levels start again from 0 here, and only peaks in `relevant` can be merged away.
  merge_pass(out.peaks, s, relevant, [&](long, double m) { return m > saddle_threshold; }, parent, halo_died);
  const std::map<long, long> halo_of = resolved(parent);
  for (auto& [p, q] : out.peaks) {
    q.parent = parent[p];  // the peak one level up
    q.halo = halo_of.at(p);
    q.halo_mass = 0;
    q.halo_ncell = 0;
  }
  for (auto& [p, lv] : halo_died) out.peaks[p].level = lv;
  // Each clump, the halo's own included, adds to its halo, so all halo sums had to be zeroed in
  // the earlier loop.
  for (auto& [p, q] : out.peaks) {
    out.peaks[q.halo].halo_mass += q.mass;
    out.peaks[q.halo].halo_ncell += q.ncell;
  }
  for (auto& [p, q] : out.peaks) out.halos += relevant.count(p) && q.halo == p;
  return out;
}

}  // namespace orvane::test
