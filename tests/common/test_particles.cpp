#include "common/test_particles.hpp"

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/ordering.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "pm/pm_parameters.hpp"

namespace orvane::test {

void load_particles(const std::vector<TestParticle>& all) {
  pic = true;
  npartmax = static_cast<std::int32_t>(all.size()) + 1;  // never an empty store
  allocate_particle_store();
  FArray<double, 2> x;
  x.allocate1({1, 3}, "x");
  FArray<std::int32_t, 1> owner;
  owner.allocate1({1}, "owner");
  npart = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    for (int d = 1; d <= 3; ++d) x(1, d) = all[k].x[d - 1];
    cmp_cpumap(x, owner, 1);
    if (owner(1) != myid) continue;
    ++npart;
    for (int d = 1; d <= 3; ++d) xp(npart, d) = all[k].x[d - 1];
    idp(npart) = static_cast<std::int32_t>(k + 1);
    levelp(npart) = levelmin;
    mp(npart) = all[k].m;
    typep(npart) = part_t{static_cast<std::int8_t>(all[k].family), 0};
  }
  init_tree();
}

}  // namespace orvane::test
