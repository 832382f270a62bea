// A host and a satellite of dark-matter particles for the unbinding tests, stacked on the centres
// of the cells of a uniform 32^3 mesh of a box of side 1: the deposited density is the particle
// count, falling strictly from each centre over the cells above the threshold 5.5, so that the
// two centres are the only peaks and every cell's clump is that of the steepest ascent from it
// (no ties lead to two peaks); with saddles above 8 the satellite is the host's sub-clump. Every
// particle is at rest except five pairs of opposite fast particles in the satellite's peak cell.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "common/lattice_clumps.hpp"
#include "common/test_particles.hpp"
#include "pm/particle_families.hpp"

namespace orvane::test {

constexpr int level = 5, n = 32;  // the uniform mesh: level 5 of a box of one base cell
constexpr double h = 1.0 / n;
constexpr double pmass = 1.0 / 32768.0;  // one particle per cell is a density of 1
constexpr double fast_speed = 256.0;     // a power of two: the bulk sums stay exact
const int host_centre[3] = {12, 16, 16}, sat_centre[3] = {18, 16, 16};

inline int d2(const int a[3], const int b[3]) {
  int s = 0;
  for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return s;
}

// Particles per cell: the larger of an even host count and an odd satellite count, each falling
// strictly with the distance from its centre over the cells above the threshold (5.5).
inline int particles_in(const int c[3]) {
  const int host = 2 * int(100.0 / std::pow(1.0 + d2(c, host_centre) / 9.0, 2.5));
  int sat = 2 * int(60.0 / std::pow(1.0 + d2(c, sat_centre) / 2.25, 2.5)) + 1;
  if (sat <= 5) sat = 0;
  return std::max(host, sat);
}

inline long lattice_index(const double x[3]) {
  long c[3];
  for (int k = 0; k < 3; ++k) c[k] = std::min(long(n - 1), std::max(0L, long(std::floor(x[k] * n))));
  return c[0] + n * (c[1] + n * c[2]);
}

// The clump of every cell after the relevance merge, by the independent lattice finder on the
// particle counts: 1 for the host, 2 for the satellite, 0 outside the clumps.
inline std::vector<int> lattice_partition() {
  std::vector<double> rho(std::size_t(n) * n * n);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int c[3] = {i, j, k};
        rho[std::size_t(i + n * (j + n * k))] = particles_in(c);
      }
  const LatticeClumps want = lattice_clumps(rho, n, 1.0, 5.5, 2.0, 8.0);
  EXPECT_EQ(want.relevant, 2);
  const long host = host_centre[0] + n * (host_centre[1] + n * host_centre[2]);
  const long sat = sat_centre[0] + n * (sat_centre[1] + n * sat_centre[2]);
  std::vector<int> out(want.label.size(), 0);
  for (std::size_t c = 0; c < out.size(); ++c) out[c] = want.label[c] == host ? 1 : want.label[c] == sat ? 2 : 0;
  return out;
}

// Every particle, numbered from 1 in this order (cell by cell, x fastest); `fast` the ids of the
// fast ones and their velocities.
struct Galaxy {
  std::vector<TestParticle> all;
  std::map<int, std::array<double, 3>> fast;
};

inline Galaxy host_and_satellite() {
  Galaxy g;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int c[3] = {i, j, k};
        const int count = particles_in(c);
        for (int m = 0; m < count; ++m) g.all.push_back({{(i + 0.5) * h, (j + 0.5) * h, (k + 0.5) * h}, pmass, FAM_DM});
        if (d2(c, sat_centre) == 0) {
          // Five pairs of opposite velocities along x, y, z, x, y among the peak cell's particles.
          const int first = static_cast<int>(g.all.size()) - count + 1;
          for (int p = 0; p < 10; ++p) {
            std::array<double, 3> v{0.0, 0.0, 0.0};
            v[std::size_t((p / 2) % 3)] = p % 2 == 0 ? fast_speed : -fast_speed;
            g.fast[first + 3 * p] = v;
          }
        }
      }
  return g;
}

}  // namespace orvane::test
