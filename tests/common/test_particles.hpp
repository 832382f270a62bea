// Particles placed by a test: the same list on every process, each process keeping its share.
#pragma once

#include <vector>

namespace orvane::test {

struct TestParticle {
  double x[3];  // box units
  double m;
  int family;   // a particle family code (FAM_DM, FAM_STAR, ...)
};

// Allocates the particle store (room for every particle of `all`) and keeps the particles whose
// position this process owns, numbered by their place in `all` from 1, at levelmin; then links
// them into the tree down to levelmin.
void load_particles(const std::vector<TestParticle>& all);

}  // namespace orvane::test
