// Particles of the benchmarks: n per process in the store, at positions drawn until n of them
// fall in this process's domain, linked into the tree by init_tree.
#pragma once

#include <cstdint>
#include <random>

#include "amr/amr_parameters.hpp"
#include "decomposition/ordering.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"

namespace orvane {

// draw(rng, x) sets one position x[0..2]; the particles are dark matter of mass 1 on `level`.
template <typename Draw>
void make_bench_particles(std::int32_t n, std::int32_t slots, int level, Draw draw) {
  deallocate_pm();
  pic = true;
  npartmax = slots;
  allocate_particle_store();
  std::mt19937_64 rng(17 + myid);
  FArray<double, 2> x;
  x.allocate1({nvector, 3}, "x");
  FArray<std::int32_t, 1> c;
  c.allocate1({nvector}, "c");
  npart = 0;
  while (npart < n) {
    for (int i = 1; i <= nvector; ++i) {
      double p[3];
      draw(rng, p);
      for (int d = 1; d <= 3; ++d) x(i, d) = p[d - 1];
    }
    cmp_cpumap(x, c, nvector);
    for (int i = 1; i <= nvector && npart < n; ++i) {
      if (c(i) != myid) continue;
      ++npart;
      for (int d = 1; d <= 3; ++d) xp(npart, d) = x(i, d);
      idp(npart) = npart;
      levelp(npart) = level;
      mp(npart) = 1.0;
      typep(npart) = part_t{FAM_DM, 0};
    }
  }
  init_tree();
}

}  // namespace orvane
