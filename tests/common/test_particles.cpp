/*
 * Gives each process its share of one common particle list and reads per-particle files back
 * against the resulting store. load_particles asks owner_of about every position, so the domain
 * decomposition has to be in place first. used_slot_values then depends on the npart and levelp of
 * the filled store.
 */
#include "common/test_particles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/ordering.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane::test {

int owner_of(const double x[3]) {
  FArray<double, 2> position;
  position.allocate1({1, 3}, "position");
  FArray<std::int32_t, 1> owner;
  owner.allocate1({1}, "owner");
  for (int d = 1; d <= 3; ++d) position(1, d) = x[d - 1];
  cmp_cpumap(position, owner, 1);
  return owner(1);
}

std::vector<std::pair<std::int32_t, std::int32_t>> used_slot_values(const std::string& bytes) {
  std::vector<std::pair<std::int32_t, std::int32_t>> values;
  EXPECT_EQ(bytes.size(), 8u + 4u * std::size_t(npart));
  if (bytes.size() != 8u + 4u * std::size_t(npart)) return values;
  for (std::int32_t slot = 1; slot <= npartmax; ++slot) {
    if (levelp(slot) <= 0) continue;
    std::int32_t v;
    // The leading 4 bytes are the record length, and values.size() counts the used slots already
    // passed: the third used slot is read at byte 4 + 4 * 2 = 12.
    std::memcpy(&v, bytes.data() + 4 + 4 * values.size(), 4);
    values.push_back({slot, v});
  }
  return values;
}

void load_particles(const std::vector<TestParticle>& all) {
  pic = true;
  npartmax = static_cast<std::int32_t>(all.size()) + 1;  // never an empty store
  allocate_particle_store();
  npart = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (owner_of(all[k].x) != myid) continue;
    // Advances for kept particles only, so slots 1 to npart fill without gaps.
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
