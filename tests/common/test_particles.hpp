// Particles placed by a test: the same list on every process, each process keeping its share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// The process that owns position x (box units).
int owner_of(const double x[3]);

// The values of a file holding one record of one int32 per used particle slot (npart of them),
// paired with the used slots in slot order; empty, with a failed expectation, when the file's
// size does not fit npart.
std::vector<std::pair<std::int32_t, std::int32_t>> used_slot_values(const std::string& bytes);

}  // namespace orvane::test
