/*
 * Renders numbers in Fortran-style columns on top of snprintf. The finite value is formatted
 * without its sign, rearranged as text, given its sign back and then aligned, so the width test
 * sees the complete text. The exponent forms share one routine that yields bare digits and a
 * decimal exponent.
 */
#include "support/fortran_format.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane {

std::string right_align(const std::string& text, int w) {
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

static std::string non_finite(double value, int w) {
  // In 8 columns "Infinity" just fits, while "-Infinity" needs 9 and becomes asterisks.
  return right_align(std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity"), w);
}

std::string fmt_i(std::int64_t value, int w) { return right_align(std::to_string(value), w); }

std::string fmt_f(double value, int w, int d) {
  if (!std::isfinite(value)) return non_finite(value, w);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(value));
  std::string digits(buf);
  // C prints no point when there are no decimals, but the F form keeps it: 3 becomes "3.".
  if (d == 0) digits += '.';
  // The sign bit, unlike a comparison with zero, keeps the minus of -0.0; -0.001 with two decimals
  // prints "-0.00".
  const bool negative = std::signbit(value);
  std::string text = (negative ? "-" : "") + digits;
  if (static_cast<int>(text.size()) > w && digits.rfind("0.", 0) == 0)
    text = (negative ? "-" : "") + digits.substr(1);  // the leading zero is optional
  return right_align(text, w);
}

// Splits |value| into d significant digits and a decimal exponent such that
// |value| = 0.digits * 10^exponent (exponent 0 for zero).
static void significant_digits(double value, int d, std::string& digits, int& exponent) {
  if (value == 0.0) {
    digits.assign(static_cast<std::size_t>(d), '0');
    exponent = 0;
    return;
  }
  char buf[512];
  // One digit stands before the point here, hence d - 1 decimals. For 12.345 and d = 3 the text
  // "1.23e+01" gives digits "123" and exponent 1 + 1 = 2, that is 0.123E+02. Taking the exponent
  // from the rounded text also covers a carry: 9.996 gives "100" and 2.
  std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(value));
  std::string s(buf);
  const std::size_t epos = s.find('e');
  digits.clear();
  for (std::size_t i = 0; i < epos; ++i)
    if (s[i] != '.') digits += s[i];
  exponent = std::atoi(s.c_str() + epos + 1) + 1;
}

static std::string exponent_text(int e) {
  char buf[16];
  const int a = std::abs(e);
  // Both forms take four characters, so a three-digit exponent does not widen the field.
  if (a <= 99)
    std::snprintf(buf, sizeof buf, "E%c%02d", e < 0 ? '-' : '+', a);
  else
    std::snprintf(buf, sizeof buf, "%c%03d", e < 0 ? '-' : '+', a);
  return buf;
}

std::string fmt_e(double value, int w, int d) {
  if (!std::isfinite(value)) return non_finite(value, w);
  std::string digits;
  int exponent;
  significant_digits(value, d, digits, exponent);
  const std::string sign = std::signbit(value) ? "-" : "";
  std::string text = sign + "0." + digits + exponent_text(exponent);
  // 12.5 with d = 3 is "0.125E+02", nine characters; in eight columns it becomes ".125E+02".
  if (static_cast<int>(text.size()) > w) text = sign + "." + digits + exponent_text(exponent);
  return right_align(text, w);
}

std::string fmt_es(double value, int w, int d) {
  if (!std::isfinite(value)) return non_finite(value, w);
  std::string digits;
  int exponent;
  significant_digits(value, d + 1, digits, exponent);
  const std::string sign = std::signbit(value) ? "-" : "";
  // The digits were split as 0.ddd, so moving the point behind the first one lowers the exponent
  // by one; zero is excepted, or it would print E-01.
  const int e = value == 0.0 ? 0 : exponent - 1;
  return right_align(sign + digits.substr(0, 1) + "." + digits.substr(1) + exponent_text(e), w);
}

std::string fmt_es(double value, int w, int d, int e) {
  if (!std::isfinite(value)) return non_finite(value, w);
  std::string digits;
  int exponent;
  significant_digits(value, d + 1, digits, exponent);
  const int x = value == 0.0 ? 0 : exponent - 1;
  char buf[32];
  std::snprintf(buf, sizeof buf, "E%c%0*d", x < 0 ? '-' : '+', e, std::abs(x));
  // The padding sets a minimum width and does not cut: exponent 100 with e = 2 gives "E+100",
  // longer than the e + 2 = 4 characters allowed.
  if (static_cast<int>(std::strlen(buf)) > e + 2) return std::string(static_cast<std::size_t>(w), '*');
  const std::string sign = std::signbit(value) ? "-" : "";
  return right_align(sign + digits.substr(0, 1) + "." + digits.substr(1) + buf, w);
}

std::string title(std::int64_t n) {
  if (n < 0) return "0000*";
  if (n > 99999) return "*****";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%05d", static_cast<int>(n));
  return buf;
}

std::string free_real(double value) {
  char buf[64];
  // Takes the shortest precision that reads back to the same value, so 0.1 stops at one digit.
  // Seventeen digits are enough for a finite double; a NaN equals nothing and simply runs through
  // the loop.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

}  // namespace orvane
