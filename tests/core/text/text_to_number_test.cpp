/*
 * Checks how text becomes integers and reals, how a value's kind is decided, and the character
 * tests used on such text. The conversions report through a return value, an output value and an
 * optional flag, and the tests preset these outputs to odd numbers so that an output left
 * unwritten shows up. Most cases sit in tables whose failures print the text in brackets or as it
 * stands. Positions count from 1, and 0 stands for none.
 */
#include "core/text/text_to_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace miv {
namespace {

TEST(TextToNumber, IntegersAcceptedAndRejected) {
  // Blanks are dropped even between digits, so "4 2" reads as 42, but a tab is an error. With
  // allow_real a real form passes only if it is whole and within the 4-byte range: "1.0" gives 1,
  // while "2.5" and "1e10" fail. Plain digits may use the full 8-byte range.
  struct CASE {
    const char* text;
    bool allow_real;
    bool ok;
    i8 value;
  } cases[] = {
      {"42", false, true, 42},
      {"  -7  ", false, true, -7},
      {"+7", false, true, 7},
      {"4 2", false, true, 42},
      {"", false, false, 0},
      {"   ", false, false, 0},
      {".", false, false, 0},
      {"+", false, false, 0},
      {"-", false, false, 0},
      {"12a", false, false, 0},
      {"1.5", false, false, 0},
      {"1.0", false, false, 0},
      {"1.0", true, true, 1},
      {"2.5", true, false, 0},
      {"-3.0e0", true, true, -3},
      // Mended: an exponent form without a point reads as list input reads it.
      {"3e2", true, true, 300},
      {"3e-2", true, false, 0},
      {"1e10", true, false, 0},  // beyond the 4-byte range
      {"3000000000.0", true, false, 0},
      {"9223372036854775807", false, true, 9223372036854775807},
      {"-9223372036854775808", false, true, -9223372036854775807 - 1},
      // Mended: the whole text is read, so a long text is neither cut nor
      // misread, and overflow is a failure.
      {"12345678901234567890", false, false, 0},
      {"00000000000000000042", false, true, 42},
      {"                42", false, true, 42},
      {"1234567890123456x", false, false, 0},
      {"1\t2", false, false, 0},
  };
  for (const CASE& c : cases) {
    // -99 is no expected result, so these checks prove that a failure writes 0 to the value and 1
    // to the flag.
    i8 v = -99;
    i8 flag = -99;
    EXPECT_EQ(STRING_TO_INTEGER_I8B(c.text, v, c.allow_real, &flag), c.ok) << "[" << c.text << "]";
    EXPECT_EQ(v, c.value) << "[" << c.text << "]";
    EXPECT_EQ(flag, c.ok ? 0 : 1) << "[" << c.text << "]";
  }
  i4 v4 = -1;
  EXPECT_TRUE(STRING_TO_INTEGER_I4B("2147483647", v4));
  EXPECT_EQ(v4, 2147483647);
  EXPECT_FALSE(STRING_TO_INTEGER_I4B("2147483648", v4));
  EXPECT_EQ(v4, 0);
  EXPECT_FALSE(STRING_TO_INTEGER_I4B("2147483648", v4, true));
  // The lowest 4-byte value is still accepted through the real form, while one above the highest
  // fails in both forms.
  EXPECT_TRUE(STRING_TO_INTEGER_I4B("-2147483648.0", v4, true));
  EXPECT_EQ(v4, -2147483647 - 1);
}

TEST(TextToNumber, Reals) {
  // Either E or D may mark the exponent. A bare sign does so only after a decimal point: "1.5-3"
  // is 1.5e-3, but "1+5" is rejected. The names for NaN and infinity are not accepted as numbers.
  struct CASE {
    const char* text;
    bool ok;
    wp value;
  } cases[] = {
      {"1.5", true, 1.5},          {"5", true, 5.0},           {".5", true, 0.5},
      {"5.", true, 5.0},           {"1.e5", true, 100000.0},   {"-1.5E+03", true, -1500.0},
      {"1.5d3", true, 1500.0},     {" 2.5 ", true, 2.5},       {"1.5-3", true, 1.5e-3},
      {"-0.0", true, -0.0},        {"NaN", false, 0.0},
      {"Infinity", false, 0.0},    {"1.5x", false, 0.0},       {"1.5.2", false, 0.0},
      // Mended: more than 32 characters keep their exponent; overflow fails.
      {"1.0000000000000000000000000000000e5", true, 1e5},
      {"1.e400", false, 0.0},
      // Mended: exponent forms without a point are numbers, as in list input.
      {"1e5", true, 1e5},          {"-2D+3", true, -2000.0},   {"7E-2", true, 0.07},
      {"1e400", false, 0.0},       {"1e", false, 0.0},         {"e5", false, 0.0},
      {"1e5x", false, 0.0},        {"1 e5", false, 0.0},       {"1+5", false, 0.0},
  };
  for (const CASE& c : cases) {
    wp v = -99.0;
    i8 flag = -99;
    // Passing the flag also decides what a failed read leaves behind: 0.0 here, but NaN in the
    // calls without a flag below.
    EXPECT_EQ(STRING_TO_REAL_WP(c.text, v, &flag), c.ok) << "[" << c.text << "]";
    EXPECT_EQ(v, c.value) << "[" << c.text << "]";
    EXPECT_EQ(flag, c.ok ? 0 : 1);
  }
  // Without the flag a failure leaves NaN, except for the texts that are no number at all.
  wp v = 1.0;
  EXPECT_FALSE(STRING_TO_REAL_WP("1e5x", v));
  // NaN never equals itself, so an equality check would fail here even on the right result.
  EXPECT_TRUE(std::isnan(v));
  for (const char* t : {"", " ", ".", "+", "-"}) {
    v = 1.0;
    EXPECT_FALSE(STRING_TO_REAL_WP(t, v));
    EXPECT_EQ(v, 0.0) << "[" << t << "]";
  }
  // An integer text also counts as a real, but not the other way round: "5.0" is no integer text.
  // To tell the two apart, the integer test has to come first.
  EXPECT_TRUE(IS_REAL_STRING("5"));
  EXPECT_TRUE(IS_REAL_STRING("1e5"));
  EXPECT_FALSE(IS_REAL_STRING("1e5x"));
  EXPECT_TRUE(IS_INTEGER_STRING("-12"));
  EXPECT_FALSE(IS_INTEGER_STRING("5.0"));
}

TEST(TextToNumber, Classify) {
  struct CASE {
    const char* text;
    bool allow_real;
    // Kind 1 is an integer, 2 a real and 3 any other text. An integer leaves the real output
    // untouched, hence 7.0 in those rows; a real zeroes the integer; a text zeroes both and comes
    // back trimmed. The string output is emptied for both number kinds.
    i8 kind;
    i8 ivalue;
    wp rvalue;
    const char* svalue;
  } cases[] = {
      {"5", false, 1, 5, 7.0, ""},          {"5.5", false, 2, 0, 5.5, ""},      {" abc ", false, 3, 0, 0.0, "abc"},
      {"", false, 3, 0, 0.0, ""},           {"5.0", false, 2, 0, 5.0, ""},      {"5.0", true, 1, 5, 7.0, ""},
      {"1e5", false, 2, 0, 1e5, ""},        {"1e5x", false, 3, 0, 0.0, "1e5x"},
  };
  for (const CASE& c : cases) {
    // The presets 9, 7.0 and "old" differ from what is written, so the table shows which outputs
    // are set and which are left alone.
    i8 iv = 9, kind = 0;
    wp rv = 7.0;
    std::string sv = "old";
    EXPECT_EQ(CLASSIFY_VALUE_STRING(c.text, iv, rv, sv, kind, c.allow_real), c.kind) << c.text;
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(iv, c.ivalue) << c.text;
    EXPECT_EQ(rv, c.rvalue) << c.text;
    EXPECT_EQ(sv, c.svalue) << c.text;
  }
}

TEST(TextToNumber, LeadingIntegersAndDigitRuns) {
  // The length counts the sign, so "-5x" uses 2 characters. Reading starts at the first character
  // without skipping blanks, and a number too big for the type gives value 0, length 0 and flag 1.
  struct CASE {
    const char* text;
    i8 value, length, flag;
  } cases[] = {
      {"12abc", 12, 2, 0}, {"-5x", -5, 2, 0}, {"+x", 0, 0, 1},  {" 12", 0, 0, 1},
      {"", 0, 0, 1},       {"7", 7, 1, 0},    {"x1", 0, 0, 1},  {"99999999999999999999x", 0, 0, 1},
  };
  for (const CASE& c : cases) {
    i8 v = -1, len = -1, flag = -1;
    READ_LEADING_INTEGER_I8B(c.text, v, len, &flag);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(len, c.length) << c.text;
    EXPECT_EQ(flag, c.flag) << c.text;
  }
  i4 v4 = 0;
  i8 len = 0;
  EXPECT_FALSE(READ_LEADING_INTEGER_I4B("3000000000", v4, len));
  EXPECT_EQ(len, 0);
  i4 first = -1, last = -1;
  // The ends of the run are both inclusive, so "123" spans columns 3 to 5, and the later run "45"
  // is ignored.
  FIND_FIRST_DIGIT_RUN("ab123c45", first, last);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(last, 5);
  FIND_FIRST_DIGIT_RUN("abc", first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(FIRST_INTEGER_IN_STRING("E15.8"), 15);
  EXPECT_EQ(FIRST_INTEGER_IN_STRING("abc"), 0);
}

TEST(TextToNumber, WidenFormatWidth) {
  // The larger width wins on both sides: "A10" with 15 becomes "A15", while "F12.3" with 8 keeps
  // its text and raises the width to 12. A descriptor without a number changes neither.
  struct CASE {
    const char* fmt;
    i4 width;
    const char* out_fmt;
    i4 out_width;
  } cases[] = {{"A10", 15, "A15", 15}, {"(F8.3)", 12, "(F12.3)", 12}, {"F12.3", 8, "F12.3", 12}, {"A", 5, "A", 5}};
  for (const CASE& c : cases) {
    std::string f = c.fmt;
    i4 w = c.width;
    WIDEN_FORMAT_WIDTH(f, w);
    EXPECT_EQ(f, c.out_fmt);
    EXPECT_EQ(w, c.out_width);
  }
}

TEST(TextTests, WhiteSpaceKeepsUtf8Characters) {
  // Where char is signed, 133 and 160 become negative, so the test must compare them as unsigned
  // bytes.
  for (int c : {9, 10, 11, 12, 13, 32, 133, 160}) EXPECT_TRUE(IS_WHITESPACE(static_cast<char>(c))) << c;
  for (int c : {0, 8, 14, 31, 33, 97, 134, 159, 161}) EXPECT_FALSE(IS_WHITESPACE(static_cast<char>(c))) << c;
  EXPECT_EQ(LEN_TRIM_WHITESPACE("ab\t "), 2);
  EXPECT_EQ(LEN_TRIM_WHITESPACE(" \t\n"), 0);
  // "à" is C3 A0 and "Å" is C3 85: their second bytes are not white space.
  EXPECT_EQ(LEN_TRIM_WHITESPACE("voil\xC3\xA0"), 6);
  EXPECT_EQ(LEN_TRIM_WHITESPACE("\xC3\x85"), 2);
  EXPECT_EQ(LEN_TRIM_WHITESPACE("\xE2\x82\xA0"), 3);  // a three-byte character ending in A0
  // Standing alone (Latin-1 text, or a broken sequence) they are white space.
  EXPECT_EQ(LEN_TRIM_WHITESPACE("ab\xA0"), 2);
  EXPECT_EQ(LEN_TRIM_WHITESPACE("a\x85\xA0"), 1);
  // The blank separates C3 from A0, so A0 no longer completes a character and is trimmed; the lone
  // C3 is not white space and stays.
  EXPECT_EQ(LEN_TRIM_WHITESPACE("\xC3 \xA0"), 1);
  EXPECT_TRUE(IS_WHITESPACE_AT("a\xA0", 2));
  EXPECT_FALSE(IS_WHITESPACE_AT("\xC3\xA0", 2));
  // A position beyond the text is answered with false.
  EXPECT_FALSE(IS_WHITESPACE_AT("a", 2));
}

TEST(TextTests, CharactersAndTexts) {
  EXPECT_TRUE(IS_LETTER('a'));
  EXPECT_TRUE(IS_LETTER('Z'));
  EXPECT_FALSE(IS_LETTER('_'));
  // The second argument adds characters to the letters.
  EXPECT_TRUE(IS_LETTER('_', "_."));
  EXPECT_TRUE(IS_DIGIT('7'));
  EXPECT_FALSE(IS_DIGIT('.'));
  EXPECT_TRUE(IS_DIGIT('.', true));
  EXPECT_TRUE(IS_QUOTE_CHARACTER('\''));
  EXPECT_TRUE(IS_QUOTE_CHARACTER('"'));
  EXPECT_FALSE(IS_QUOTE_CHARACTER('`'));
  for (char c : std::string("([{)]}")) EXPECT_TRUE(IS_BRACKET(c));
  // The flag narrows the test to opening brackets when true and to closing ones when false;
  // without it both pass.
  EXPECT_TRUE(IS_BRACKET('[', true));
  EXPECT_FALSE(IS_BRACKET(']', true));
  EXPECT_TRUE(IS_BRACKET('}', false));
  EXPECT_FALSE(IS_BRACKET('<'));
  EXPECT_TRUE(IS_QUOTED_STRING("'abc'"));
  // Any quote character may close the text and trailing blanks are ignored, but a leading blank or
  // a lone quote fails.
  EXPECT_TRUE(IS_QUOTED_STRING("'abc\"  "));
  EXPECT_FALSE(IS_QUOTED_STRING("'"));
  EXPECT_FALSE(IS_QUOTED_STRING(" 'abc'"));
  EXPECT_TRUE(CONTAINS_ANY_CHARACTER("a,b", ";,"));
  EXPECT_FALSE(CONTAINS_ANY_CHARACTER("ab  ", " "));  // trailing blanks of the text do not count
  EXPECT_TRUE(CONTAINS_ANY_CHARACTER("a b", "x "));   // blanks of the set do
  EXPECT_FALSE(CONTAINS_ANY_CHARACTER("   ", "x "));
  EXPECT_TRUE(ENDS_WITH("model.csv", ".csv"));
  EXPECT_TRUE(ENDS_WITH("model.csv  ", ".csv "));
  EXPECT_FALSE(ENDS_WITH("csv", "x.csv"));
  // Both texts lose their trailing blanks first, so an ending of blanks becomes empty and matches
  // any text.
  EXPECT_TRUE(ENDS_WITH("abc", "  "));
  EXPECT_EQ(COUNT_CHARACTER("a,b,,c,  ", ','), 4);
  // Only the blank inside the trimmed text is counted; the two at the end are padding.
  EXPECT_EQ(COUNT_CHARACTER("a b  ", ' '), 1);
  EXPECT_EQ(LEN_TRIM_IF("ab  ", true), 2);
  EXPECT_EQ(LEN_TRIM_IF("ab  ", false), 4);
}

}  // namespace
}  // namespace miv
