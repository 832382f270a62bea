// The halo mass a clump records for its mock galaxy, as a table of cases: a halo takes the larger
// of its own mass and its main progenitor's, a sub-clump keeps its main progenitor's even when it
// has grown, a clump with a progenitor of an older snapshot or none uses its own mass, a clump
// without exclusive mass records nothing, and at the first snapshot every clump its own mass.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"

namespace orvane {
namespace {

struct Case {
  const char* name;
  std::int32_t progenitors;  // prog_count
  double exclusive, inclusive;
  bool halo;
  std::int32_t main_progenitor;
  double expected;
};

TEST(GalaxyHaloMass, Rules) {
  // Progenitor 1 recorded 5, progenitor 2 recorded 1.
  const std::vector<Case> cases = {
      {"halo, progenitor heavier", 2, 1.0, 3.0, true, 1, 5.0},
      {"halo, itself heavier", 2, 1.0, 3.0, true, 2, 3.0},
      {"sub-clump keeps its progenitor's mass", 2, 1.0, 3.0, false, 2, 1.0},
      {"sub-clump below its progenitor's mass", 2, 1.0, 3.0, false, 1, 5.0},
      {"older progenitor: its own mass", 2, 1.0, 3.0, false, -17, 3.0},
      {"no progenitor: its own mass", 2, 1.0, 3.0, true, 0, 3.0},
      {"no exclusive mass: nothing", 2, 0.0, 3.0, true, 1, 0.0},
      {"first snapshot: its own mass", 0, 0.0, 3.0, false, 0, 3.0},
  };
  for (const Case& c : cases) {
    prog_count = c.progenitors;
    prog_galaxy_halo_mass.allocate1({2}, "prog_galaxy_halo_mass", 0.0);
    prog_galaxy_halo_mass(1) = 5.0;
    prog_galaxy_halo_mass(2) = 1.0;
    clump_mass_exclusive.allocate1({1}, "clump_mass_exclusive", c.exclusive);
    clump_mass_pb.allocate1({1}, "clump_mass_pb", c.inclusive);
    is_halo.allocate1({1}, "is_halo", std::int8_t(c.halo ? 1 : 0));
    main_prog.allocate1({1}, "main_prog", c.main_progenitor);
    EXPECT_EQ(galaxy_source_mass(1), c.expected) << c.name;
  }
  prog_count = 0;
  for (auto* a : {&prog_galaxy_halo_mass, &clump_mass_exclusive, &clump_mass_pb}) a->deallocate();
  is_halo.deallocate();
  main_prog.deallocate();
}

}  // namespace
}  // namespace orvane
