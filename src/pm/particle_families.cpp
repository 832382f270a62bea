/*
 * Turns family codes into fixed-width names, packs family and tag into one integer and back, and
 * derives a family from bare particle data, all without shared state.
 */
#include "pm/particle_families.hpp"

namespace orvane {

std::string family_name(int family) {
  static const char* const names[11] = {
      " other_tracer", "debris_tracer", " cloud_tracer", "  star_tracer", " other_tracer",
      "   gas_tracer", "           DM", "         star", "        cloud", "       debris",
      "        other"};
  if (family < -5 || family > 5) return std::string(13, ' ');
  return names[family + 5];
}

// 32896 is 128 * 256 + 128, which makes both bytes non-negative: dark matter with tag 0 gives 256
// + 32896 = 33152, split by int2part into 129 - 128 = 1 and 128 - 128 = 0.
std::int32_t part2int(part_t p) {
  return static_cast<std::int32_t>(p.family) * 256 + static_cast<std::int32_t>(p.tag) + 32896;
}

part_t int2part(std::int32_t i) {
  // Each byte is taken as a signed byte, so values outside 0..65535 wrap into range.
  return part_t{static_cast<std::int8_t>(i / 256 - 128), static_cast<std::int8_t>(i % 256 - 128)};
}

part_t props2type(std::int32_t idp, double tp, double mp) {
  part_t p{FAM_UNDEF, 0};
  if (tp == 0.0)
    p.family = FAM_DM;
  else if (idp > 0)
    p.family = FAM_STAR;
  else if (idp < 0)
    p.family = FAM_CLOUD;
  else if (mp == 0.0)
    p.family = FAM_TRACER_GAS;
  return p;
}

}  // namespace orvane
