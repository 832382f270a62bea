// Family and tag of a particle, one signed byte each, the predicates that classify a family,
// the packing of both into one integer for message buffers and files, and the rule that gives
// a family to particle data that carry none.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

struct part_t {
  std::int8_t family;
  std::int8_t tag;
};
static_assert(sizeof(part_t) == 2, "part_t is two signed bytes");

// Family codes. Every family of 0 or below is a tracer; the tracer of family f > 1 has code -f.
constexpr std::int8_t FAM_DM = 1;
constexpr std::int8_t FAM_STAR = 2;
constexpr std::int8_t FAM_CLOUD = 3;
constexpr std::int8_t FAM_DEBRIS = 4;
constexpr std::int8_t FAM_OTHER = 5;
constexpr std::int8_t FAM_TRACER_GAS = 0;
constexpr std::int8_t FAM_TRACER_OTHER = -1;  // -1 and -5 are both "other" tracers
constexpr std::int8_t FAM_TRACER_STAR = -2;
constexpr std::int8_t FAM_TRACER_CLOUD = -3;
constexpr std::int8_t FAM_TRACER_DEBRIS = -4;
constexpr std::int8_t FAM_TRACER_OTHER2 = -5;
constexpr std::int8_t FAM_UNDEF = 127;  // an unused particle slot

// Name of a family code -5..5, right-aligned in 13 characters ("           DM",
// "   gas_tracer"); blank for any other code.
std::string family_name(int family);

inline bool is_dm(part_t p) { return p.family == FAM_DM; }
inline bool is_star(part_t p) { return p.family == FAM_STAR; }
inline bool is_cloud(part_t p) { return p.family == FAM_CLOUD; }
inline bool is_debris(part_t p) { return p.family == FAM_DEBRIS; }
inline bool is_tracer(part_t p) { return p.family <= 0; }
inline bool is_not_tracer(part_t p) { return p.family > 0; }
inline bool is_gas_tracer(part_t p) { return p.family == FAM_TRACER_GAS; }
// Stars, clouds, debris, other particles and unused slots; tracers excluded.
inline bool is_not_dm(part_t p) { return p.family > FAM_DM; }
inline bool is_star_tracer(part_t p) { return p.family == FAM_TRACER_STAR; }
inline bool is_cloud_tracer(part_t p) { return p.family == FAM_TRACER_CLOUD; }

// (family + 128)*256 + (tag + 128), a number in 0..65535.
std::int32_t part2int(part_t p);

// The inverse of part2int on 0..65535.
part_t int2part(std::int32_t i);

// A family from identity, birth time and mass: dark matter when tp = 0, else a star when
// idp > 0, a cloud particle when idp < 0, a gas tracer when idp = 0 and mp = 0. Identity 0 with
// a mass and a birth time fits no family and gives FAM_UNDEF. The tag is 0.
part_t props2type(std::int32_t idp, double tp, double mp);

}  // namespace orvane
