/*
 * Checks free-format output and input, where layout follows from the types of the values, not from
 * a format. Writing places items on an OUTPUT_RECORD that can stay open between calls. Reading
 * splits text at blanks, commas and slashes and asks a LINE_SOURCE for more lines until the
 * targets are served, a slash ends the read or the input runs out. Targets that receive no value
 * keep what they held, so several tests preset them and check that the preset remains.
 */
#include "core/text/free_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace miv {
namespace {

using namespace std::string_view_literals;

TEST(FreeFormatWrite, LayoutOfItems) {
  // Texts follow each other directly; numbers and logicals come after a blank.
  EXPECT_EQ(free_format_line({"a"sv, "b"sv, 1, "c"sv, 2.5, "d"sv, true, "e"sv}),
            " ab           1 c   2.5000000000000000      d T e");
  EXPECT_EQ(free_format_line({i8{42}}), "                   42");
  EXPECT_EQ(free_format_line({42}), "          42");
  EXPECT_EQ(free_format_line({false}), " F");
  EXPECT_EQ(free_format_line({1.5}), "   1.5000000000000000     ");
  EXPECT_EQ(free_format_line({1.5f}), "   1.50000000    ");
  // An empty text still brings the leading blank of the line, whereas no items at all give an
  // empty line.
  EXPECT_EQ(free_format_line({""sv}), " ");
  EXPECT_EQ(free_format_line({}), "");
}

TEST(FreeFormatWrite, RealsBetweenFixedAndExponentForms) {
  // Seventeen significant digits are shown, hence 0.10000000000000001. Of these values, 0.1 and
  // 1e16 get the fixed form and 0.01 and 1e17 the exponent form. Zero is fixed and keeps its sign,
  // and infinities and NaN are set to the right of the field.
  struct CASE {
    wp v;
    const char* text;
  } cases[] = {
      {0.1, "  0.10000000000000001     "},
      {-0.1, " -0.10000000000000001     "},
      {1e16, "   10000000000000000.     "},
      {1e17, "   1.0000000000000000E+017"},
      {0.01, "   1.0000000000000000E-002"},
      {0.0, "   0.0000000000000000     "},
      {-0.0, "  -0.0000000000000000     "},
      {1e-300, "   1.0000000000000000E-300"},
      {std::numeric_limits<wp>::infinity(), "                  Infinity"},
      {-std::numeric_limits<wp>::infinity(), "                 -Infinity"},
      {std::numeric_limits<wp>::quiet_NaN(), "                       NaN"},
  };
  for (const CASE& c : cases) EXPECT_EQ(free_format_line({c.v}), c.text) << c.v;
  EXPECT_EQ(free_format_line({1e10f}), "   1.00000000E+10");
  EXPECT_EQ(free_format_line({0.1f}), "  0.100000001    ");
}

TEST(FreeFormatWrite, RecordsLeftOpenAndEmptyWrites) {
  OUTPUT_RECORD rec;
  std::vector<std::string> lines;
  const LINE_SINK sink = [&](std::string&& s) { lines.push_back(std::move(s)); };
  const FORMAT_VALUE a[] = {"x"sv};
  free_format_write(a, rec, sink, false);
  const FORMAT_VALUE b[] = {7};
  free_format_write(b, rec, sink, false);
  EXPECT_TRUE(lines.empty());
  // An empty write ends the line if one is open and otherwise produces an empty line, so two in a
  // row give the two entries below.
  free_format_write({}, rec, sink);  // ends the open line
  free_format_write({}, rec, sink);  // an empty line
  EXPECT_EQ(lines, (std::vector<std::string>{" x           7", ""}));
}

// The counter tells how many lines have been handed out. A test can pass its own to see what a
// read consumed; without one a private counter is made.
LINE_SOURCE lines_of(std::vector<std::string> lines, std::shared_ptr<std::size_t> used = nullptr) {
  if (!used) used = std::make_shared<std::size_t>(0);
  auto store = std::make_shared<std::vector<std::string>>(std::move(lines));
  return [store, used](std::string& out) {
    if (*used >= store->size()) return false;
    out = (*store)[(*used)++];
    return true;
  };
}

TEST(FreeFormatRead, ValuesOverLinesAndTheRestOfTheLastLine) {
  auto used = std::make_shared<std::size_t>(0);
  const LINE_SOURCE src = lines_of({"1 2", " 3 4 5", "6", "7"}, used);
  i4 a = -1, b = -1, c = -1;
  EXPECT_EQ(free_format_read(src, {a, b, c}), IO_OK);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(*used, 2u);  // "4 5" is skipped with the rest of the line
  EXPECT_EQ(free_format_read(src, {a}), IO_OK);
  EXPECT_EQ(a, 6);
  // A read without targets still uses up one line, so the next read finds no input left.
  EXPECT_EQ(free_format_read(src, {}), IO_OK);  // passes over "7"
  EXPECT_EQ(free_format_read(src, {a}), IO_END);
}

TEST(FreeFormatRead, SeparatorsNullValuesRepeatsAndSlash) {
  // Nothing between two commas is a null value, so "1,,3" leaves b at -1. "2*5" stands for 5 twice
  // and "2*" for two null values. A slash ends the read with IO_OK and leaves the remaining
  // targets alone. In "1 ," followed by "2", the line end after the comma adds no null value, so b
  // becomes 2 and the input then ends before c.
  struct CASE {
    std::vector<std::string> lines;
    i4 status;
    i4 a, b, c;
  } cases[] = {
      {{"1,,3"}, IO_OK, 1, -1, 3},        {{"1 / 2 3"}, IO_OK, 1, -1, -1},  {{"2*5 , 7"}, IO_OK, 5, 5, 7},
      {{"2*, 7"}, IO_OK, -1, -1, 7},      {{"1 ,", "2"}, IO_END, 1, 2, -1},  {{"1\t2,3"}, IO_OK, 1, 2, 3},
      {{",2"}, IO_END, -1, 2, -1},         {{"1 +2 -3"}, IO_OK, 1, 2, -3},   {{"1 2"}, IO_END, 1, 2, -1},
      {{"1 x 2"}, IO_BAD_VALUE, 1, -1, -1}, {{"1.5 2"}, IO_BAD_VALUE, -1, -1, -1},
      {{"99999999999"}, IO_OVERFLOW, -1, -1, -1}, {{"1;2"}, IO_BAD_VALUE, -1, -1, -1},
  };
  for (const CASE& k : cases) {
    i4 a = -1, b = -1, c = -1;
    // Cases that expect IO_END or have several lines go through a line source; the others use the
    // single-text function, so both entry points are exercised.
    const i4 st = k.lines.size() == 1 && k.status != IO_END ? free_format_read_text(k.lines[0], {a, b, c})
                                                           : free_format_read(lines_of(k.lines), {a, b, c});
    EXPECT_EQ(st, k.status) << k.lines[0];
    EXPECT_EQ(a, k.a) << k.lines[0];
    EXPECT_EQ(b, k.b) << k.lines[0];
    EXPECT_EQ(c, k.c) << k.lines[0];
  }
  i8 failed = 0;
  i4 a = 0, b = 0;
  const READ_TARGET t[] = {READ_TARGET(a), READ_TARGET(b)};
  EXPECT_EQ(free_format_read_text("1 x", t, &failed), IO_BAD_VALUE);
  EXPECT_EQ(failed, 2);
}

TEST(FreeFormatRead, RealsLogicalsAndTexts) {
  wp r = 0, x = 0, y = 0;
  EXPECT_EQ(free_format_read_text("1.5 2e3 .5d1", {r, x, y}), IO_OK);
  EXPECT_EQ(r, 1.5);
  EXPECT_EQ(x, 2000.0);
  EXPECT_EQ(y, 5.0);
  EXPECT_EQ(free_format_read_text("3 NaN -Inf", {r, x, y}), IO_OK);
  EXPECT_EQ(r, 3.0);
  EXPECT_TRUE(std::isnan(x));
  EXPECT_EQ(y, -std::numeric_limits<wp>::infinity());
  // A sign directly after the digits starts an exponent, so "1+5" is 1e5, while "1 +2" with a
  // blank is two values.
  EXPECT_EQ(free_format_read_text("1+5", {r}), IO_OK);
  EXPECT_EQ(r, 1e5);
  EXPECT_EQ(free_format_read_text("1.5e", {r}), IO_BAD_VALUE);
  sp s = 0;
  // The value must equal the nearest sp, which is 0.1f and not the double 0.1.
  EXPECT_EQ(free_format_read_text("0.1", {s}), IO_OK);
  EXPECT_EQ(s, 0.1f);
  bool l1 = false, l2 = true, l3 = false;
  EXPECT_EQ(free_format_read_text("T .false. tru", {l1, l2, l3}), IO_OK);
  EXPECT_TRUE(l1);
  EXPECT_FALSE(l2);
  EXPECT_TRUE(l3);
  EXPECT_EQ(free_format_read_text("x", {l1}), IO_BAD_VALUE);
  std::string s1, s2, s3;
  // Quotes of either kind keep inner blanks, and a doubled quote stands for one.
  EXPECT_EQ(free_format_read_text("abc 'd e' \"x\"\"y\"", {s1, s2, s3}), IO_OK);
  EXPECT_EQ(s1, "abc");
  EXPECT_EQ(s2, "d e");
  EXPECT_EQ(s3, "x\"y");
  // With a declared length of 6 the longer text keeps its leftmost characters, unlike a wide A
  // field in EDIT_FORMAT, and the shorter one is padded with blanks.
  EXPECT_EQ(free_format_read_text("abcdefgh,'x''y'", {READ_TARGET(s1, 6), READ_TARGET(s2, 6)}), IO_OK);
  EXPECT_EQ(s1, "abcdef");
  EXPECT_EQ(s2, "x'y   ");
  s2 = "keep";
  // The slash ends the unquoted text as well as the read, so s2 is not touched.
  EXPECT_EQ(free_format_read_text("ab/cd ef", {s1, s2}), IO_OK);
  EXPECT_EQ(s1, "ab");
  EXPECT_EQ(s2, "keep");
  // A quoted text goes on over a line end; a number cannot be quoted.
  EXPECT_EQ(free_format_read(lines_of({"'abc", "def' 5"}), {s1, x}), IO_OK);
  EXPECT_EQ(s1, "abcdef");
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(free_format_read_text("'5'", {x}), IO_BAD_VALUE);
  // Reading starts on the unread rest of a line when one is given.
  i4 k = 0;
  // The remainder " 4 " is used first and satisfies k, so the 9 from the source is not what is
  // stored.
  EXPECT_EQ(free_format_read(lines_of({"9"}), std::vector<READ_TARGET>{READ_TARGET(k)}, " 4 "sv), IO_OK);
  EXPECT_EQ(k, 4);
}

}  // namespace
}  // namespace miv
