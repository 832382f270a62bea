// Fixed-layout number formats of the run log and of the text files written with each snapshot.
// Each helper renders one number exactly as the corresponding edit descriptor does: right-aligned
// in `w` columns, and `w` asterisks when the number does not fit.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Iw: an integer right-aligned in w columns.
std::string fmt_i(std::int64_t value, int w);

// Fw.d: fixed point with d decimals ("0.500", or ".500" when the leading zero does not fit).
std::string fmt_f(double value, int w, int d);

// Ew.d: d significant digits after "0." and a signed exponent ("0.12345E+01"); an exponent
// beyond two digits drops the letter ("0.12345+100").
std::string fmt_e(double value, int w, int d);

// ESw.d: scientific form with one leading digit ("1.2345E+00").
std::string fmt_es(double value, int w, int d);

// ESw.dEe (and 1PEw.dEe): the scientific form with an exponent of exactly e digits; w asterisks
// when the exponent needs more.
std::string fmt_es(double value, int w, int d, int e);

// A number as five zero-padded digits, as used in every file and directory name ("00007");
// "*****" above 99999 and "0000*" for a negative number.
std::string title(std::int64_t n);

// Right-aligns `text` in w columns (w asterisks when it is longer).
std::string right_align(const std::string& text, int w);

// A real number as free-format output shows it: every digit needed to read it back.
std::string free_real(double value);

}  // namespace orvane
