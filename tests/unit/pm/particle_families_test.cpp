// Family codes, predicates, the integer packing and the family rule for old particle data.
#include <gtest/gtest.h>

#include <cstdint>

#include "pm/particle_families.hpp"
#include "support/vector_utils.hpp"

using namespace orvane;

// The codes must fit a signed byte and be symmetric for the paired families: star is 2 and its
// tracer -2, cloud 3 and -3, debris 4 and -4. Zero is the gas tracer, so a zeroed family byte does
// not mean undefined; that is 127.
TEST(ParticleFamilies, CodesAreSignedBytes) {
  struct Case {
    // Held as int8_t, so the brace initialisers below fail to compile for a constant outside
    // -128..127 instead of wrapping it.
    std::int8_t code;
    int value;
  };
  for (const Case& c :
       {Case{FAM_DM, 1}, Case{FAM_STAR, 2}, Case{FAM_CLOUD, 3}, Case{FAM_DEBRIS, 4},
        Case{FAM_OTHER, 5}, Case{FAM_TRACER_GAS, 0}, Case{FAM_TRACER_OTHER, -1},
        Case{FAM_TRACER_STAR, -2}, Case{FAM_TRACER_CLOUD, -3}, Case{FAM_TRACER_DEBRIS, -4},
        Case{FAM_TRACER_OTHER2, -5}, Case{FAM_UNDEF, 127}})
    EXPECT_EQ(static_cast<int>(c.code), c.value);
  // A part_t is the two bytes family, tag, in that order.
  const part_t p{FAM_TRACER_STAR, -7};
  const auto* bytes = reinterpret_cast<const std::int8_t*>(&p);
  // Reading raw bytes pins the member order, which comparing p.family and p.tag would not notice
  // if the two were swapped.
  EXPECT_EQ(bytes[0], -2);
  EXPECT_EQ(bytes[1], -7);
}

TEST(ParticleFamilies, PredicatesOverEveryFamily) {
  // Columns: dm, star, cloud, debris, tracer, not_tracer, gas_tracer, not_dm, star_tracer,
  // cloud_tracer.
  struct Row {
    int family;
    bool expected[10];
  };
  // The predicates split on the sign of the code: zero and below is a tracer, down to the unnamed
  // -128, and anything above is not. not_dm is therefore not the negation of dm, since both are
  // false for every tracer. The undefined 127 and the unnamed 6 count as not_tracer and not_dm.
  const Row rows[] = {
      {1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},   {2, {0, 1, 0, 0, 0, 1, 0, 1, 0, 0}},
      {3, {0, 0, 1, 0, 0, 1, 0, 1, 0, 0}},   {4, {0, 0, 0, 1, 0, 1, 0, 1, 0, 0}},
      {5, {0, 0, 0, 0, 0, 1, 0, 1, 0, 0}},   {0, {0, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
      {-1, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},  {-2, {0, 0, 0, 0, 1, 0, 0, 0, 1, 0}},
      {-3, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},  {-4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {-5, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},  {127, {0, 0, 0, 0, 0, 1, 0, 1, 0, 0}},
      {-128, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}}, {6, {0, 0, 0, 0, 0, 1, 0, 1, 0, 0}},
  };
  for (const Row& r : rows)
    for (int tag : {-128, -1, 0, 1, 127}) {
      // The tag varies over its extremes because the expected row depends on the family alone.
      const part_t p{static_cast<std::int8_t>(r.family), static_cast<std::int8_t>(tag)};
      const bool got[10] = {is_dm(p),         is_star(p),       is_cloud(p),     is_debris(p),
                            is_tracer(p),     is_not_tracer(p), is_gas_tracer(p), is_not_dm(p),
                            is_star_tracer(p), is_cloud_tracer(p)};
      for (int k = 0; k < 10; ++k)
        EXPECT_EQ(got[k], r.expected[k]) << "family " << r.family << " tag " << tag << " predicate " << k;
    }
}

TEST(ParticleFamilies, PackingKnownValues) {
  struct Case {
    int family, tag;
    std::int32_t packed;
  };
  // Both bytes are shifted by 128 and the family takes the high one: (family + 128) * 256 + (tag +
  // 128). For family -2 and tag 3 that is 126 * 256 + 131 = 32387.
  for (const Case& c : {Case{1, 0, 33152}, Case{127, 0, 65408}, Case{-5, 0, 31616},
                        Case{0, -128, 32768}, Case{-128, -128, 0}, Case{127, 127, 65535},
                        Case{0, 0, 32896}, Case{-2, 3, 32387}}) {
    const part_t p{static_cast<std::int8_t>(c.family), static_cast<std::int8_t>(c.tag)};
    EXPECT_EQ(part2int(p), c.packed) << c.family << "," << c.tag;
    const part_t back = int2part(c.packed);
    EXPECT_EQ(back.family, c.family);
    EXPECT_EQ(back.tag, c.tag);
  }
}

TEST(ParticleFamilies, PackingIsABijectionOnEveryFamilyAndTag) {
  // One flag per possible code. The 256 * 256 pairs equal the 65536 codes in number, so being in
  // range and never repeating proves that every code is used.
  std::vector<bool> seen(65536, false);
  for (int family = -128; family <= 127; ++family)
    for (int tag = -128; tag <= 127; ++tag) {
      const part_t p{static_cast<std::int8_t>(family), static_cast<std::int8_t>(tag)};
      const std::int32_t i = part2int(p);
      // The range checks must abort before i is used as an index into seen.
      ASSERT_GE(i, 0);
      ASSERT_LE(i, 65535);
      ASSERT_FALSE(seen[i]);
      seen[i] = true;
      const part_t q = int2part(i);
      ASSERT_EQ(q.family, p.family);
      ASSERT_EQ(q.tag, p.tag);
    }
}

TEST(ParticleFamilies, FamilyFromOldProperties) {
  struct Case {
    std::int32_t idp;
    double tp, mp;
    int family;
  };
  // A zero tp gives dark matter whatever idp and mp are. With tp nonzero, of either sign, a
  // positive idp gives a star and a negative one a cloud; idp 0 gives a gas tracer if mp is zero
  // and undefined otherwise.
  const Case cases[] = {
      {-4, 0.0, 1.0, FAM_DM},        {5, 0.0, 0.0, FAM_DM},        {0, 0.0, 2.0, FAM_DM},
      {5, 1.5, 1.0, FAM_STAR},       {5, -2.0, 0.0, FAM_STAR},     {-3, 1.5, 1.0, FAM_CLOUD},
      {0, 1.5, 0.0, FAM_TRACER_GAS}, {0, 1.5, 2.0, FAM_UNDEF},
  };
  for (const Case& c : cases) {
    const part_t p = props2type(c.idp, c.tp, c.mp);
    EXPECT_EQ(p.family, c.family) << c.idp << " " << c.tp << " " << c.mp;
    EXPECT_EQ(p.tag, 0);
  }
}

TEST(ParticleFamilies, NamesOfTheFamilyTable) {
  const char* const expected[] = {" other_tracer", "debris_tracer", " cloud_tracer",
                                  "  star_tracer", " other_tracer", "   gas_tracer",
                                  "           DM", "         star", "        cloud",
                                  "       debris", "        other"};
  // The table starts at code -5, hence the shift by 5. Names are right-aligned to 13 characters,
  // and codes -5 and -1 share one name.
  for (int code = -5; code <= 5; ++code) EXPECT_EQ(family_name(code), expected[code + 5]);
  // A code without a name still yields the full width, as blanks.
  EXPECT_EQ(family_name(127), std::string(13, ' '));
}

TEST(VectorUtils, CrossProduct) {
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  double z[3];
  cross(z, x, y);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(z[1], 0);
  EXPECT_EQ(z[2], 1);
  double b[3] = {1, 2, 3};
  const double c[3] = {-4, 5, 0.5};
  double a[3];
  cross(a, b, c);
  EXPECT_DOUBLE_EQ(a[0], 2 * 0.5 - 5 * 3);
  EXPECT_DOUBLE_EQ(a[1], -4 * 3 - 0.5 * 1);
  EXPECT_DOUBLE_EQ(a[2], 1 * 5 - 2 * -4);
  // Each component needs the operands' old values: storing b[0] = -14 early would spoil b[2],
  // which is 1 * 5 - 2 * -4 = 13.
  cross(b, b, c);  // the result may overwrite an operand
  EXPECT_DOUBLE_EQ(b[0], a[0]);
  EXPECT_DOUBLE_EQ(b[2], a[2]);
}
