/*
 * Pins the exact text written for integers, logicals, reals and arrays, character by character.
 * Reals have three routes: a default exponent form, a compact form that shortens it, and a
 * Fortran-style descriptor given by the caller, which falls back to the default when it does not
 * describe one real. Results come back without leading blanks, except where an integer width asks
 * for them.
 */
#include "core/text/value_to_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace miv {
namespace {

constexpr wp NaN = std::numeric_limits<wp>::quiet_NaN();
constexpr wp Inf = std::numeric_limits<wp>::infinity();

TEST(ValueToText, Integers) {
  EXPECT_EQ(INTEGER_I8B_TO_STRING(0), "0");
  EXPECT_EQ(INTEGER_I8B_TO_STRING(-7), "-7");
  EXPECT_EQ(INTEGER_I8B_TO_STRING(9223372036854775807), "9223372036854775807");
  // The lowest 8-byte value is written as a subtraction, because its digits without the sign do
  // not fit the type.
  EXPECT_EQ(INTEGER_I8B_TO_STRING(-9223372036854775807 - 1), "-9223372036854775808");
  EXPECT_EQ(INTEGER_I8B_TO_STRING(42, 5), "   42");
  // A width is a minimum: a longer number keeps all its digits, and zero or negative widths are
  // ignored.
  EXPECT_EQ(INTEGER_I8B_TO_STRING(123456, 3), "123456");
  EXPECT_EQ(INTEGER_I8B_TO_STRING(5, 0), "5");
  EXPECT_EQ(INTEGER_I8B_TO_STRING(5, -3), "5");
  EXPECT_EQ(INTEGER_I4B_TO_STRING(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(INTEGER_I4B_TO_STRING(-42, 6), "   -42");
  EXPECT_EQ(LOGICAL_TO_STRING(true), "true");
  EXPECT_EQ(LOGICAL_TO_STRING(false), "false");
}

// The mantissa lies between 0.1 and 1, so 1e-37 shows exponent -36. An exponent of three digits
// takes the place of the letter E: 1e-200 ends in "-199".
TEST(ValueToText, DefaultExponentForm) {
  struct CASE {
    wp v;
    const char* text;
  } cases[] = {
      {1.0, "0.100000000000000E+01"},       {0.0, "0.000000000000000E+00"},
      {-2.5, "-0.250000000000000E+01"},     {1e-37, "0.100000000000000E-36"},
      {123456789.0, "0.123456789000000E+09"}, {1e-200, "0.100000000000000-199"},
      {1e200, "0.100000000000000+201"},     {-0.0, "-0.000000000000000E+00"},
      {NaN, "NaN"},                         {Inf, "Infinity"},
      {-Inf, "-Infinity"},                  {5e-324, "0.494065645841247-323"},
  };
  for (const CASE& c : cases) EXPECT_EQ(REAL_WP_TO_STRING(c.v), c.text) << c.v;
}

// Whole values within the 4-byte range print as integers, so 2147483647 is plain and 2147483648
// takes an exponent. Others lose trailing zeros. 2.0000000000000004 is not whole, yet its 15
// digits round to 2, and the point that stays in "2." shows that it went the real route.
TEST(ValueToText, CompactForm) {
  struct CASE {
    wp v;
    const char* text;
  } cases[] = {
      {1.0, "1"},
      {0.0, "0"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {1e-37, "0.1E-36"},
      {-1e-37, "-0.1E-36"},
      {123456789.0, "123456789"},
      {123456789.5, "0.1234567895E9"},
      {3000000000.0, "0.3E10"},
      {-2147483648.0, "-2147483648"},
      {2147483647.0, "2147483647"},
      {2147483648.0, "0.2147483648E10"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {12.5, "12.5"},
      {99999.5, "99999.5"},
      {100000.5, "0.1000005E6"},
      {2.0000000000000004, "2."},
      {100.00000000000003, "100."},
      {2.5e-6, "0.0000025"},
      {2.5e-7, "0.25E-6"},
      {0.0123456, "0.0123456"},
      {0.0123456789, "0.123456789E-1"},
      {-0.0123456, "-0.0123456"},
      {0.05, "0.05"},
      {1234.5, "1234.5"},
      {0.15, "0.15"},
      {1e-200, "0.100000000000000-199"},  // no "E" to shorten
      {NaN, "NaN"},
      {Inf, "Infinity"},
      {-Inf, "-Infinity"},
  };
  for (const CASE& c : cases) EXPECT_EQ(REAL_WP_TO_STRING(c.v, std::nullopt, true), c.text) << c.v;
  EXPECT_EQ(REAL_WP_TO_STRING(2.5, std::nullopt, false), "0.250000000000000E+01");
}

// Descriptors may carry a repeat count, brackets, a blank skip or a literal. A value too wide for
// its field gives stars, also in compact form. Compacting works on the text already rounded:
// 1234.5 in e10.3 is 0.123E+04 and so becomes "1230.", not 1234.5.
TEST(ValueToText, CallersDescriptor) {
  EXPECT_EQ(REAL_WP_TO_STRING(3.14159, "f8.3"), "3.142");
  EXPECT_EQ(REAL_WP_TO_STRING(1234.5, "e10.3"), "0.123E+04");
  EXPECT_EQ(REAL_WP_TO_STRING(12345.678, "f5.2"), "*****");
  EXPECT_EQ(REAL_WP_TO_STRING(12345.678, "f5.2", true), "*****");
  EXPECT_EQ(REAL_WP_TO_STRING(0.5, "F0.2"), ".50");
  EXPECT_EQ(REAL_WP_TO_STRING(1.5, "g13.5"), "1.5000");
  EXPECT_EQ(REAL_WP_TO_STRING(1.5, "3g14.5"), "1.5000");
  EXPECT_EQ(REAL_WP_TO_STRING(1.5, "(F12.3)"), "1.500");
  EXPECT_EQ(REAL_WP_TO_STRING(2.0, "f8.3,'%'"), "2.000%");
  EXPECT_EQ(REAL_WP_TO_STRING(-1.0, "1x,es10.2"), "-1.00E+00");
  // A caller's E field goes through the compact steps as well.
  EXPECT_EQ(REAL_WP_TO_STRING(1234.5, "e10.3", true), "1230.");
  // A text that is not a descriptor for one real gives the default form.
  EXPECT_EQ(REAL_WP_TO_STRING(1.0, "i5"), "0.100000000000000E+01");
  EXPECT_EQ(REAL_WP_TO_STRING(1.0, "f8"), "0.100000000000000E+01");
  EXPECT_EQ(REAL_WP_TO_STRING(1.0, ""), "0.100000000000000E+01");
}

TEST(ValueToText, SinglePrecision) {
  EXPECT_EQ(REAL_RP_TO_STRING(1.0f), "0.10000000E+01");
  EXPECT_EQ(REAL_RP_TO_STRING(0.1f, std::nullopt, true), "0.1");
  EXPECT_EQ(REAL_RP_TO_STRING(3.0f, std::nullopt, true), "3");
  // Nine decimals show the stored single-precision value, which the default eight digits round
  // back to 0.1.
  EXPECT_EQ(REAL_RP_TO_STRING(0.1f, "f11.9"), "0.100000001");
}

TEST(ValueToText, Arrays) {
  const std::vector<i8> i8s{1, 22, 333};
  EXPECT_EQ(INTEGER_I8B_1D_TO_STRING(i8s), "1 22 333");
  EXPECT_EQ(INTEGER_I8B_1D_TO_STRING(i8s, std::nullopt, true), "1, 22, 333");
  // The width applies to each element, with the separator added between them. Real elements are
  // trimmed instead: f4.1 yields " 1.0", which appears as "1.0".
  EXPECT_EQ(INTEGER_I8B_1D_TO_STRING(i8s, 4), "   1   22  333");
  const std::vector<i4> i4s{-1, 5};
  EXPECT_EQ(INTEGER_I4B_1D_TO_STRING(i4s, 3, true), " -1,   5");
  const std::vector<wp> reals{1.0, 2.0};
  EXPECT_EQ(REAL_WP_1D_TO_STRING(reals), "0.100000000000000E+01 0.200000000000000E+01");
  EXPECT_EQ(REAL_WP_1D_TO_STRING(reals, "f4.1", true), "1.0, 2.0");
  const std::vector<sp> singles{1.0f};
  EXPECT_EQ(REAL_RP_1D_TO_STRING(singles), "0.10000000E+01");
  EXPECT_EQ(INTEGER_I8B_1D_TO_STRING(std::vector<i8>{}), "");
  EXPECT_EQ(REAL_WP_1D_TO_STRING(std::vector<wp>{}, std::nullopt, true), "");
}

// Trailing characters turn into blanks so the length stays. A zero right after the decimal point
// is kept, or put back if a column is free: "10.  " becomes "10.0 ". Without a point every
// trailing zero goes, so "100 " becomes "1   ".
TEST(ValueToText, JustifyAndTrailingCharacters) {
  EXPECT_EQ(RIGHT_JUSTIFY_TO_WIDTH("ab  ", 5), "   ab");
  EXPECT_EQ(RIGHT_JUSTIFY_TO_WIDTH("ab  ", 1), "ab");
  EXPECT_EQ(RIGHT_JUSTIFY_TO_WIDTH(" ab", 4), "  ab");  // leading blanks stay
  struct CASE {
    const char* in;
    char ch;
    const char* out;
  } cases[] = {
      {" 0.150000000000000", '0', " 0.15             "},
      {"1.000", '0', "1.0  "},
      {"10.", '0', "10."},  // no room left for the zero
      {"10.  ", '0', "10.0 "},
      {"100 ", '0', "1   "},
      {"abc", ' ', "abc"},
      {"axxx  ", 'x', "a     "},
      {"", '0', ""},
  };
  for (const CASE& c : cases) {
    std::string t = c.in;
    REMOVE_TRAILING_CHARACTER(t, c.ch);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

}  // namespace
}  // namespace miv
