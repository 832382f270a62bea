// Gadget-format files written by the tests byte by byte at the published offsets of the header
// (independent of the program's header type): a 256-byte header record, then positions,
// velocities (3 real32 per particle) and identities (int32) of particles of the second type.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/record_file.hpp"

namespace orvane::test {

struct GadgetParticle {
  float x[3], v[3];
  std::int32_t id;
};

struct GadgetFileLayout {
  std::int32_t npart[6] = {0, 0, 0, 0, 0, 0};  // this file (npart[1] is set from the particles)
  double mass[6] = {0, 1.0, 0, 0, 0, 0};
  double time = 0.1, boxsize = 50.0, omega0 = 1.0, omegalambda = 0.0, hubbleparam = 0.7;
  std::int32_t nparttotal[6] = {0, 0, 0, 0, 0, 0};
  std::int32_t totalhighword[6] = {0, 0, 0, 0, 0, 0};
  std::int32_t numfiles = 1;
  std::int64_t position_record_bytes = -1;  // -1: 12 per particle
};

inline void write_gadget_file(const std::filesystem::path& path, GadgetFileLayout s,
                              const std::vector<GadgetParticle>& parts) {
  s.npart[1] = static_cast<std::int32_t>(parts.size());
  unsigned char h[256];
  std::memset(h, 0, sizeof h);
  std::memcpy(h + 0, s.npart, 24);
  std::memcpy(h + 24, s.mass, 48);
  std::memcpy(h + 72, &s.time, 8);
  const double z = 1.0 / s.time - 1.0;
  std::memcpy(h + 80, &z, 8);
  std::memcpy(h + 96, s.nparttotal, 24);
  std::memcpy(h + 124, &s.numfiles, 4);
  std::memcpy(h + 128, &s.boxsize, 8);
  std::memcpy(h + 136, &s.omega0, 8);
  std::memcpy(h + 144, &s.omegalambda, 8);
  std::memcpy(h + 152, &s.hubbleparam, 8);
  std::memcpy(h + 168, s.totalhighword, 24);
  std::vector<float> pos, vel;
  std::vector<std::int32_t> ids;
  for (const GadgetParticle& p : parts) {
    pos.insert(pos.end(), p.x, p.x + 3);
    vel.insert(vel.end(), p.v, p.v + 3);
    ids.push_back(p.id);
  }
  if (s.position_record_bytes >= 0) pos.resize(static_cast<std::size_t>(s.position_record_bytes / 4));
  if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path());
  RecordWriter w(path.string());
  w.write_bytes(h, sizeof h);
  w.write_array(pos.data(), pos.size());
  w.write_array(vel.data(), vel.size());
  w.write_array(ids.data(), ids.size());
  w.close();
}

}  // namespace orvane::test
