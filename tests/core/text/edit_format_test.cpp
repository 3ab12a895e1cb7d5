/*
 * Checks EDIT_FORMAT, which parses a Fortran format once and then writes values as text or reads
 * text into variables. The golden test runs a large table of stored cases, and the rest are small
 * literal cases for one rule each. Writing goes from FORMAT_VALUEs through an OUTPUT_RECORD to a
 * LINE_SINK, or straight to strings; reading goes from a LINE_SOURCE or a single text to
 * READ_TARGETs. A malformed format is noted at construction and reported as IO_BAD_FORMAT when
 * used, while unsuitable values and fields give other IO_ codes.
 */
#include "core/text/edit_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/free_format.hpp"

namespace miv {
namespace {

// Golden texts written by an independent Fortran compiler for every case of
// tests/data/text/edit_golden_cases.txt (see golden_writer.f90 there).
TEST(EditFormatGolden, MatchesReferenceTexts) {
  std::ifstream in(std::string(MIVERN_TEST_DATA_DIR) + "/text/edit_golden.txt");
  ASSERT_TRUE(in.good());
  struct CASE {
    std::string fmt, type, value;
    std::vector<std::string> lines;
  };
  std::vector<CASE> cases;
  std::string line;
  while (std::getline(in, line)) {
    // A line starting with F and a tab opens a case with its format, type and value. The lines
    // after it that start with = and a tab hold the expected output, one per record. Lines of
    // other kinds are passed over.
    if (line.rfind("F\t", 0) == 0) {
      CASE c;
      std::istringstream s(line.substr(2));
      std::getline(s, c.fmt, '\t');
      std::getline(s, c.type, '\t');
      std::getline(s, c.value);
      cases.push_back(std::move(c));
    } else if (line.rfind("=\t", 0) == 0) {
      ASSERT_FALSE(cases.empty());
      // The closing '|' keeps trailing blanks visible in the file. For "=\t  42|" the size is 7,
      // so substr(2, 4) returns "  42".
      ASSERT_EQ(line.back(), '|');
      cases.back().lines.push_back(line.substr(2, line.size() - 3));
    }
  }
  // Without this check an empty or truncated file would let the test pass on almost nothing.
  ASSERT_GT(cases.size(), 1000u);
  int mismatches = 0;
  for (const CASE& c : cases) {
    std::vector<FORMAT_VALUE> values;
    const std::string text = c.value;
    if (c.type == "r8") {
      // Reals are stored as hexadecimal bit patterns, so no decimal conversion can alter them on
      // the way in: 3ff0000000000000 is exactly 1.0.
      values.emplace_back(std::bit_cast<wp>(static_cast<std::uint64_t>(std::stoull(c.value, nullptr, 16))));
    } else if (c.type == "r4") {
      values.emplace_back(std::bit_cast<sp>(static_cast<std::uint32_t>(std::stoul(c.value, nullptr, 16))));
    } else if (c.type == "i4") {
      values.emplace_back(static_cast<i4>(std::stol(c.value)));
    } else if (c.type == "i8") {
      values.emplace_back(static_cast<i8>(std::stoll(c.value)));
    } else if (c.type == "l ") {
      values.emplace_back(c.value == "T");
    } else if (c.type == "a ") {
      values.emplace_back(std::string_view(text));
    } else if (c.type == "sq") {
      // A value of n stands for the integers 1 to n, which gives a format several items to work
      // on.
      for (i4 k = 1; k <= std::stoi(c.value); ++k) values.emplace_back(k);
    } else {
      FAIL() << "unknown type " << c.type;
    }
    std::vector<std::string> got;
    if (c.fmt == "*") {
      got.push_back(free_format_line(values));
    } else {
      const EDIT_FORMAT f(c.fmt);
      i4 status = IO_OK;
      got = f.write_lines(values, &status);
      EXPECT_EQ(status, IO_OK) << c.fmt << ": " << f.error();
    }
    // The first 20 mismatches are described and later ones just counted, so a broad failure stays
    // readable and the final check still reports the total.
    if (got != c.lines && ++mismatches <= 20) {
      ADD_FAILURE() << c.fmt << " " << c.type << " " << c.value << "\n  expected: [" << testing::PrintToString(c.lines)
                    << "]\n  got:      [" << testing::PrintToString(got) << "]";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Writes one value and checks both the format and the status on the way, so that callers need only
// compare the text. It uses EXPECT because the fatal ASSERT macros cannot be used in a function
// that returns a value.
std::string one(std::string_view fmt, FORMAT_VALUE v) {
  const EDIT_FORMAT f(fmt);
  EXPECT_TRUE(f.ok()) << fmt << ": " << f.error();
  i4 status = IO_OK;
  std::string s = f.write_text({v}, &status);
  EXPECT_EQ(status, IO_OK) << fmt;
  return s;
}

TEST(EditFormat, DescriptorsOfTheFormatNotation) {
  EXPECT_EQ(one("(E11.4)", 1.0), " 0.1000E+01");
  // The mantissa lies between 0.1 and 1, so 1e-200 is 0.1 times ten to the -199. Three exponent
  // digits push out the letter E, whereas 1e-100 becomes E-99 and keeps it.
  EXPECT_EQ(one("(E22.15)", 1e-200), " 0.100000000000000-199");
  EXPECT_EQ(one("(E22.15)", 1e200), " 0.100000000000000+201");
  EXPECT_EQ(one("(E10.3)", 1e-100), " 0.100E-99");
  EXPECT_EQ(one("(I5)", 42), "   42");
  // A number that does not fit its width fills the field with asterisks; I0 takes as many columns
  // as needed.
  EXPECT_EQ(one("(I2)", 123), "**");
  // The smallest i8 is formed by subtraction, because 9223372036854775808 does not fit a signed
  // 64-bit literal.
  EXPECT_EQ(one("(I0)", i8{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(one("(F5.2)", 12345.678), "*****");
  // G uses the fixed form for 0.5 and leaves four blanks where an exponent would stand; 1e-3 is
  // too small for that and takes the E form.
  EXPECT_EQ(one("(G12.5)", 0.5), " 0.50000    ");
  EXPECT_EQ(one("(G12.5)", 1e-3), " 0.10000E-02");
  // In output a narrow A field keeps the leftmost characters, and a wide one pads on the left.
  EXPECT_EQ(one("(A4)", std::string_view("abcdef")), "abcd");
  EXPECT_EQ(one("(A6)", std::string_view("abc")), "   abc");
  EXPECT_EQ(one("(L3)", true), "  T");
  EXPECT_EQ(one("(I1,2X,'it''s')", 1), "1  it's");
  EXPECT_EQ(one("(ES10.3)", 1234.5), " 1.234E+03");  // the tie goes to the even digit
  EXPECT_EQ(one("(BZ,F6.2)", 1.5), "  1.50");     // blank control does not change output
  // Tabs go to a column (overwriting what is there); nX only moves.
  EXPECT_EQ(one("(5X,T3,I3)", 1), "    1");
  EXPECT_EQ(format_text("(A,T2,A)", {std::string_view("abc"), std::string_view("X")}), "aXc");
  // Blanks inside a format and lower-case letters are accepted.
  EXPECT_EQ(one(" ( f 8 . 3 ) ", 3.14159), "   3.142");
}

TEST(EditFormat, OpenLinesAndPendingBlanks) {
  const EDIT_FORMAT f("(I3,3X)");
  OUTPUT_RECORD rec;
  std::vector<std::string> lines;
  const LINE_SINK sink = [&](std::string&& s) { lines.push_back(std::move(s)); };
  const FORMAT_VALUE one_value = 1;
  // The last argument false leaves the line open, so nothing reaches the sink. The position is 6,
  // three columns of number and three of 3X, but the text is only 3 long.
  ASSERT_EQ(f.write(std::span<const FORMAT_VALUE>(&one_value, 1), rec, sink, false), IO_OK);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(rec.text, "  1");  // the trailing 3X is still pending
  EXPECT_EQ(rec.position, 6u);
  const EDIT_FORMAT g("(I3)");
  const FORMAT_VALUE two = 2;
  // Writing more turns the pending blanks into real ones: "  1", three blanks and "  2" make the
  // line, and the record is empty again.
  ASSERT_EQ(g.write(std::span<const FORMAT_VALUE>(&two, 1), rec, sink), IO_OK);
  EXPECT_EQ(lines, std::vector<std::string>{"  1     2"});
  EXPECT_TRUE(rec.empty());
  // An open line continued by a free-format write.
  const EDIT_FORMAT a("(A)");
  const FORMAT_VALUE ab = std::string_view("ab");
  ASSERT_EQ(a.write(std::span<const FORMAT_VALUE>(&ab, 1), rec, sink, false), IO_OK);
  const FORMAT_VALUE items[] = {std::string_view("cd"), 1};
  // Free-format output starts with a blank even on an open line, hence the gap between "ab" and
  // "cd".
  free_format_write(items, rec, sink);
  EXPECT_EQ(lines.back(), "ab cd           1");
}

TEST(EditFormat, InvalidFormatsAreReportedNotUsed) {
  // Among these are unbalanced parentheses, empty places between commas, missing or zero widths,
  // more digits than columns (I5.7), and a repeat count on a literal or a colon.
  const char* bad[] = {"I5",        "(I5",      "(,I5)",     "(I5,,I5)", "(I)",      "(F8)",    "(E8)",     "(E8.0)",
                       "(G8)",      "(G8.0)",   "(A0)",      "(L0)",     "(I5.7)",   "(T0,I2)", "(0I5)",    "(2'ab')",
                       "(Q5)",      "(1PE12.4)", "(EN12.3)", "(E12.3E)", "('abc)",   "(I5) x",  "(2(I5)",   "(F99999999.2)",
                       "(E0.3)",    "(D12.4E2)", "(G0E2)",   "(2:)"};
  for (const char* text : bad) {
    const EDIT_FORMAT f(text);
    EXPECT_FALSE(f.ok()) << text;
    EXPECT_FALSE(f.error().empty()) << text;
    i4 status = IO_OK;
    EXPECT_TRUE(f.write_lines({1}, &status).empty()) << text;
    EXPECT_EQ(status, IO_BAD_FORMAT) << text;
  }
  EXPECT_NE(EDIT_FORMAT("(I5").error().find("at character"), std::string::npos);
  // Accepted although unusual: missing commas, a trailing comma, X alone, L alone.
  for (const char* text : {"(I2 I3)", "(I2,)", "(X,I2)", "(L)", "(I2/I3)", "(I2:I3)"}) EXPECT_TRUE(EDIT_FORMAT(text).ok()) << text;
}

TEST(EditFormat, ValuesThatDoNotSuitTheirDescriptor) {
  struct CASE {
    const char* fmt;
    FORMAT_VALUE v;
  } cases[] = {{"(I5)", 1.5}, {"(F5.1)", 3}, {"(A)", 3}, {"(L2)", 1}, {"(I3,I3)", std::string_view("x")}};
  for (const CASE& c : cases) {
    i4 status = IO_OK;
    EDIT_FORMAT(c.fmt).write_lines({c.v}, &status);
    EXPECT_EQ(status, IO_WRONG_TYPE) << c.fmt;
  }
  // A format that would never take another value after its end.
  i4 status = IO_OK;
  EDIT_FORMAT("('x')").write_lines({1}, &status);
  EXPECT_EQ(status, IO_BAD_FORMAT);
  // After I2 has taken the first value, the format resumes at its last inner group, ('x'). That
  // group takes no values, so repeating it could never place the 2.
  EDIT_FORMAT("(I2,('x'))").write_lines({1, 2}, &status);
  EXPECT_EQ(status, IO_BAD_FORMAT);
  // Without values, literals up to the first data descriptor are written.
  EXPECT_EQ(EDIT_FORMAT("('lit',I3)").write_lines({}, &status), std::vector<std::string>{"lit"});
}

TEST(EditFormat, KeptFormatIsReusedAndIndependentOfValues) {
  const EDIT_FORMAT f("(2(1X,F6.2))");
  // The inner group takes two values per line, so the third starts a new one. The second call
  // shows that nothing carries over from the first.
  EXPECT_EQ(f.write_text({1.0, 2.0, 3.0}), "   1.00   2.00\n   3.00");
  EXPECT_EQ(f.write_text({-1.0}), "  -1.00");
  EXPECT_EQ(format_text("(A,I0)", {std::string_view("n = "), 7}), "n = 7");
}

// Reading -------------------------------------------------------------------

LINE_SOURCE lines_of(std::vector<std::string> lines) {
  // The position sits in shared state, so copies of the returned source advance together. A false
  // result means the input has ended.
  auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(lines), 0);
  return [state](std::string& out) {
    if (state->second >= state->first.size()) return false;
    out = state->first[state->second++];
    return true;
  };
}

TEST(EditFormatRead, FieldsAcrossLinesWithPadding) {
  // Short lines read as if padded with blanks; the format returns to its
  // start on a new line.
  i4 a = -1, b = -1, c = -1;
  // The second field lies wholly beyond "12" and reads as 0. The format then starts over on the
  // next line and takes 345; "9" is not needed.
  EXPECT_EQ(EDIT_FORMAT("(2I3)").read(lines_of({"12", "345678", "9"}), {a, b, c}), IO_OK);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 345);
  a = b = c = -1;
  // I1 takes 1, the slash drops the rest of that line, I2 takes 34, 2X skips 56 and I1 takes 7.
  EXPECT_EQ(EDIT_FORMAT("(I1,/,I2,2X,I1)").read(lines_of({"12", "345678", "9"}), {a, b, c}), IO_OK);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 34);
  EXPECT_EQ(c, 7);
  // The input ends before the last item.
  EXPECT_EQ(EDIT_FORMAT("(I2)").read(lines_of({"1", "2"}), {a, b, c}), IO_END);
}

TEST(EditFormatRead, RealsWithImpliedDecimalsAndExponents) {
  // Without a decimal point the last d digits are decimals, so "1234" under F8.2 is 12.34, while a
  // written point overrides d. An exponent applies afterwards: "15e2" is 0.15 times 100. Blanks
  // inside a field are ignored unless BZ is in force.
  struct CASE {
    const char* fmt;
    const char* text;
    wp expect;
  } cases[] = {
      {"(F8.2)", "    1234", 12.34},     {"(F8.2)", "  12.345", 12.345},   {"(E7.2)", "  12345", 123.45},
      {"(F8.2)", "1.5E2", 150.0},        {"(F8.2)", "1.5D2", 150.0},       {"(F8.2)", "1.5+2", 150.0},
      {"(F8.2)", "1.5-2", 0.015},        {"(F8.2)", "15e2", 15.0},         {"(F8.2)", "1.5 e 2", 150.0},
      {"(F8.2)", "", 0.0},               {"(F4.0,F3.0)", "  12345", 12.0}, {"(G12.4)", " -1.25", -1.25},
      {"(E32.25)", "3e2", 3e-23},        {"(F10.2)", " 1.5  2", 1.52},     {"(F8.2)", "-0", -0.0},
      {"(BZ,F6.2)", "1 2", 1.02},  // blanks inside the field are zeros under BZ
  };
  for (const CASE& c : cases) {
    wp v = -77.0;
    EXPECT_EQ(EDIT_FORMAT(c.fmt).read_text(c.text, {v}), IO_OK) << c.fmt << " [" << c.text << "]";
    EXPECT_EQ(v, c.expect) << c.fmt << " [" << c.text << "]";
  }
  wp nan = 0.0, inf = 0.0;
  EXPECT_EQ(EDIT_FORMAT("(F8.2)").read_text("NaN", {nan}), IO_OK);
  // A NaN is unequal even to itself, so it needs isnan instead of a comparison.
  EXPECT_TRUE(std::isnan(nan));
  EXPECT_EQ(EDIT_FORMAT("(F9.2)").read_text("-Infinity", {inf}), IO_OK);
  EXPECT_EQ(inf, -std::numeric_limits<wp>::infinity());
}

TEST(EditFormatRead, RejectedFields) {
  struct CASE {
    const char* fmt;
    const char* text;
    i4 status;
  } cases[] = {
      {"(I5)", "1.0", IO_BAD_VALUE},   {"(I5)", "1 , 2", IO_BAD_VALUE},  {"(I5)", "-", IO_BAD_VALUE},
      {"(I5)", "1\t2", IO_BAD_VALUE},  {"(I3)", "12a", IO_BAD_VALUE},    {"(F8.2)", "1.5e", IO_BAD_VALUE},
      {"(F8.2)", "1.5E+", IO_BAD_VALUE}, {"(F8.2)", "1.5,2", IO_BAD_VALUE}, {"(F8.2)", "1..5", IO_BAD_VALUE},
      {"(F8.2)", "x", IO_BAD_VALUE},   {"(I12)", "2147483648", IO_OVERFLOW},
      // Forms some compilers read as zero or infinity are refused here: a
      // mantissa without digits, and a value beyond the range.
      {"(F8.2)", ".", IO_BAD_VALUE},   {"(F8.2)", "-.", IO_BAD_VALUE},   {"(F8.2)", "e5", IO_BAD_VALUE},
      {"(F8.2)", "+", IO_BAD_VALUE},   {"(F8.2)", "1e400", IO_OVERFLOW}, {"(F8.2)", "--1", IO_BAD_VALUE},
  };
  for (const CASE& c : cases) {
    i4 v4 = -77;
    wp r = -77.0;
    const EDIT_FORMAT f(c.fmt);
    // The letter after the parenthesis selects an integer or a real target. A rejected field must
    // leave that target at -77. The value 2147483648 is one more than an i4 can hold.
    const i4 st = c.fmt[1] == 'I' ? f.read_text(c.text, {v4}) : f.read_text(c.text, {r});
    EXPECT_EQ(st, c.status) << c.fmt << " [" << c.text << "]";
    EXPECT_EQ(v4, -77);
    EXPECT_EQ(r, -77.0);
  }
}

TEST(EditFormatRead, LogicalsTextsAndTypes) {
  bool l = false;
  EXPECT_EQ(EDIT_FORMAT("(L7)").read_text(" .TRUE.", {l}), IO_OK);
  EXPECT_TRUE(l);
  EXPECT_EQ(EDIT_FORMAT("(L2)").read_text("f", {l}), IO_OK);
  EXPECT_FALSE(l);
  EXPECT_EQ(EDIT_FORMAT("(L2)").read_text("x", {l}), IO_BAD_VALUE);
  std::string s;
  // Both targets are the same string, so the second field overwrites "abc". A without a width
  // takes the rest of the line, "defg".
  EXPECT_EQ(EDIT_FORMAT("(A3,1X,A)").read(lines_of({"abc defg"}), {READ_TARGET(s), READ_TARGET(s)}), IO_OK);
  EXPECT_EQ(s, "defg");
  // A declared length: a longer field keeps its rightmost characters, a shorter one is padded.
  std::string t;
  EXPECT_EQ(EDIT_FORMAT("(A8)").read_text("345678xy", {READ_TARGET(t, 6)}), IO_OK);
  EXPECT_EQ(t, "5678xy");
  EXPECT_EQ(EDIT_FORMAT("(A8)").read_text("345", {READ_TARGET(t, 6)}), IO_OK);
  EXPECT_EQ(t, "345   ");
  // A without a width takes its width from the declared length, so only the first four characters
  // are read and none are dropped from the left.
  EXPECT_EQ(EDIT_FORMAT("(A)").read_text("abcdefgh", {READ_TARGET(t, 4)}), IO_OK);
  EXPECT_EQ(t, "abcd");
  i8 k = 0;
  i8 failed = 0;
  const READ_TARGET targets[] = {READ_TARGET(k), READ_TARGET(s)};
  // The position of the failing item counts from 1: the first I3 suits k, the second meets a text
  // target.
  EXPECT_EQ(EDIT_FORMAT("(2I3)").read_text("  1  2", targets, &failed), IO_WRONG_TYPE);
  EXPECT_EQ(failed, 2);
  // A literal in the format is refused on input.
  EXPECT_EQ(EDIT_FORMAT("('x',I3)").read_text("  1", {k}), IO_BAD_FORMAT);
}

}  // namespace
}  // namespace miv
