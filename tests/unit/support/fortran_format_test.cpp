// Fixed-layout number formats, checked against what the edit descriptors produce.
#include "support/fortran_format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace {

// Pairs the text a formatter returned with the exact text expected, leading blanks included. The
// tests fill a table of these and compare row by row; the string on the left makes that a
// comparison of contents, not of pointers. The arguments are the value, the field width and, for
// reals, the decimals. A value that cannot fit turns the whole field into asterisks.
struct Case {
  std::string got;
  const char* expected;
};

TEST(FortranFormat, Integer) {
  const Case cases[] = {{fmt_i(2, 4), "   2"},        {fmt_i(-17, 4), " -17"},
                        {fmt_i(12345, 4), "****"},    {fmt_i(0, 1), "0"},
                        {fmt_i(-1, 1), "*"},          {fmt_i(1234567890123LL, 14), " 1234567890123"}};
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FortranFormat, FixedPoint) {
  // The zero before the point is dropped when the width is short by one: 0.5 gives " 0.500" in 6
  // columns and ".500" in 4. 1234.50 needs 7 columns, so 5 give asterisks.
  const Case cases[] = {{fmt_f(0.5, 6, 3), " 0.500"},   {fmt_f(0.5, 4, 3), ".500"},
                        {fmt_f(-0.5, 6, 3), "-0.500"},  {fmt_f(-0.5, 5, 3), "-.500"},
                        {fmt_f(123.456, 7, 2), " 123.46"}, {fmt_f(1234.5, 5, 2), "*****"},
                        {fmt_f(2.0, 5, 0), "   2."},    {fmt_f(0.0, 8, 4), "  0.0000"},
                        {fmt_f(1.0e-6, 8, 3), "   0.000"}};
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FortranFormat, Exponential) {
  // The mantissa lies between 0.1 and 1. Rounding can carry into the exponent: 9.99999e5 to three
  // digits becomes 0.100E+07. A three-digit exponent takes the place of the E, as in 0.15000-119.
  const Case cases[] = {{fmt_e(1.0, 12, 5), " 0.10000E+01"},
                        {fmt_e(-123.456, 12, 5), "-0.12346E+03"},
                        {fmt_e(0.0, 10, 3), " 0.000E+00"},
                        {fmt_e(1.5e-120, 12, 5), " 0.15000-119"},
                        {fmt_e(9.99999e5, 10, 3), " 0.100E+07"},
                        {fmt_e(1.0, 10, 5), ".10000E+01"},
                        {fmt_e(1.0, 9, 5), "*********"}};
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FortranFormat, Scientific) {
  // The optional last argument fixes the exponent digits, so three-digit exponents fill the field
  // with asterisks instead of dropping the E. 9.9999999999e99 fails too, since nine decimals round
  // it up to 1e100.
  const Case cases[] = {{fmt_es(1.0, 11, 4), " 1.0000E+00"},
                        {fmt_es(-0.000123456, 12, 4), " -1.2346E-04"},
                        {fmt_es(0.0, 10, 3), " 0.000E+00"},
                        {fmt_es(6.02214076e23, 12, 5), " 6.02214E+23"},
                        {fmt_es(std::numeric_limits<double>::max(), 12, 4), "  1.7977+308"},
                        // With a two-digit exponent field: the catalogue columns (1PE18.9E2).
                        {fmt_es(2.5, 18, 9, 2), "   2.500000000E+00"},
                        {fmt_es(-3.0e-7, 18, 9, 2), "  -3.000000000E-07"},
                        {fmt_es(0.0, 18, 9, 2), "   0.000000000E+00"},
                        {fmt_es(9.9999999999e99, 18, 9, 2), "******************"},
                        {fmt_es(1e-100, 18, 9, 2), "******************"},
                        {fmt_es(std::numeric_limits<double>::max(), 18, 9, 2), "******************"}};
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FortranFormat, Title) {
  // 99999 is the largest number five digits hold; 100000 already gives asterisks.
  const Case cases[] = {{title(0), "00000"},      {title(7), "00007"},  {title(12345), "12345"},
                        {title(99999), "99999"},  {title(100000), "*****"}, {title(-3), "0000*"}};
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace orvane
